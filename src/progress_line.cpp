// Progress of a long phase on a terminal.
#include "progress_line.h"

#include <unistd.h>

#include <cstdio>
#include <ctime>

namespace {

// A phase shorter than this shows nothing; later the line changes at most this often.
constexpr std::int64_t quiet_start_ms = 500;
constexpr std::int64_t redraw_interval_ms = 100;

// Back to the line's start and clear it.
constexpr const char* erase_line = "\r\033[K";

// The monotonic clock keeps the intervals right when the time of day is set during a phase. 12 s
// and 345678901 ns give 12345.
std::int64_t now_ms() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  constexpr std::int64_t ms_per_second = 1000;
  constexpr std::int64_t ns_per_ms = 1000000;
  return static_cast<std::int64_t>(now.tv_sec) * ms_per_second + now.tv_nsec / ns_per_ms;
}

} // namespace

void start_progress(run_state& state, const char* label, const char* unit, std::int32_t total) {
  progress_state& progress = state.progress;
  // A negative value means not asked yet, so isatty is called once and later phases reuse its
  // answer.
  if (progress.terminal < 0) {
    progress.terminal = isatty(STDERR_FILENO) == 1 ? 1 : 0;
  }
  progress.label = label;
  progress.unit = unit;
  progress.total = total;
  progress.started = progress.terminal != 0 ? now_ms() : 0;
  progress.drawn = progress.started;
}

void advance_progress(run_state& state, std::int32_t done) {
  progress_state& progress = state.progress;
  if (progress.terminal != 1 || progress.label == nullptr) {
    return;
  }
  const std::int64_t now = now_ms();
  // Since drawn begins equal to started, the first line waits out the quiet start. For a phase
  // begun at 1000, a call at 1499 draws nothing and one at 1500 does; the next line can come at
  // 1600.
  if (now - progress.started < quiet_start_ms || now - progress.drawn < redraw_interval_ms) {
    return;
  }
  std::fprintf(stderr, "%s%s: %s: %d of %d %s", erase_line, state.my_name, progress.label, done,
               progress.total, progress.unit);
  // The line has no newline, so it is pushed out explicitly.
  std::fflush(stderr);
  progress.shown = 1;
  progress.drawn = now;
}

void erase_progress(run_state& state) {
  erase_progress(state.progress);
}

// Leaves the erasure in the buffer, where it goes out ahead of the report line that follows.
void erase_progress(progress_state& progress) {
  if (progress.shown == 0) {
    return;
  }
  std::fputs(erase_line, stderr);
  progress.shown = 0;
}

void end_progress(run_state& state) {
  progress_state& progress = state.progress;
  if (progress.shown != 0) {
    erase_progress(state);
    std::fflush(stderr);
  }
  // Without a label, advance_progress does nothing until the next start_progress.
  progress.label = nullptr;
}
