// The run's settings from the environment.
#include "environment.h"

#include "messages.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>

namespace {

// A whole number of 1 or more, saturating at `most`; false for anything else.
bool whole_number(const char* text, std::int64_t most, std::int64_t& value) {
  value = 0;
  const char* digit = text;
  for (; *digit >= '0' && *digit <= '9'; ++digit) {
    value = std::min<std::int64_t>(value * 10 + (*digit - '0'), most);
  }
  return digit != text && *digit == '\0' && value >= 1;
}

// The cores online, fewer when this process may run on fewer (taskset, a container's cpuset),
// from 1 to max_jobs.
std::int32_t usable_cores() {
  std::int64_t cores = sysconf(_SC_NPROCESSORS_ONLN);
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    cores = std::min<std::int64_t>(cores, CPU_COUNT(&allowed));
  }
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(cores, 1, max_jobs));
}

} // namespace

int read_environment(run_state& state) {
  std::int64_t value = 0;
  if (const char* text = std::getenv("PAIRSIFT_EXIFTOOL_TIMEOUT"); text != nullptr) {
    if (!whole_number(text, INT32_MAX, value)) {
      say(state, "PAIRSIFT_EXIFTOOL_TIMEOUT must be a whole number of seconds, 1 or more: %s\n",
          text);
      return 1;
    }
    state.exiftool_timeout = static_cast<std::int32_t>(value);
  }
  // Above the cap counts as the cap.
  if (const char* text = std::getenv("PAIRSIFT_JOBS"); text != nullptr) {
    if (!whole_number(text, max_jobs, value)) {
      say(state, "PAIRSIFT_JOBS must be a whole number, 1 or more: %s\n", text);
      return 1;
    }
    state.jobs = static_cast<std::int32_t>(value);
  } else {
    state.jobs = usable_cores();
  }
  return keep_going;
}
