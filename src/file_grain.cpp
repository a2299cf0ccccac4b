// Grain stretches: runs of a side's file times on even seconds, as a FAT card writes them.
#include "file_grain.h"

#include "auto_times.h"
#include "delta_line.h"

#include <algorithm>

namespace {

// Images in a row on even seconds before a stretch counts as a FAT card's: by chance a finer
// card puts that many in a row on even seconds once in some sixteen million.
constexpr std::int32_t fewest_in_grain = 24;

std::int64_t time_of(const side_times& times, const auto_work& work, bool left, std::int32_t k) {
  return left ? times.left[work.all_left_at[k]] : times.right[work.all_right_at[k]];
}

bool even_second(std::int64_t time) {
  return time % 2 == 0;
}

// The first present index of a side at or after `from` where its grain changes: the start or
// the end of a run of at least fewest_in_grain even seconds, each side of it holding that many
// images. -1 when there is none.
std::int32_t next_grain_change(const side_times& times, const auto_work& work, bool left,
                               std::int32_t from) {
  const std::int32_t present = left ? work.all_left_present : work.all_right_present;
  std::int32_t run_start = from;
  for (std::int32_t k = from; k <= present; ++k) {
    if (k < present && even_second(time_of(times, work, left, k))) {
      continue;
    }
    // [run_start, k) is a run of even seconds.
    if (k - run_start >= fewest_in_grain) {
      if (run_start >= fewest_in_grain && run_start > from) {
        return run_start;
      }
      if (k < present && present - k >= fewest_in_grain) {
        return k;
      }
    }
    run_start = k + 1;
  }
  return -1;
}

// The segment whose images of a side hold present index k, -1 when none.
std::int32_t segment_holding(const auto_work& work, bool left, std::int32_t k) {
  for (std::int32_t s = 0; s < work.segment_count; ++s) {
    const clock_segment& segment = work.segments[s];
    const std::int32_t first = left ? segment.first_left : segment.first_right;
    const std::int32_t last = left ? segment.last_left : segment.last_right;
    if (k >= first && k <= last) {
      return s;
    }
  }
  return -1;
}

std::int64_t target_of_left(const side_times& times, const auto_work& work,
                            const clock_segment& segment, std::int32_t k) {
  const std::int64_t time = time_of(times, work, true, k);
  return minus(time, delta_at(segment.line, time));
}

// Splits segment s before present index k of one side; the other side is cut halfway between
// the two images' places on the line.
void split_segment(const side_times& times, auto_work& work, std::int32_t s, bool left,
                   std::int32_t k) {
  clock_segment& before = work.segments[s];
  std::int32_t other = 0;
  if (left) {
    const std::int64_t middle =
        target_of_left(times, work, before, k - 1) / 2 + target_of_left(times, work, before, k) / 2;
    other = before.first_right;
    while (other <= before.last_right && time_of(times, work, false, other) < middle) {
      ++other;
    }
  } else {
    const std::int64_t middle =
        time_of(times, work, false, k - 1) / 2 + time_of(times, work, false, k) / 2;
    other = before.first_left;
    while (other <= before.last_left && target_of_left(times, work, before, other) < middle) {
      ++other;
    }
  }
  std::copy_backward(work.segments + s + 1, work.segments + work.segment_count,
                     work.segments + work.segment_count + 1);
  ++work.segment_count;
  clock_segment& after = work.segments[s + 1];
  after = before;
  const std::int32_t left_cut = left ? k : other;
  const std::int32_t right_cut = left ? other : k;
  before.last_left = left_cut - 1;
  before.last_right = right_cut - 1;
  after.first_left = left_cut;
  after.first_right = right_cut;
  before.grain_part = true;
  after.grain_part = true;
  after.grain_split = true;
  after.left_changed = left;
}

} // namespace

std::int32_t split_at_grain_changes(const side_times& times, auto_work& work) {
  if (times.ticks_per_second != 1) {
    return 0;
  }
  std::int32_t splits = 0;
  for (const bool left : {true, false}) {
    std::int32_t from = 0;
    for (std::int32_t k = next_grain_change(times, work, left, from); k >= 0;
         k = next_grain_change(times, work, left, from)) {
      from = k + 1;
      const std::int32_t s = segment_holding(work, left, k);
      const clock_segment* segment = s >= 0 ? &work.segments[s] : nullptr;
      const std::int32_t first = segment == nullptr ? 0
                                 : left             ? segment->first_left
                                                    : segment->first_right;
      if (segment == nullptr || k <= first || work.segment_count >= work.block_capacity) {
        continue;
      }
      split_segment(times, work, s, left, k);
      ++splits;
    }
  }
  return splits;
}
