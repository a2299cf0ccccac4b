// Doubts beyond the matching: the periodic delta and the lone neighbours that may be one shot.
#include "pairing_doubts.h"

#include "auto_times.h"
#include "learnt_tolerance.h"
#include "offset_vote.h"

#include <algorithm>
#include <climits>

namespace {

// A delta a shot away pairs "as many" when it pairs at least nine in ten of as many: with
// both cameras missing a few shots at random, the true delta pairs no more than that by right.
constexpr std::int32_t as_many_tenths = 9;

delta_line moved(const delta_line& line, std::int64_t by) {
  return {line.origin, line.delta_at_origin + static_cast<double>(by), line.slope};
}

bool in_stretch(const auto_work& work, std::int32_t index, bool left) {
  for (std::int32_t s = 0; s < work.stretch_count; ++s) {
    const ambiguous_stretch& stretch = work.stretches[s];
    const std::int32_t first = left ? stretch.first_left : stretch.first_right;
    const std::int32_t last = left ? stretch.last_left : stretch.last_right;
    if (index >= first && index <= last) {
      return true;
    }
  }
  return false;
}

// The present right of the focused images nearest a target time; -1 for none.
std::int32_t nearest_right_to(const side_times& times, const auto_work& work, std::int64_t target) {
  const std::int32_t rights = work.right_present;
  if (rights == 0) {
    return -1;
  }
  std::int32_t low = 0;
  std::int32_t high = rights;
  while (low < high) {
    const std::int32_t middle = low + (high - low) / 2;
    if (right_time(times, work, middle) < target) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  if (low == rights) {
    return rights - 1;
  }
  if (low > 0 && distance(right_time(times, work, low - 1), target) <=
                     distance(right_time(times, work, low), target)) {
    return low - 1;
  }
  return low;
}

// The present left of the focused images whose target lies nearest a right time; -1 for none.
std::int32_t nearest_left_to(const side_times& times, const auto_work& work, const delta_line& line,
                             std::int64_t time) {
  const std::int32_t lefts = work.left_present;
  if (lefts == 0) {
    return -1;
  }
  std::int32_t low = 0;
  std::int32_t high = lefts;
  while (low < high) {
    const std::int32_t middle = low + (high - low) / 2;
    if (target_of(times, work, line, middle) < time) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  if (low == lefts) {
    return lefts - 1;
  }
  if (low > 0 && distance(target_of(times, work, line, low - 1), time) <=
                     distance(target_of(times, work, line, low), time)) {
    return low - 1;
  }
  return low;
}

// How far apart two lone images of a segment may lie and still be one shot: twice its
// tolerance. On whole-second file times the tolerance holds the step, and a time is never cut by
// more than one step, so only the spread beyond the step is doubled; a second beyond the
// tolerance stays in doubt all the same.
std::int64_t doubt_reach(const side_times& times, const auto_work& work, std::int64_t tolerance) {
  if (times.ticks_per_second != 1) {
    return 2 * tolerance;
  }
  const std::int64_t step = std::min(tolerance, tolerance_floor(times, work));
  return std::max(2 * tolerance - step, tolerance + 1);
}

// One release of a burst on capture times: every frame carries the release's trigger lag, so its
// pairs differ from the line alike. A pair that stands apart from the others by more than this
// (cut hundredths and a frame rate a little off) is the leftover of a double miss, or a frame off.
constexpr std::int64_t release_spread_hundredths = 4;

struct doubt_search {
  const side_times& times;
  auto_work& work;
  std::int32_t* right_taken; // per right index: paired or already said
  std::int32_t* left_said;   // per left index: already said
  std::int64_t reach = 0;    // of the segment searched
  std::int32_t paired = 0;   // lone pairs the lag of their release pairs

  // The gap from the k-th focused time of a side to its nearer neighbour.
  std::int64_t nearer_gap(bool left, std::int32_t k) const {
    const std::int32_t count = left ? work.left_present : work.right_present;
    const auto time = [&](std::int32_t j) {
      return left ? left_time(times, work, j) : right_time(times, work, j);
    };
    std::int64_t gap = INT64_MAX;
    if (k > 0) {
      gap = std::min(gap, minus(time(k), time(k - 1)));
    }
    if (k + 1 < count) {
      gap = std::min(gap, minus(time(k + 1), time(k)));
    }
    return gap;
  }

  // On capture times, the trigger lag of the release the k-th focused left belongs to: the
  // median of its pairs' signed deviations from the line, where it has two pairs at least.
  bool release_lag(const clock_segment& segment, std::int32_t k, std::int64_t& lag) const {
    if (times.ticks_per_second <= 1) {
      return false;
    }
    std::int32_t first = k;
    while (first > 0 && minus(left_time(times, work, first), left_time(times, work, first - 1)) <=
                            times.ticks_per_second) {
      --first;
    }
    std::int32_t count = 0;
    for (std::int32_t j = first;
         j < work.left_present &&
         (j == first || minus(left_time(times, work, j), left_time(times, work, j - 1)) <=
                            times.ticks_per_second);
         ++j) {
      const std::int32_t left = work.left_at[j];
      const std::int32_t right = work.partner[left];
      if (right >= 0) {
        const std::int64_t time = times.left[left];
        work.fit_x[count++] = minus(minus(time, times.right[right]), delta_at(segment.line, time));
      }
    }
    if (count < 2) {
      return false;
    }
    lag = median_in_place(work.fit_x, count);
    return true;
  }

  void consider(const clock_segment& segment, std::int32_t k, std::int32_t q) {
    const std::int32_t left = work.left_at[k];
    const std::int32_t right = work.right_at[q];
    if (work.partner[left] >= 0 || left_said[left] != 0 || right_taken[right] != 0 ||
        in_stretch(work, left, true) || in_stretch(work, right, false)) {
      return;
    }
    const std::int64_t left_time_of = times.left[left];
    const std::int64_t deviation =
        minus(minus(left_time_of, times.right[right]), delta_at(segment.line, left_time_of));
    const std::int64_t apart = saturating_absolute(deviation);
    if (apart > reach) {
      return;
    }
    // Every frame of a release carries its lag: its pairs say whether these two are one shot,
    // where its frames lie further apart than twice the spread of one lag.
    std::int64_t lag = 0;
    const std::int64_t spread = release_spread_hundredths * times.ticks_per_second / 100;
    if (release_lag(segment, k, lag) && nearer_gap(true, k) > 2 * spread &&
        nearer_gap(false, q) > 2 * spread) {
      if (distance(deviation, lag) <= spread) {
        work.partner[left] = right;
        right_taken[right] = 1;
        ++paired;
      }
      return;
    }
    work.possible[work.possible_count++] = {left, right, apart, segment.tolerance};
    left_said[left] = 1;
    right_taken[right] = 1;
  }

  void search(const clock_segment& segment) {
    reach = doubt_reach(times, work, segment.tolerance);
    for (std::int32_t k = 0; k < work.left_present; ++k) {
      const std::int32_t left = work.left_at[k];
      if (work.partner[left] >= 0) {
        continue;
      }
      const std::int32_t q = nearest_right_to(times, work, target_of(times, work, segment.line, k));
      if (q >= 0) {
        consider(segment, k, q);
      }
    }
    for (std::int32_t q = 0; q < work.right_present; ++q) {
      const std::int32_t right = work.right_at[q];
      if (right_taken[right] != 0) {
        continue;
      }
      const std::int32_t k = nearest_left_to(times, work, segment.line, right_time(times, work, q));
      if (k >= 0) {
        consider(segment, k, q);
      }
    }
  }
};

// The pairs of the release of focused lefts first..last (table partner indices in
// work.partner); their signed differences from the line go to work.fit_x. Returns how many.
std::int32_t release_deviations(const side_times& times, const clock_segment& segment,
                                auto_work& work, std::int32_t first, std::int32_t last) {
  std::int32_t count = 0;
  for (std::int32_t k = first; k <= last; ++k) {
    const std::int32_t left = work.left_at[k];
    const std::int32_t right = work.partner[left];
    if (right >= 0) {
      const std::int64_t time = times.left[left];
      work.fit_x[count++] = minus(minus(time, times.right[right]), delta_at(segment.line, time));
    }
  }
  return count;
}

bool overlap(std::int32_t first, std::int32_t last, std::int32_t other_first,
             std::int32_t other_last) {
  return first >= 0 && other_first >= 0 && first <= other_last && other_first <= last;
}

// Adds a stretch, or widens the ones it overlaps into one: a release the matching already
// doubted in part is one doubt, said once and settled by one pair.
void add_merged(auto_work& work, ambiguous_stretch stretch) {
  std::int32_t kept = 0;
  for (std::int32_t s = 0; s < work.stretch_count; ++s) {
    const ambiguous_stretch& other = work.stretches[s];
    if (overlap(stretch.first_left, stretch.last_left, other.first_left, other.last_left) ||
        overlap(stretch.first_right, stretch.last_right, other.first_right, other.last_right)) {
      const auto widen = [](std::int32_t& first, std::int32_t& last, std::int32_t other_first,
                            std::int32_t other_last) {
        if (other_first < 0) {
          return;
        }
        first = first < 0 ? other_first : std::min(first, other_first);
        last = std::max(last, other_last);
      };
      widen(stretch.first_left, stretch.last_left, other.first_left, other.last_left);
      widen(stretch.first_right, stretch.last_right, other.first_right, other.last_right);
      continue;
    }
    work.stretches[kept++] = other;
  }
  // In range order, as the matching lists them.
  std::int32_t at = kept;
  while (at > 0 && work.stretches[at - 1].first_left > stretch.first_left) {
    work.stretches[at] = work.stretches[at - 1];
    --at;
  }
  work.stretches[at] = stretch;
  work.stretch_count = kept + 1;
}

// Whether the release's pairs, each moved one right frame along (direction -1 or 1), still lie
// within the tolerance, losing at most the one frame at the release's end: its trigger lag,
// anywhere within the tolerance, may then be that much more or less, and the times cannot tell
// the two readings apart. The moved frames widen the stretch.
bool shifts_a_frame(const side_times& times, const clock_segment& segment, const auto_work& work,
                    std::int32_t first, std::int32_t last, std::int32_t direction,
                    ambiguous_stretch& stretch) {
  std::int32_t lost = 0;
  ambiguous_stretch moved_to = stretch;
  for (std::int32_t k = first; k <= last; ++k) {
    const std::int32_t left = work.left_at[k];
    const std::int32_t right = work.partner[left];
    if (right < 0) {
      continue;
    }
    const std::int32_t q = static_cast<std::int32_t>(
        std::lower_bound(work.right_at, work.right_at + work.right_present, right) - work.right_at);
    const std::int32_t next = q + direction;
    if (next < 0 || next >= work.right_present ||
        distance(right_time(times, work, next), right_time(times, work, q)) >
            times.ticks_per_second) {
      ++lost;
      continue;
    }
    const std::int64_t time = times.left[left];
    const std::int64_t deviation =
        distance(minus(time, right_time(times, work, next)), delta_at(segment.line, time));
    if (deviation > segment.tolerance) {
      return false;
    }
    moved_to.first_right = std::min(moved_to.first_right, work.right_at[next]);
    moved_to.last_right = std::max(moved_to.last_right, work.right_at[next]);
  }
  if (lost > 1) {
    return false;
  }
  stretch = moved_to;
  return true;
}

// Says the release ambiguous, all its frames and their partners, when one of its pairs stands
// apart from the rest, or when all of them pair as well a frame along.
void check_release(const side_times& times, const clock_segment& segment, auto_work& work,
                   std::int32_t first, std::int32_t last, std::int64_t spread) {
  // Two pairs of one release a lag apart are one too many already.
  constexpr std::int32_t fewest_pairs = 2;
  const std::int32_t count = release_deviations(times, segment, work, first, last);
  if (count < fewest_pairs) {
    return;
  }
  const std::int64_t middle = median_in_place(work.fit_x, count);
  release_deviations(times, segment, work, first, last);
  bool apart = false;
  for (std::int32_t p = 0; p < count; ++p) {
    apart = apart || distance(work.fit_x[p], middle) > spread;
  }
  ambiguous_stretch stretch{work.left_at[first], work.left_at[last], -1, -1};
  for (std::int32_t k = first; k <= last; ++k) {
    const std::int32_t right = work.partner[work.left_at[k]];
    if (right >= 0) {
      stretch.first_right = stretch.first_right < 0 ? right : std::min(stretch.first_right, right);
      stretch.last_right = std::max(stretch.last_right, right);
    }
  }
  const bool earlier = shifts_a_frame(times, segment, work, first, last, -1, stretch);
  const bool later = shifts_a_frame(times, segment, work, first, last, 1, stretch);
  if (apart || earlier || later) {
    add_merged(work, stretch);
  }
}

// Where the shooting breaks off and starts again out of step (releases of bursts, each with its
// own start), a delta a shot away loses a pair at every start or end, which an intervalometer's
// missed shot (a gap of two or three intervals) never costs it. The times decide when the
// shooting restarts often (gaps of more than three intervals) and the other delta pairs fewer by
// at least half the restarts.
bool releases_decide(const side_times& times, const auto_work& work, const shot_away_delta& found) {
  constexpr std::int32_t fewest_restarts = 5;
  std::int32_t restarts = 0;
  for (std::int32_t k = 1; k < work.left_present; ++k) {
    const std::int64_t gap = minus(left_time(times, work, k), left_time(times, work, k - 1));
    restarts += gap > 3 * found.interval ? 1 : 0;
  }
  const std::int32_t lost = found.here - found.other_pairs;
  return restarts >= fewest_restarts && 2 * lost >= restarts;
}

} // namespace

void find_releases_apart(const side_times& times, auto_work& work) {
  if (times.ticks_per_second <= 1) {
    return;
  }
  const std::int64_t spread = release_spread_hundredths * times.ticks_per_second / 100;
  for (std::int32_t s = 0; s < work.segment_count; ++s) {
    const clock_segment& segment = work.segments[s];
    if (!segment.trusted) {
      continue;
    }
    focus_on_segment(work, segment);
    std::int32_t first = 0;
    for (std::int32_t k = 1; k <= work.left_present; ++k) {
      const bool ends =
          k == work.left_present ||
          minus(left_time(times, work, k), left_time(times, work, k - 1)) > times.ticks_per_second;
      if (ends) {
        if (k - 1 > first && work.stretch_count < work.all_left_present) {
          check_release(times, segment, work, first, k - 1, spread);
        }
        first = k;
      }
    }
    focus_on_all(work);
  }
}

std::int64_t shot_interval(const side_times& times, const auto_work& work) {
  std::int32_t gaps = 0;
  for (std::int32_t k = 1; k < work.left_present; ++k) {
    const std::int64_t gap = minus(left_time(times, work, k), left_time(times, work, k - 1));
    if (gap > 0) {
      work.fit_x[gaps++] = gap;
    }
  }
  return gaps == 0 ? 0 : median_in_place(work.fit_x, gaps);
}

shot_away_delta weigh_shot_away(const side_times& times, const auto_work& work,
                                const delta_line& line, std::int64_t tolerance) {
  shot_away_delta found;
  found.interval = shot_interval(times, work);
  if (found.interval <= 2 * tolerance) {
    return found;
  }
  found.here = count_pairs_along(times, work, line, tolerance);
  const delta_line lower = moved(line, -found.interval);
  const delta_line higher = moved(line, found.interval);
  const std::int32_t lower_pairs = count_pairs_along(times, work, lower, tolerance);
  const std::int32_t higher_pairs = count_pairs_along(times, work, higher, tolerance);
  found.lower = lower_pairs >= higher_pairs;
  found.other = found.lower ? lower : higher;
  found.other_pairs = found.lower ? lower_pairs : higher_pairs;
  found.as_good = 10 * found.other_pairs >= as_many_tenths * found.here;
  return found;
}

void check_periodic_delta(const side_times& times, clock_segment& segment, const auto_work& work) {
  const shot_away_delta found = weigh_shot_away(times, work, segment.line, segment.tolerance);
  if (!found.as_good || releases_decide(times, work, found)) {
    return;
  }
  segment.periodic = true;
  segment.interval = found.interval;
  const std::int64_t origin = segment.line.origin;
  if (found.other_pairs > found.here || (found.other_pairs == found.here && found.lower)) {
    segment.other_delta = delta_at(segment.line, origin);
    segment.line = found.other;
  } else {
    segment.other_delta = delta_at(found.other, origin);
  }
}

std::int32_t find_possible_pairs(const side_times& times, auto_work& work) {
  work.possible_count = 0;
  // The nearest tables are free once the matching is done: flags per table index.
  std::fill(work.nearest_left, work.nearest_left + times.count, 0);
  std::fill(work.nearest_right, work.nearest_right + times.count, 0);
  for (std::int32_t index = 0; index < times.count; ++index) {
    if (work.partner[index] >= 0) {
      work.nearest_left[work.partner[index]] = 1;
    }
  }
  doubt_search search{times, work, work.nearest_left, work.nearest_right};
  for (std::int32_t s = 0; s < work.segment_count; ++s) {
    const clock_segment& segment = work.segments[s];
    if (!segment.trusted) {
      continue;
    }
    focus_on_segment(work, segment);
    search.search(segment);
  }
  focus_on_all(work);
  return search.paired;
}
