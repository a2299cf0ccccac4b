// Pair matching and renumbering: the match walk, lone images, renames and closing reports.
#include "pair_matching.h"

#include "image_catalogue.h"
#include "pair_list.h"
#include "time_math.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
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
  // Right time that pairs exactly. A cleared right entry (0) takes the test like any other,
  // so stopping early is sound only when 0 lies outside the window.
  const wide_time target = wide_time{state.times_left[left_index]} - state.expected_delta;
  const bool may_stop_early =
      times_rise_with_numbers(state) && wide_absolute(target) > state.threshold;
  for (std::int32_t right_index = index_of(state, state.last_matched_right) + 1;
       right_index < state.range_count; ++right_index) {
    const std::int64_t right_time = state.times_right[right_index];
    if (wide_absolute(right_time - target) <= state.threshold) {
      return state.range_start + right_index;
    }
    if (may_stop_early && right_time != 0 && right_time - target > state.threshold) {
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
                               wide_time target, std::int32_t start_index) {
  const index_span whole{0, state.range_count - 1};
  // Absent files (time 0) lie outside any span; they can only be closest near the epoch.
  if (!times_rise_with_numbers(state) || wide_absolute(target) < one_day(state)) {
    return whole;
  }
  wide_time bound = one_day(state);
  std::int32_t last = start_index;
  for (; last < state.range_count; ++last) {
    const std::int64_t time = candidates[last];
    if (time == 0) {
      continue;
    }
    if (time >= target && time - target >= bound) {
      break;
    }
    bound = std::min(bound, wide_absolute(time - target));
  }
  std::int32_t first = start_index - 1;
  for (; first >= 0; --first) {
    const std::int64_t time = candidates[first];
    if (time == 0) {
      continue;
    }
    // Ties go to the lower number, so only a strictly farther time ends the span below.
    if (time <= target && target - time > bound) {
      break;
    }
    bound = std::min(bound, wide_absolute(time - target));
  }
  return {std::max(first, whole.first), std::min(last, whole.last)};
}

void print_matching_line(const run_state& state, std::int32_t left_number,
                         std::int32_t right_number) {
  const std::int64_t left_time = state.times_left[index_of(state, left_number)];
  const std::int64_t right_time = state.times_right[index_of(state, right_number)];
  char left_path[path_capacity];
  char right_path[path_capacity];
  char left_text[time_text_capacity];
  char right_text[time_text_capacity];
  image_path(state, state.opt_left, left_number, left_path);
  image_path(state, state.opt_right, right_number, right_path);
  format_match_time(state, left_time, left_text);
  format_match_time(state, right_time, right_text);
  duration_text difference;
  format_duration(state, adjusted_difference(state, left_time, right_time), difference);
  std::fprintf(stderr, "%s: Matching %s (%s) to %s (%s), Differ by %s seconds\n", state.my_name,
               left_path, left_text, right_path, right_text, difference.text);
}

void pair_images(run_state& state, std::int32_t left_number, std::int32_t right_number) {
  for (std::int32_t skipped = state.last_matched_right + 1; skipped < right_number; ++skipped) {
    report_lone_right(state, skipped);
  }
  if (state.opt_verbose != 0 || right_number != left_number) {
    print_matching_line(state, left_number, right_number);
  }
  state.left_right_index[index_of(state, left_number)] = right_number;
  state.last_matched_right = right_number;
  walked_pair walked{left_number, right_number, state.times_left[index_of(state, left_number)],
                     state.times_right[index_of(state, right_number)], false};
  if (right_number != left_number && state.opt_rename != 0) {
    const std::int32_t failures_before = state.failed_operations;
    align_pair(state, left_number, right_number);
    walked.named_alike = state.failed_operations == failures_before;
  }
  record_pair(state, walked);
}

void report_lone(run_state& state, side lone_side, std::int32_t number) {
  const std::int32_t index = index_of(state, number);
  std::int64_t* live = lone_side == side::left ? state.times_left : state.times_right;
  if (live[index] == 0) {
    return;
  }
  const side other_side = lone_side == side::left ? side::right : side::left;
  const closest_candidate closest = closest_match(state, lone_side, number);
  const std::int64_t* other_scanned =
      other_side == side::left ? state.scanned_times_left : state.scanned_times_right;
  // Number 0 stands for "none within a day" and has no table entry.
  const std::int64_t closest_time =
      closest.number == 0 ? 0 : other_scanned[index_of(state, closest.number)];
  char lone_path[path_capacity];
  char closest_path[path_capacity];
  char lone_text[time_text_capacity];
  char closest_text[time_text_capacity];
  image_path(state, side_folder(state, lone_side), number, lone_path);
  image_path(state, side_folder(state, other_side), closest.number, closest_path);
  format_match_time(state, live[index], lone_text);
  format_match_time(state, closest_time, closest_text);
  duration_text difference;
  format_duration(state, closest.difference, difference);
  std::fprintf(stderr,
               "%s: Skipping %s (%s), Closest Match is %s (%s), Differ by %s seconds (adjusted)\n",
               state.my_name, lone_path, lone_text, closest_path, closest_text, difference.text);
  record_lone(state, lone_side, number, live[index]);
  if (state.opt_rename != 0) {
    std::fprintf(stderr, "%s: Delete %s\n", state.my_name, lone_path);
    // The report up to here reaches the terminal before the folder changes.
    std::fflush(stderr);
    if (unlink(lone_path) != 0) {
      std::fprintf(stderr, "%s: unlink (%s) failed <%s>\n", state.my_name, lone_path,
                   std::strerror(errno));
      ++state.failed_operations;
    }
    ++(lone_side == side::left ? state.deleted_left : state.deleted_right);
  }
  live[index] = 0;
}

// Renames without ever replacing a file that stands at the new name. Returns 0 or an errno.
int rename_without_replacing(const char* old_path, const char* new_path) {
  if (renameat2(AT_FDCWD, old_path, AT_FDCWD, new_path, RENAME_NOREPLACE) == 0) {
    return 0;
  }
  if (errno != EINVAL && errno != ENOSYS) {
    return errno;
  }
  // The file system refuses the flag: a hard link claims the new name only if it is free.
  if (link(old_path, new_path) != 0) {
    return errno;
  }
  if (unlink(old_path) != 0) {
    return errno;
  }
  return 0;
}

void rename_image(run_state& state, const char* old_path, const char* new_path) {
  std::fprintf(stderr, "%s: Rename %s to %s\n", state.my_name, old_path, new_path);
  std::fflush(stderr);
  const int error = rename_without_replacing(old_path, new_path);
  if (error != 0) {
    std::fprintf(stderr, "%s: rename (%s, %s) failed <%s>\n", state.my_name, old_path, new_path,
                 std::strerror(error));
    ++state.failed_operations;
  }
}

// Settings read with the capture times belong to the file, so they move with it.
void move_kept_settings(std::int32_t* slots, std::int32_t old_index, std::int32_t new_index) {
  if (slots != nullptr) {
    slots[new_index] = slots[old_index];
    slots[old_index] = -1;
  }
}

void move_left_down(run_state& state, std::int32_t left_number, std::int32_t right_number) {
  const std::int32_t old_index = index_of(state, left_number);
  const std::int32_t new_index = index_of(state, right_number);
  if (state.left_right_index[new_index] != 0) {
    std::fprintf(stderr, "%s: ERROR: left_right_index [%d] is %d\n", state.my_name, right_number,
                 state.left_right_index[new_index]);
  } else {
    state.left_right_index[new_index] = right_number;
  }
  state.left_right_index[old_index] = 0;
  char old_path[path_capacity];
  char new_path[path_capacity];
  image_path(state, state.opt_left, left_number, old_path);
  image_path(state, state.opt_left, right_number, new_path);
  state.times_left[new_index] = state.times_left[old_index];
  state.times_left[old_index] = 0;
  move_kept_settings(state.kept_settings.slot_left, old_index, new_index);
  ++state.renamed_left;
  rename_image(state, old_path, new_path);
}

void move_right_down(run_state& state, std::int32_t left_number, std::int32_t right_number) {
  const std::int32_t old_index = index_of(state, right_number);
  const std::int32_t new_index = index_of(state, left_number);
  char old_path[path_capacity];
  char new_path[path_capacity];
  image_path(state, state.opt_right, right_number, old_path);
  image_path(state, state.opt_right, left_number, new_path);
  state.left_right_index[new_index] = left_number;
  state.last_matched_right = left_number;
  state.times_right[new_index] = state.times_right[old_index];
  state.times_right[old_index] = 0;
  move_kept_settings(state.kept_settings.slot_right, old_index, new_index);
  if (state.opt_debug != 0) {
    duration_text moved_time;
    format_duration(state, state.times_right[new_index], moved_time);
    std::fprintf(stderr,
                 "%s: DEBUG: about to rename %s to %s. Setting times_right [%d] = 0. Setting "
                 "times_right [%d] = %s\n",
                 state.my_name, old_path, new_path, right_number, left_number, moved_time.text);
  }
  ++state.renamed_right;
  rename_image(state, old_path, new_path);
}

} // namespace

std::int64_t expected_delta_for(const run_state& state, std::int64_t left_time) {
  return state.line_active != 0 ? delta_at(state.auto_found.line, left_time) : state.expected_delta;
}

std::int64_t adjusted_difference(const run_state& state, std::int64_t left_time,
                                 std::int64_t right_time) {
  return clamp_to_time(
      wide_absolute(wide_time{left_time} - right_time - expected_delta_for(state, left_time)));
}

void pair_found_images(run_state& state, std::int32_t left_number, std::int32_t right_number) {
  pair_images(state, left_number, right_number);
}

void match_walk(run_state& state) {
  state.last_matched_right = state.range_start - 1;
  for (std::int32_t left_index = 0; left_index < state.range_count; ++left_index) {
    if (state.times_left[left_index] == 0) {
      continue;
    }
    const std::int32_t left_number = state.range_start + left_index;
    const std::int32_t right_number = find_partner(state, left_index);
    if (right_number != 0) {
      pair_images(state, left_number, right_number);
    }
    if (state.left_right_index[left_index] == 0) {
      report_lone_left(state, left_number);
    }
  }
  for (std::int32_t right_index = index_of(state, state.last_matched_right) + 1;
       right_index < state.range_count; ++right_index) {
    report_lone_right(state, state.range_start + right_index);
  }
}

void report_lone_right(run_state& state, std::int32_t right_number) {
  report_lone(state, side::right, right_number);
}

void report_lone_left(run_state& state, std::int32_t left_number) {
  report_lone(state, side::left, left_number);
}

closest_candidate closest_match(const run_state& state, side lone_side, std::int32_t number) {
  const std::int32_t lone_index = index_of(state, number);
  // |left - right - expected_delta| is the distance of each candidate's time from one target
  // time, so one loop serves both sides.
  const std::int64_t* candidates =
      lone_side == side::right ? state.scanned_times_left : state.scanned_times_right;
  const wide_time target =
      lone_side == side::right
          ? (wide_time{state.scanned_times_right[lone_index]} +
             expected_delta_for(state,
                                clamp_to_time(wide_time{state.scanned_times_right[lone_index]} +
                                              state.expected_delta)))
          : (wide_time{state.scanned_times_left[lone_index]} -
             expected_delta_for(state, state.scanned_times_left[lone_index]));
  const index_span span = closest_search_span(state, candidates, target, lone_index);
  wide_time best_difference = one_day(state);
  std::int32_t best_index = -1;
  for (std::int32_t index = span.first; index <= span.last; ++index) {
    const wide_time difference = wide_absolute(candidates[index] - target);
    // Strictly closer only: among equals the lower number stays.
    if (difference < best_difference) {
      best_difference = difference;
      best_index = index;
    }
  }
  return {best_index < 0 ? 0 : state.range_start + best_index,
          static_cast<std::int64_t>(best_difference)};
}

void align_pair(run_state& state, std::int32_t left_number, std::int32_t right_number) {
  if (right_number < left_number) {
    move_left_down(state, left_number, right_number);
  } else {
    move_right_down(state, left_number, right_number);
  }
}

void print_run_summary(const run_state& state) {
  if (state.opt_rename == 0) {
    return;
  }
  if (state.renamed_left + state.renamed_right + state.deleted_left + state.deleted_right == 0) {
    std::fprintf(stderr, "%s: No files renamed or deleted\n", state.my_name);
    return;
  }
  std::fprintf(stderr,
               "%s: Renamed %d Left and %d Right Files. Deleted %d Left and %d Right Files.\n",
               state.my_name, state.renamed_left, state.renamed_right, state.deleted_left,
               state.deleted_right);
}

void print_debug_listing(const run_state& state) {
  if (state.opt_debug == 0) {
    return;
  }
  for (std::int32_t index = 0; index < state.range_count; ++index) {
    const std::int32_t left_number = state.range_start + index;
    const std::int32_t partner = state.left_right_index[index];
    const std::int64_t left_time = state.times_left[index];
    const std::int64_t right_time =
        state.times_right[partner != 0 ? index_of(state, partner) : index];
    if (left_time == 0) {
      duration_text right_text;
      format_duration(state, right_time, right_text);
      std::fprintf(stderr, "%s: DEBUG: Left: %d, Right: %d, Left Time = 0, Right Time = %s\n",
                   state.my_name, left_number, partner, right_text.text);
    } else if (right_time == 0) {
      std::fprintf(stderr, "%s: Left: %d, Right: %d, Right Time = 0\n", state.my_name, left_number,
                   partner);
    } else {
      std::fprintf(stderr, "%s: Left: %d, Right: %d\n", state.my_name, left_number, partner);
    }
  }
}
