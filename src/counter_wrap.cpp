// A wrapped counter: found from the gap in the middle of the number space and the times across it.
#include "counter_wrap.h"

#include "image_catalogue.h"
#include "messages.h"

#include <cstdio>

namespace {

// Counters of more digits than this never wrap within a range one run may cover.
constexpr int widest_wrapping_counter = 8;

std::int32_t number_space(const name_format& format) {
  std::int32_t space = 1;
  for (int digit = 0; digit < format.width; ++digit) {
    space *= 10;
  }
  return space;
}

} // namespace

counter_wrap find_counter_wrap(const run_state& state, side which) {
  counter_wrap wrap;
  const name_format& format = state.opt_format;
  if (format.prefix == nullptr || format.width < 1 || format.width > widest_wrapping_counter) {
    return wrap;
  }
  const std::int32_t middle = number_space(format) / 2;
  const std::uint8_t* found = which == side::left ? state.found_left : state.found_right;
  const std::int64_t* times =
      which == side::left ? state.scanned_times_left : state.scanned_times_right;
  // The present numbers next to the middle, below and above it, and the lowest and highest.
  std::int32_t lowest = -1;
  std::int32_t highest = -1;
  std::int32_t below = -1;
  std::int32_t above = -1;
  for (std::int32_t index = 0; index < state.range_count; ++index) {
    if (found[index] == 0) {
      continue;
    }
    const std::int32_t number = state.range_start + index;
    if (number == middle) {
      return wrap;
    }
    if (lowest < 0) {
      lowest = index;
    }
    highest = index;
    if (number < middle) {
      below = index;
    } else if (above < 0) {
      above = index;
    }
  }
  if (below < 0 || above < 0) {
    return wrap;
  }
  // The scan steps backwards from the low run to the high one, and the whole high run is older
  // than the whole low run.
  if (times[above] >= times[below] || times[highest] > times[lowest]) {
    return wrap;
  }
  wrap.last_before = state.range_start + highest;
  wrap.first_after = state.range_start + lowest;
  wrap.scan_step = state.range_start + above;
  return wrap;
}

void report_counter_wrap(const run_state& state, side which, const counter_wrap& wrap) {
  char before[path_capacity];
  char after[path_capacity];
  image_path(state, side_folder(state, which), wrap.last_before, before);
  image_path(state, side_folder(state, which), wrap.first_after, after);
  say(state,
      "The %s counter wrapped: %s is older than %s; pair the numbers before and after the wrap in "
      "two runs\n",
      which == side::left ? "left" : "right", before, after);
}
