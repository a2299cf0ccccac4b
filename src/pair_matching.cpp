// Pair matching: the match walk, its lone images and renames, made into the plan of the run.
#include "pair_matching.h"

#include "block_carving.h"
#include "clock_segments.h"
#include "delta_line.h"
#include "messages.h"
#include "time_math.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr std::int64_t seconds_per_day = 86400;

// The closest match is looked for within a day of the lone image.
std::int64_t one_day(const run_state& state) {
  return seconds_per_day * state.ticks_per_second;
}

std::int32_t index_of(const run_state& state, std::int32_t number) {
  return number - state.range_start;
}

// Without order errors the times of a side never fall as the numbers rise, absent files
// (time 0) aside, so a search may stop once the times have moved past what it looks for.
bool times_rise_with_numbers(const run_state& state) {
  return state.serious_errors == 0;
}

// Present means scanned: a right image that was never there cannot be a partner.
bool right_present(const run_state& state, std::int32_t number) {
  return number >= state.range_start && number <= state.range_end &&
         state.scanned_times_right[index_of(state, number)] != 0;
}

// The first right number above last_matched_right that pairs with the left number, or 0.
std::int32_t find_partner(const run_state& state, std::int32_t left_index) {
  const std::int32_t left_number = state.range_start + left_index;
  if (state.opt_number != 0) {
    return left_number > state.last_matched_right && right_present(state, left_number) ? left_number
                                                                                       : 0;
  }
  // Right time that pairs exactly. A cleared or absent right entry (0) is no image, so it pairs
  // with nothing, not even a left image shot near the epoch.
  const wide_time target = wide_time{state.times_left[left_index]} - state.expected_delta;
  const bool may_stop_early = times_rise_with_numbers(state);
  for (std::int32_t right_index = index_of(state, state.last_matched_right) + 1;
       right_index < state.range_count; ++right_index) {
    const std::int64_t right_time = state.times_right[right_index];
    if (right_time == 0) {
      continue;
    }
    if (wide_absolute(right_time - target) <= state.threshold) {
      return state.range_start + right_index;
    }
    if (may_stop_early && right_time - target > state.threshold) {
      return 0;
    }
  }
  return 0;
}

struct index_span {
  std::int32_t first; // both included
  std::int32_t last;
};

// The indices that can hold the closest candidate time to target. Beyond the span every
// candidate is farther than one already seen inside it (or, below it, no nearer), so the plain
// search over the span gives the answer of the plain search over the whole range.
index_span closest_search_span(const run_state& state, const std::int64_t* candidates,
                               const std::uint8_t* found, wide_time target,
                               std::int32_t start_index) {
  const index_span whole{0, state.range_count - 1};
  if (!times_rise_with_numbers(state)) {
    return whole;
  }
  wide_time bound = one_day(state);
  std::int32_t last = start_index;
  for (; last < state.range_count; ++last) {
    if (found[last] == 0) {
      continue;
    }
    const std::int64_t time = candidates[last];
    if (time >= target && time - target >= bound) {
      break;
    }
    bound = std::min(bound, wide_absolute(time - target));
  }
  std::int32_t first = start_index - 1;
  for (; first >= 0; --first) {
    if (found[first] == 0) {
      continue;
    }
    const std::int64_t time = candidates[first];
    // Ties go to the lower number, so only a strictly farther time ends the span below.
    if (time <= target && target - time > bound) {
      break;
    }
    bound = std::min(bound, wide_absolute(time - target));
  }
  return {std::max(first, whole.first), std::min(last, whole.last)};
}

plan_entry& add_entry(run_state& state, plan_kind kind) {
  run_plan& plan = state.plan;
  plan_entry& entry = plan.entries[plan.count++];
  entry = plan_entry{};
  entry.kind = kind;
  return entry;
}

void plan_lone(run_state& state, side lone_side, std::int32_t number) {
  const std::int32_t index = index_of(state, number);
  std::int64_t* live = lone_side == side::left ? state.times_left : state.times_right;
  if (live[index] == 0) {
    return;
  }
  const closest_candidate closest = closest_match(state, lone_side, number);
  plan_entry& entry =
      add_entry(state, lone_side == side::left ? plan_kind::lone_left : plan_kind::lone_right);
  (lone_side == side::left ? entry.left_number : entry.right_number) = number;
  entry.closest_number = closest.number;
  entry.difference = closest.difference;
  entry.expected_delta = closest.expected_delta;
  live[index] = 0;
}

// Settings read with the capture times belong to the file, so they move with it.
void move_kept_settings(std::int32_t* slots, std::int32_t old_index, std::int32_t new_index) {
  if (slots != nullptr) {
    slots[new_index] = slots[old_index];
    slots[old_index] = -1;
  }
}

// The left file moves down to the right number: its time, partner entry and settings with it.
void move_left_down(run_state& state, plan_entry& entry, std::int32_t entry_index) {
  const std::int32_t old_index = index_of(state, entry.left_number);
  const std::int32_t new_index = index_of(state, entry.right_number);
  if (state.left_right_index[new_index] != 0) {
    entry.index_conflict = state.left_right_index[new_index];
  } else {
    state.left_right_index[new_index] = entry.right_number;
    state.plan.pair_entry[new_index] = entry_index;
  }
  state.left_right_index[old_index] = 0;
  state.times_left[new_index] = state.times_left[old_index];
  state.times_left[old_index] = 0;
  move_kept_settings(state.kept_settings.slot_left, old_index, new_index);
}

// The right file moves down to the left number; the next search starts above it.
void move_right_down(run_state& state, const plan_entry& entry) {
  const std::int32_t old_index = index_of(state, entry.right_number);
  const std::int32_t new_index = index_of(state, entry.left_number);
  state.left_right_index[new_index] = entry.left_number;
  state.last_matched_right = entry.left_number;
  state.times_right[new_index] = state.times_right[old_index];
  state.times_right[old_index] = 0;
  move_kept_settings(state.kept_settings.slot_right, old_index, new_index);
}

// The expected delta a pair is measured against: that at its left time, or under -a with several
// clock segments its own segment's.
std::int64_t pair_expected_delta(const run_state& state, std::int64_t left_time,
                                 std::int64_t right_time) {
  const auto_work& work = state.auto_pairs;
  if (state.line_active != 0 && work.segment_count > 1) {
    // Where the segments' left times overlap (a clock set back), the pair's own segment.
    return delta_at(work.segments[segment_of_pair(work, left_time, right_time)].line, left_time);
  }
  return expected_delta_for(state, left_time);
}

void plan_pair(run_state& state, std::int32_t left_number, std::int32_t right_number) {
  for (std::int32_t skipped = state.last_matched_right + 1; skipped < right_number; ++skipped) {
    plan_lone(state, side::right, skipped);
  }
  const std::int32_t entry_index = state.plan.count;
  plan_entry& entry = add_entry(state, plan_kind::pair);
  entry.left_number = left_number;
  entry.right_number = right_number;
  const std::int64_t left_time = state.scanned_times_left[index_of(state, left_number)];
  const std::int64_t right_time = state.scanned_times_right[index_of(state, right_number)];
  entry.expected_delta = pair_expected_delta(state, left_time, right_time);
  entry.difference =
      clamp_to_time(wide_absolute(wide_time{left_time} - right_time - entry.expected_delta));
  state.left_right_index[index_of(state, left_number)] = right_number;
  state.plan.pair_entry[index_of(state, left_number)] = entry_index;
  state.last_matched_right = right_number;
  if (right_number == left_number || state.opt_rename == 0) {
    return;
  }
  if (right_number < left_number) {
    move_left_down(state, entry, entry_index);
  } else {
    move_right_down(state, entry);
  }
}

} // namespace

std::int64_t expected_delta_for(const run_state& state, std::int64_t left_time) {
  if (state.line_active == 0) {
    return state.expected_delta;
  }
  const auto_work& work = state.auto_pairs;
  if (work.segment_count > 1) {
    return delta_at(work.segments[segment_of_left_time(work, left_time)].line, left_time);
  }
  return delta_at(state.auto_found.line, left_time);
}

void plan_found_pair(run_state& state, std::int32_t left_number, std::int32_t right_number) {
  plan_pair(state, left_number, right_number);
}

void match_walk(run_state& state) {
  state.plan.count = 0;
  state.last_matched_right = state.range_start - 1;
  for (std::int32_t left_index = 0; left_index < state.range_count; ++left_index) {
    if (state.times_left[left_index] == 0) {
      continue;
    }
    const std::int32_t left_number = state.range_start + left_index;
    const std::int32_t right_number = find_partner(state, left_index);
    if (right_number != 0) {
      plan_pair(state, left_number, right_number);
    }
    if (state.left_right_index[left_index] == 0) {
      plan_lone(state, side::left, left_number);
    }
  }
  for (std::int32_t right_index = index_of(state, state.last_matched_right) + 1;
       right_index < state.range_count; ++right_index) {
    plan_lone(state, side::right, state.range_start + right_index);
  }
}

void plan_lone_right(run_state& state, std::int32_t right_number) {
  plan_lone(state, side::right, right_number);
}

void plan_lone_left(run_state& state, std::int32_t left_number) {
  plan_lone(state, side::left, left_number);
}

closest_candidate closest_match(const run_state& state, side lone_side, std::int32_t number) {
  const std::int32_t lone_index = index_of(state, number);
  // |left - right - expected_delta| is the distance of each candidate's time from one target
  // time, so one loop serves both sides.
  const std::int64_t* candidates =
      lone_side == side::right ? state.scanned_times_left : state.scanned_times_right;
  const std::uint8_t* found = lone_side == side::right ? state.found_left : state.found_right;
  // A right image's delta is read at the left time it would have on the reference's offset.
  const std::int64_t delta =
      lone_side == side::right
          ? expected_delta_for(state,
                               clamp_to_time(wide_time{state.scanned_times_right[lone_index]} +
                                             state.expected_delta))
          : expected_delta_for(state, state.scanned_times_left[lone_index]);
  const wide_time target = lone_side == side::right
                               ? (wide_time{state.scanned_times_right[lone_index]} + delta)
                               : (wide_time{state.scanned_times_left[lone_index]} - delta);
  const index_span span = closest_search_span(state, candidates, found, target, lone_index);
  wide_time best_difference = one_day(state);
  std::int32_t best_index = -1;
  for (std::int32_t index = span.first; index <= span.last; ++index) {
    if (found[index] == 0) {
      continue;
    }
    const wide_time difference = wide_absolute(candidates[index] - target);
    // Strictly closer only: among equals the lower number stays.
    if (difference < best_difference) {
      best_difference = difference;
      best_index = index;
    }
  }
  return {best_index < 0 ? 0 : state.range_start + best_index,
          static_cast<std::int64_t>(best_difference), delta};
}

namespace {

// The entries, then the pair entry of each number.
void carve_plan(run_plan& plan, block_carver& carver, std::size_t capacity, std::size_t numbers) {
  plan.entries = carver.take<plan_entry>(capacity);
  plan.pair_entry = carver.take<std::int32_t>(numbers);
}

} // namespace

int allocate_plan(run_state& state) {
  const std::size_t capacity = 2 * static_cast<std::size_t>(state.range_count);
  const auto numbers = static_cast<std::size_t>(state.range_count);
  block_carver measure;
  carve_plan(state.plan, measure, capacity, numbers);
  void* block = allocate_block(state, measure.size(), block_fill::as_found);
  if (block == nullptr) {
    return 1;
  }
  state.plan.block.reset(block);
  block_carver carver(block);
  carve_plan(state.plan, carver, capacity, numbers);
  state.plan.capacity = static_cast<std::int32_t>(capacity);
  state.plan.count = 0;
  return keep_going;
}
