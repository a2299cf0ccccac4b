// The timestamp scan: every image's modification time, then the order of each side's times.
#include "time_scan.h"

#include "counter_wrap.h"
#include "image_catalogue.h"
#include "messages.h"
#include "parallel_work.h"

namespace {

// The side's latest found image; number 0 until there is one, so the first is compared with
// nothing and a time before 1970 is no order error.
struct predecessor {
  std::int32_t number = 0;
  std::int64_t time = 0;
};

// Reports a time that goes backwards against the side's latest found image, and marks it. Where
// the side's counter wrapped, the step back into its high numbers is said as the wrap instead.
void check_one_time(run_state& state, side which, std::int32_t number, bool found,
                    std::int64_t time, predecessor& before) {
  if (!found) {
    return;
  }
  const counter_wrap& wrap = which == side::left ? state.wrap_left : state.wrap_right;
  if (wrap.scan_step != 0 && number == wrap.scan_step) {
    report_counter_wrap(state, which, wrap);
  } else if (before.number != 0 && time < before.time) {
    format_delta_t(state, state.reference_text, number, before.number, time, before.time,
                   which == side::left ? 1 : 2);
    say(state, "ERROR: %s but MUST be NEWER\n", state.reference_text);
    ++state.serious_errors;
    order_error_marks(state, which)[number - state.range_start] = 1;
  }
  before.number = number;
  before.time = time;
}

void read_one_side(const run_state& state, const char* folder, std::int32_t index,
                   std::int64_t* live, std::int64_t* scanned, std::uint8_t* found) {
  char path[path_capacity];
  image_path(state, folder, state.range_start + index, path);
  std::int64_t time = 0;
  found[index] = read_modification_time(state, path, time) ? 1 : 0;
  live[index] = time;
  scanned[index] = time;
}

struct scan_work {
  run_state* state = nullptr;
  std::int32_t shares = 1;
};

// One share of the file-time read; each share writes only its own entries of the tables.
void read_share(void* work_address, std::int32_t share) {
  const scan_work& work = *static_cast<scan_work*>(work_address);
  run_state& state = *work.state;
  const share_span span = share_of(state.range_count, work.shares, share);
  for (auto index = static_cast<std::int32_t>(span.first); index < span.end; ++index) {
    read_one_side(state, state.opt_left, index, state.times_left, state.scanned_times_left,
                  state.found_left);
    read_one_side(state, state.opt_right, index, state.times_right, state.scanned_times_right,
                  state.found_right);
  }
}

// Threads pay off only for ranges that keep each one busy for a while.
constexpr std::int32_t numbers_per_thread = 512;

} // namespace

void read_file_times(run_state& state) {
  scan_work work{&state, share_count(state.range_count, state.jobs, numbers_per_thread)};
  run_shares(work.shares, read_share, &work);
}

std::uint8_t* order_error_marks(const run_state& state, side which) {
  return which == side::left ? state.order_error_left : state.order_error_right;
}

bool excuse_order_error(run_state& state, side which, std::int32_t number) {
  if (number < state.range_start || number > state.range_end) {
    return false;
  }
  std::uint8_t& mark = order_error_marks(state, which)[number - state.range_start];
  const bool marked = mark != 0;
  mark = 0;
  return marked;
}

std::int32_t unexcused_order_errors(const run_state& state) {
  std::int32_t count = 0;
  for (std::int32_t index = 0; index < state.range_count; ++index) {
    count += state.order_error_left[index] + state.order_error_right[index];
  }
  return count;
}

void check_time_order(run_state& state) {
  state.wrap_left = find_counter_wrap(state, side::left);
  state.wrap_right = find_counter_wrap(state, side::right);
  predecessor left_before;
  predecessor right_before;
  for (std::int32_t index = 0; index < state.range_count; ++index) {
    const std::int32_t number = state.range_start + index;
    check_one_time(state, side::left, number, state.found_left[index] != 0,
                   state.scanned_times_left[index], left_before);
    check_one_time(state, side::right, number, state.found_right[index] != 0,
                   state.scanned_times_right[index], right_before);
  }
}
