// Automatic pairing: offset vote, drift fit, learnt tolerance and the order-keeping matching.
#include "auto_pairing.h"

#include "time_math.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <numeric>

namespace {

// Most left-minus-right differences one vote sorts, whatever the range.
constexpr std::size_t vote_budget = std::size_t{1} << 20;
// A camera's clock drifts by parts per million; a fitted slope beyond this is noise.
constexpr double largest_slope = 1e-3;
// Candidates one left image may have before its stretch counts as too dense to decide.
constexpr std::int32_t largest_window = 32;
// The tolerance is this many times the median absolute deviation of the confident pairs. On
// whole-second times the deviations are mostly rounding; on sub-second capture times they are
// the trigger lag itself, spread evenly up to about twice its median, so the factor leaves room
// for that and for the line's own error.
constexpr double deviation_factor = 2.5;
constexpr double fine_deviation_factor = 4;

// Times may lie anywhere a file system puts them, so differences saturate.
std::int64_t minus(std::int64_t a, std::int64_t b) {
  return saturating_difference(a, b);
}

std::int64_t distance(std::int64_t a, std::int64_t b) {
  return saturating_absolute(saturating_difference(a, b));
}

// How far apart two numberings may have drifted: a few percent of the range, and a few dozen
// numbers in a short one.
constexpr std::int32_t shortest_reach = 32;
constexpr std::int32_t numbers_per_reach = 25;

std::int32_t vote_reach(std::int32_t count) {
  return std::max<std::int32_t>(shortest_reach, count / numbers_per_reach);
}

std::size_t vote_capacity_for(std::int32_t count) {
  const std::size_t per_sample = 2 * static_cast<std::size_t>(vote_reach(count)) + 1;
  return std::min(vote_budget,
                  std::max<std::size_t>(1, static_cast<std::size_t>(count)) * per_sample);
}

// Cells of the largest stretch the matching solves at once: two per present left, and some over
// for a tiny range.
constexpr std::size_t spare_cells = 64;

std::size_t cell_capacity_for(std::int32_t count) {
  return 2 * static_cast<std::size_t>(count) + spare_cells;
}

// Every array of the work block starts on a boundary that suits its 64-bit entries.
constexpr std::size_t block_alignment = alignof(std::int64_t);

std::size_t aligned(std::size_t bytes) {
  return (bytes + block_alignment - 1) / block_alignment * block_alignment;
}

template <typename T>
T* carve(unsigned char*& cursor, std::size_t count) {
  T* start = static_cast<T*>(static_cast<void*>(cursor));
  cursor += aligned(count * sizeof(T));
  return start;
}

std::int64_t left_time(const side_times& times, const auto_work& work, std::int32_t k) {
  return times.left[work.left_at[k]];
}

std::int64_t right_time(const side_times& times, const auto_work& work, std::int32_t k) {
  return times.right[work.right_at[k]];
}

// The right time each present left image expects; never falls as the left times rise.
std::int64_t target_of(const side_times& times, const auto_work& work, const delta_line& line,
                       std::int32_t k) {
  const std::int64_t time = left_time(times, work, k);
  return minus(time, delta_at(line, time));
}

// For every present left, the present right nearest to its target. Ties go to the lower
// number; the targets never fall, so one pass does.
void find_nearest_rights(const side_times& times, const delta_line& line, auto_work& work) {
  const std::int32_t rights = work.right_present;
  std::int32_t r = 0;
  for (std::int32_t k = 0; k < work.left_present; ++k) {
    const std::int64_t target = target_of(times, work, line, k);
    while (r + 1 < rights && right_time(times, work, r + 1) <= target) {
      ++r;
    }
    const bool next_nearer = r + 1 < rights && distance(right_time(times, work, r + 1), target) <
                                                   distance(right_time(times, work, r), target);
    work.nearest_right[k] = rights == 0 ? -1 : (next_nearer ? r + 1 : r);
  }
}

// For every present right, the present left whose target is nearest.
void find_nearest_lefts(const side_times& times, const delta_line& line, auto_work& work) {
  const std::int32_t lefts = work.left_present;
  std::int32_t k = 0;
  for (std::int32_t q = 0; q < work.right_present; ++q) {
    const std::int64_t time = right_time(times, work, q);
    while (k + 1 < lefts && target_of(times, work, line, k + 1) <= time) {
      ++k;
    }
    const bool next_nearer = k + 1 < lefts && distance(target_of(times, work, line, k + 1), time) <
                                                  distance(target_of(times, work, line, k), time);
    work.nearest_left[q] = lefts == 0 ? -1 : (next_nearer ? k + 1 : k);
  }
}

void find_nearest(const side_times& times, const delta_line& line, auto_work& work) {
  find_nearest_rights(times, line, work);
  find_nearest_lefts(times, line, work);
}

// Collects the mutual nearest pairs of the nearest tables that lie within the window into fit_x
// (left time) and fit_y (left minus right). Returns how many.
std::int32_t collect_mutual_pairs(const side_times& times, const delta_line& line,
                                  std::int64_t window, auto_work& work) {
  std::int32_t count = 0;
  for (std::int32_t k = 0; k < work.left_present; ++k) {
    const std::int32_t q = work.nearest_right[k];
    if (q < 0 || work.nearest_left[q] != k) {
      continue;
    }
    const std::int64_t left = left_time(times, work, k);
    const std::int64_t difference = minus(left, right_time(times, work, q));
    if (distance(difference, delta_at(line, left)) > window) {
      continue;
    }
    work.fit_x[count] = left;
    work.fit_y[count] = difference;
    ++count;
  }
  return count;
}

std::int32_t collect_confident_pairs(const side_times& times, const delta_line& line,
                                     std::int64_t window, auto_work& work) {
  find_nearest(times, line, work);
  return collect_mutual_pairs(times, line, window, work);
}

// The first image of a release on its side: more than a second after the image before it.
bool opens_release(const side_times& times, const auto_work& work, bool left, std::int32_t k) {
  const auto time = [&](std::int32_t at) {
    return left ? left_time(times, work, at) : right_time(times, work, at);
  };
  return k == 0 || minus(time(k), time(k - 1)) > times.ticks_per_second;
}

// The nearer of two candidate indices (-1 for none) to a time, by the given time of each.
template <typename Time>
std::int32_t nearer_of(std::int32_t below, std::int32_t above, std::int32_t end,
                       std::int64_t target, const Time& time) {
  if (above >= end) {
    return below;
  }
  if (below < 0) {
    return above;
  }
  return distance(time(above), target) < distance(time(below), target) ? above : below;
}

// For every release on the left, the nearest release on the right; -1 for other images.
void find_nearest_release_rights(const side_times& times, const delta_line& line, auto_work& work) {
  const std::int32_t rights = work.right_present;
  const auto time = [&](std::int32_t q) { return right_time(times, work, q); };
  std::int32_t below = -1;
  std::int32_t r = 0;
  std::int32_t above = 0;
  for (std::int32_t k = 0; k < work.left_present; ++k) {
    work.nearest_right[k] = -1;
    if (!opens_release(times, work, true, k)) {
      continue;
    }
    const std::int64_t target = target_of(times, work, line, k);
    for (; r < rights && time(r) <= target; ++r) {
      below = opens_release(times, work, false, r) ? r : below;
    }
    above = std::max(above, r);
    while (above < rights && !opens_release(times, work, false, above)) {
      ++above;
    }
    work.nearest_right[k] = nearer_of(below, above, rights, target, time);
  }
}

// For every release on the right, the release on the left whose target is nearest.
void find_nearest_release_lefts(const side_times& times, const delta_line& line, auto_work& work) {
  const std::int32_t lefts = work.left_present;
  const auto target = [&](std::int32_t k) { return target_of(times, work, line, k); };
  std::int32_t below = -1;
  std::int32_t k = 0;
  std::int32_t above = 0;
  for (std::int32_t q = 0; q < work.right_present; ++q) {
    work.nearest_left[q] = -1;
    if (!opens_release(times, work, false, q)) {
      continue;
    }
    const std::int64_t time = right_time(times, work, q);
    for (; k < lefts && target(k) <= time; ++k) {
      below = opens_release(times, work, true, k) ? k : below;
    }
    above = std::max(above, k);
    while (above < lefts && !opens_release(times, work, true, above)) {
      ++above;
    }
    work.nearest_left[q] = nearer_of(below, above, lefts, time, target);
  }
}

// As collect_confident_pairs, over the first image of each release only. A burst's frames lie
// closer together than the trigger lag may reach, so their nearest pairs are often a frame off
// and would teach a spread far below the lag; the releases pair as single shots do.
std::int32_t collect_release_pairs(const side_times& times, const delta_line& line,
                                   std::int64_t window, auto_work& work) {
  find_nearest_release_rights(times, line, work);
  find_nearest_release_lefts(times, line, work);
  return collect_mutual_pairs(times, line, window, work);
}

// The pairs the line and the tolerance learn from: releases on sub-second times, as long as
// there are enough of them to learn from, else every mutual nearest pair.
std::int32_t collect_fit_pairs(const side_times& times, const delta_line& line, std::int64_t window,
                               std::int64_t step, auto_work& work) {
  constexpr std::int32_t fewest_releases = 3;
  if (step < times.ticks_per_second) {
    const std::int32_t count = collect_release_pairs(times, line, window, work);
    if (count >= fewest_releases) {
      return count;
    }
  }
  return collect_confident_pairs(times, line, window, work);
}

template <typename T>
T median_in_place(T* values, std::int32_t count) {
  T* middle = values + count / 2;
  std::nth_element(values, middle, values + count);
  return *middle;
}

// Theil-Sen over pairs half the list apart: as robust as the full estimator for a line that
// barely bends, in linear time.
double robust_slope(const auto_work& work, std::int32_t count) {
  const std::int32_t half = (count + 1) / 2;
  std::int32_t slope_count = 0;
  for (std::int32_t k = 0; k + half < count; ++k) {
    const std::int64_t dx = minus(work.fit_x[k + half], work.fit_x[k]);
    if (dx > 0) {
      work.slopes[slope_count++] =
          static_cast<double>(minus(work.fit_y[k + half], work.fit_y[k])) / static_cast<double>(dx);
    }
  }
  if (slope_count == 0) {
    return 0;
  }
  return std::clamp(median_in_place(work.slopes, slope_count), -largest_slope, largest_slope);
}

// The mean of the values around their median: whole-tick times make the median itself a whole
// tick, while the mean of many pairs finds the fraction of the offset, which decides how the
// cut-off fractions of the two times fall.
double central_mean(double* values, std::int32_t count, double window) {
  const double middle = median_in_place(values, count);
  const double reach = std::max(1.0, window / 4);
  double sum = 0;
  std::int32_t used = 0;
  for (std::int32_t k = 0; k < count; ++k) {
    if (std::fabs(values[k] - middle) <= reach) {
      sum += values[k];
      ++used;
    }
  }
  return used > 0 ? sum / used : middle;
}

bool better(const dp_score& a, const dp_score& b) {
  return a.pairs > b.pairs || (a.pairs == b.pairs && a.deviation_sum < b.deviation_sum);
}

dp_score plus_pair(dp_score score, std::int64_t deviation) {
  ++score.pairs;
  score.deviation_sum += deviation;
  return score;
}

dp_score combined(const dp_score& a, const dp_score& b) {
  return {a.pairs + b.pairs, a.deviation_sum + b.deviation_sum};
}

enum : std::uint8_t { skip_right = 0, skip_left = 1, take_pair = 2, in_best = 4 };

// One stretch of consecutive present lefts whose candidate windows overlap: pairs inside it
// never compete with pairs outside it, so each is solved on its own in the shared cells.
struct stretch_solver {
  const side_times& times;
  const delta_line& line;
  std::int64_t tolerance;
  std::int64_t step;
  auto_work& work;
  std::int32_t first; // present left indices, both included
  std::int32_t last;
  std::int32_t last_ambiguous = -2; // present left of the latest ambiguous candidate

  std::int32_t low(std::int32_t a) const {
    return work.window_low[a];
  }
  std::int32_t high(std::int32_t a) const {
    return work.window_high[a];
  }
  std::size_t cell(std::int32_t a, std::int32_t r) const {
    return static_cast<std::size_t>(work.cell_start[a]) + static_cast<std::size_t>(r - low(a));
  }

  bool deviation_of(std::int32_t a, std::int32_t r, std::int64_t& deviation) const {
    const std::int64_t left = left_time(times, work, a);
    deviation = distance(minus(left, right_time(times, work, r)), delta_at(line, left));
    return deviation <= tolerance;
  }

  // Best matching of lefts first..a with rights up to x. Callers never ask below low(a) - 1,
  // and the windows never fall, so every answer is one cell or one stored value away.
  dp_score before(std::int32_t a, std::int32_t x) const {
    if (a < first) {
      return {};
    }
    x = std::min(x, high(a));
    return x >= low(a) ? work.forward[cell(a, x)] : work.below[a];
  }

  // Best matching of lefts a..last with rights from x on; x never lies above high(a) + 1.
  dp_score after(std::int32_t a, std::int32_t x) const {
    if (a > last) {
      return {};
    }
    x = std::max(x, low(a));
    return x <= high(a) ? work.backward[cell(a, x)] : work.above[a];
  }

  bool fits() const {
    std::size_t cells = 0;
    for (std::int32_t a = first; a <= last; ++a) {
      const std::int32_t width = high(a) - low(a) + 1;
      if (width > largest_window) {
        return false;
      }
      work.cell_start[a] = static_cast<std::int32_t>(cells);
      cells += static_cast<std::size_t>(width);
    }
    return cells <= work.cell_capacity;
  }

  // Leaving the higher right unused is tried first, so ties keep the lower right numbers.
  void fill_forward_cell(std::int32_t a, std::int32_t r) {
    dp_score best = r > low(a) ? work.forward[cell(a, r - 1)] : before(a - 1, r - 1);
    std::uint8_t step_taken = skip_right;
    const dp_score without_left = before(a - 1, r);
    if (better(without_left, best)) {
      best = without_left;
      step_taken = skip_left;
    }
    std::int64_t deviation = 0;
    if (deviation_of(a, r, deviation)) {
      const dp_score with_pair = plus_pair(before(a - 1, r - 1), deviation);
      if (better(with_pair, best)) {
        best = with_pair;
        step_taken = take_pair;
      }
    }
    work.forward[cell(a, r)] = best;
    work.choice[cell(a, r)] = step_taken;
  }

  void fill_forward() {
    for (std::int32_t a = first; a <= last; ++a) {
      // Left a cannot use the rights below its window.
      work.below[a] = before(a - 1, low(a) - 1);
      for (std::int32_t r = low(a); r <= high(a); ++r) {
        fill_forward_cell(a, r);
      }
    }
  }

  void fill_backward_cell(std::int32_t a, std::int32_t r) {
    dp_score best = r < high(a) ? work.backward[cell(a, r + 1)] : after(a + 1, r + 1);
    const dp_score without_left = after(a + 1, r);
    if (better(without_left, best)) {
      best = without_left;
    }
    std::int64_t deviation = 0;
    if (deviation_of(a, r, deviation)) {
      const dp_score with_pair = plus_pair(after(a + 1, r + 1), deviation);
      if (better(with_pair, best)) {
        best = with_pair;
      }
    }
    work.backward[cell(a, r)] = best;
  }

  void fill_backward() {
    for (std::int32_t a = last; a >= first; --a) {
      work.above[a] = after(a + 1, high(a) + 1);
      for (std::int32_t r = high(a); r >= low(a); --r) {
        fill_backward_cell(a, r);
      }
    }
  }

  // Writes the best matching into partner and marks its cells.
  void trace_back() {
    std::int32_t a = last;
    std::int32_t x = high(last);
    while (a >= first) {
      if (x > high(a)) {
        x = high(a);
      }
      if (x < low(a)) {
        --a;
        continue;
      }
      const std::size_t at = cell(a, x);
      switch (work.choice[at] & 3) {
      case skip_right:
        --x;
        break;
      case skip_left:
        --a;
        break;
      default:
        work.choice[at] |= in_best;
        work.partner[work.left_at[a]] = work.right_at[x];
        --a;
        --x;
        break;
      }
    }
  }

  void add_to_stretch(std::int32_t a, std::int32_t r) {
    const std::int32_t left = work.left_at[a];
    const std::int32_t right = work.right_at[r];
    if (a > last_ambiguous + 1) {
      work.stretches[work.stretch_count++] = {left, left, right, right};
    } else {
      ambiguous_stretch& open = work.stretches[work.stretch_count - 1];
      open.first_left = std::min(open.first_left, left);
      open.last_left = std::max(open.last_left, left);
      open.first_right = std::min(open.first_right, right);
      open.last_right = std::max(open.last_right, right);
    }
    last_ambiguous = a;
  }

  // The smallest gap between an image and its neighbours on its own side.
  std::int64_t own_side_gap(std::int32_t a, std::int32_t r) const {
    std::int64_t gap = INT64_MAX;
    if (a > 0) {
      gap = std::min(gap, minus(left_time(times, work, a), left_time(times, work, a - 1)));
    }
    if (a + 1 < work.left_present) {
      gap = std::min(gap, minus(left_time(times, work, a + 1), left_time(times, work, a)));
    }
    if (r > 0) {
      gap = std::min(gap, minus(right_time(times, work, r), right_time(times, work, r - 1)));
    }
    if (r + 1 < work.right_present) {
      gap = std::min(gap, minus(right_time(times, work, r + 1), right_time(times, work, r)));
    }
    return gap;
  }

  // A pair of the best matching may be what is left over where each camera missed one of two
  // shots that follow each other: then its deviation is the gap between those shots. Where
  // the images lie closer together than that deviation and a step, the times cannot tell.
  bool may_hide_double_miss(std::int32_t a, std::int32_t r, std::int64_t deviation) const {
    return saturating_sum(deviation, step) > own_side_gap(a, r);
  }

  // Every candidate pair outside the best matching whose best matching through it is as good
  // up to the step, and every pair of it that may hide a double miss, makes its images ambiguous.
  bool is_ambiguous(std::int32_t a, std::int32_t r, const dp_score& best) const {
    std::int64_t deviation = 0;
    if (!deviation_of(a, r, deviation)) {
      return false;
    }
    if ((work.choice[cell(a, r)] & in_best) != 0) {
      return may_hide_double_miss(a, r, deviation);
    }
    const dp_score through =
        combined(plus_pair(before(a - 1, r - 1), deviation), after(a + 1, r + 1));
    if (through.pairs != best.pairs) {
      return false;
    }
    // On file times a pair's deviation is noise around the line, so the smaller sum decides. On
    // capture times it is the release's own trigger lag, spread over the whole tolerance: a
    // matching as long as the best, every pair within the tolerance, is as likely to be true.
    return step < times.ticks_per_second || through.deviation_sum <= best.deviation_sum + step;
  }

  void find_ambiguity(const dp_score& best) {
    for (std::int32_t a = first; a <= last; ++a) {
      for (std::int32_t r = low(a); r <= high(a); ++r) {
        if (is_ambiguous(a, r, best)) {
          add_to_stretch(a, r);
        }
      }
    }
  }

  void mark_whole_stretch() {
    work.stretches[work.stretch_count++] = {work.left_at[first], work.left_at[last],
                                            work.right_at[low(first)], work.right_at[high(last)]};
  }

  dp_score solve() {
    if (!fits()) {
      mark_whole_stretch();
      return {};
    }
    fill_forward();
    fill_backward();
    const dp_score best = before(last, high(last));
    trace_back();
    const std::int32_t stretches_before = work.stretch_count;
    find_ambiguity(best);
    widen(stretches_before);
    merge_overlapping(stretches_before);
    return best;
  }

  // The present left, or right, at a table index inside this stretch of the matching.
  std::int32_t present_left(std::int32_t index) const {
    return static_cast<std::int32_t>(
        std::lower_bound(work.left_at + first, work.left_at + last + 1, index) - work.left_at);
  }
  std::int32_t present_right(std::int32_t index) const {
    return static_cast<std::int32_t>(
        std::lower_bound(work.right_at + low(first), work.right_at + high(last) + 1, index) -
        work.right_at);
  }

  static void include(ambiguous_stretch& open, std::int32_t left, std::int32_t right) {
    open.first_left = std::min(open.first_left, left);
    open.last_left = std::max(open.last_left, left);
    open.first_right = std::min(open.first_right, right);
    open.last_right = std::max(open.last_right, right);
  }

  // The images of a stretch take their partners along, and so do the lefts next to it whose
  // partners lie among its rights. Pairs never cross, so those lefts are its neighbours.
  void take_partners(ambiguous_stretch& open) const {
    const std::int32_t from = present_left(open.first_left);
    const std::int32_t to = present_left(open.last_left);
    for (std::int32_t a = from; a <= to; ++a) {
      const std::int32_t right = work.partner[work.left_at[a]];
      if (right >= 0) {
        include(open, work.left_at[a], right);
      }
    }
    take_neighbours(open, from - 1, -1);
    take_neighbours(open, to + 1, 1);
  }

  // From a, in one direction, the lefts whose partners lie among the stretch's rights; lone
  // lefts between them are passed over, a few dozen at most.
  void take_neighbours(ambiguous_stretch& open, std::int32_t a, std::int32_t direction) const {
    std::int32_t lone = 0;
    for (; a >= first && a <= last; a += direction) {
      const std::int32_t right = work.partner[work.left_at[a]];
      if (right < 0) {
        if (++lone > largest_window) {
          return;
        }
        continue;
      }
      if (right < open.first_right || right > open.last_right) {
        return;
      }
      include(open, work.left_at[a], right);
      lone = 0;
    }
  }

  // Frames no more than a step apart on one side (a burst) cannot be told apart, so a stretch
  // takes the whole run of them.
  void take_close_frames(ambiguous_stretch& open) const {
    std::int32_t from = present_left(open.first_left);
    std::int32_t to = present_left(open.last_left);
    while (from > first &&
           minus(left_time(times, work, from), left_time(times, work, from - 1)) <= step) {
      --from;
    }
    while (to < last && minus(left_time(times, work, to + 1), left_time(times, work, to)) <= step) {
      ++to;
    }
    std::int32_t right_from = present_right(open.first_right);
    std::int32_t right_to = present_right(open.last_right);
    while (right_from > low(first) && minus(right_time(times, work, right_from),
                                            right_time(times, work, right_from - 1)) <= step) {
      --right_from;
    }
    while (right_to < high(last) && minus(right_time(times, work, right_to + 1),
                                          right_time(times, work, right_to)) <= step) {
      ++right_to;
    }
    include(open, work.left_at[from], work.right_at[right_from]);
    include(open, work.left_at[to], work.right_at[right_to]);
  }

  // Widened stretches may reach into each other: one line each for what is one stretch.
  void merge_overlapping(std::int32_t from_stretch) {
    std::int32_t kept = from_stretch;
    for (std::int32_t s = from_stretch; s < work.stretch_count; ++s) {
      const ambiguous_stretch next = work.stretches[s];
      if (kept > from_stretch) {
        ambiguous_stretch& previous = work.stretches[kept - 1];
        if (next.first_left <= previous.last_left || next.first_right <= previous.last_right) {
          include(previous, next.first_left, next.first_right);
          include(previous, next.last_left, next.last_right);
          continue;
        }
      }
      work.stretches[kept++] = next;
    }
    work.stretch_count = kept;
  }

  void widen(std::int32_t from_stretch) {
    for (std::int32_t s = from_stretch; s < work.stretch_count; ++s) {
      // Twice: the partners of close frames may have close frames of their own.
      for (int round = 0; round < 2; ++round) {
        take_partners(work.stretches[s]);
        take_close_frames(work.stretches[s]);
      }
    }
  }
};

// Candidate windows of present rights per present left, never falling as the lefts rise.
void find_windows(const side_times& times, const delta_line& line, std::int64_t tolerance,
                  auto_work& work) {
  std::int32_t low = 0;
  std::int32_t high = -1;
  for (std::int32_t k = 0; k < work.left_present; ++k) {
    const std::int64_t target = target_of(times, work, line, k);
    while (low < work.right_present && right_time(times, work, low) < minus(target, tolerance)) {
      ++low;
    }
    high = std::max(high, low - 1);
    while (high + 1 < work.right_present &&
           right_time(times, work, high + 1) <= saturating_sum(target, tolerance)) {
      ++high;
    }
    work.window_low[k] = low;
    work.window_high[k] = high;
  }
}

} // namespace

std::int64_t delta_at(const delta_line& line, std::int64_t left_time) {
  const double drift = line.slope * static_cast<double>(minus(left_time, line.origin));
  return static_cast<std::int64_t>(std::llround(line.delta_at_origin + drift));
}

bool allocate_auto_work(auto_work& work, std::int32_t count) {
  const std::size_t n = static_cast<std::size_t>(std::max<std::int32_t>(count, 1));
  const std::size_t votes = vote_capacity_for(count);
  const std::size_t cells = cell_capacity_for(count);
  // Two arrays of 64-bit times, and the eight 32-bit arrays of indices, per number.
  constexpr std::size_t time_arrays = 2;
  constexpr std::size_t index_arrays = 8;
  const std::size_t bytes =
      aligned(votes * sizeof(std::int64_t)) + time_arrays * aligned(n * sizeof(std::int64_t)) +
      aligned(n * sizeof(double)) + 2 * aligned(cells * sizeof(dp_score)) +
      2 * aligned(n * sizeof(dp_score)) + aligned(n * sizeof(ambiguous_stretch)) +
      index_arrays * aligned(n * sizeof(std::int32_t)) + aligned(cells);
  work.block_bytes = bytes;
  work.block.reset(std::malloc(bytes));
  if (!work.block) {
    return false;
  }
  auto* cursor = static_cast<unsigned char*>(work.block.get());
  work.count = count;
  work.vote = carve<std::int64_t>(cursor, votes);
  work.vote_capacity = votes;
  work.fit_x = carve<std::int64_t>(cursor, n);
  work.fit_y = carve<std::int64_t>(cursor, n);
  work.slopes = carve<double>(cursor, n);
  work.forward = carve<dp_score>(cursor, cells);
  work.backward = carve<dp_score>(cursor, cells);
  work.cell_capacity = cells;
  work.below = carve<dp_score>(cursor, n);
  work.above = carve<dp_score>(cursor, n);
  work.cell_start = carve<std::int32_t>(cursor, n);
  work.stretches = carve<ambiguous_stretch>(cursor, n);
  work.left_at = carve<std::int32_t>(cursor, n);
  work.right_at = carve<std::int32_t>(cursor, n);
  work.nearest_right = carve<std::int32_t>(cursor, n);
  work.nearest_left = carve<std::int32_t>(cursor, n);
  work.window_low = carve<std::int32_t>(cursor, n);
  work.window_high = carve<std::int32_t>(cursor, n);
  work.partner = carve<std::int32_t>(cursor, n);
  work.choice = carve<std::uint8_t>(cursor, cells);
  return true;
}

void list_present_images(const side_times& times, auto_work& work) {
  work.left_present = 0;
  work.right_present = 0;
  for (std::int32_t index = 0; index < times.count; ++index) {
    if (times.left[index] != 0) {
      work.left_at[work.left_present++] = index;
    }
    if (times.right[index] != 0) {
      work.right_at[work.right_present++] = index;
    }
  }
}

std::int64_t file_time_step(const side_times& times, const auto_work& work) {
  const std::int64_t largest = 2 * times.ticks_per_second;
  const std::int64_t first = work.left_present > 0    ? left_time(times, work, 0)
                             : work.right_present > 0 ? right_time(times, work, 0)
                                                      : 0;
  std::int64_t step = 0;
  for (std::int32_t k = 0; k < work.left_present && step != 1; ++k) {
    step = std::gcd(step, distance(left_time(times, work, k), first));
  }
  for (std::int32_t k = 0; k < work.right_present && step != 1; ++k) {
    step = std::gcd(step, distance(right_time(times, work, k), first));
  }
  if (step == 0) {
    return times.ticks_per_second;
  }
  return std::min(step, largest);
}

offset_vote vote_offset(const side_times& times, std::int64_t vote_width, auto_work& work) {
  const std::int32_t lefts = work.left_present;
  if (lefts == 0 || work.right_present == 0) {
    return {};
  }
  const std::int32_t reach = vote_reach(times.count);
  const std::size_t per_sample = 2 * static_cast<std::size_t>(reach) + 1;
  const std::size_t samples =
      std::clamp<std::size_t>(work.vote_capacity / per_sample, 1, static_cast<std::size_t>(lefts));
  std::size_t used = 0;
  for (std::size_t s = 0; s < samples; ++s) {
    const std::int32_t k = static_cast<std::int32_t>(s * static_cast<std::size_t>(lefts) / samples);
    const std::int32_t i = work.left_at[k];
    const std::int32_t from = std::max(0, i - reach);
    const std::int32_t to = std::min(times.count - 1, i + reach);
    for (std::int32_t j = from; j <= to && used < work.vote_capacity; ++j) {
      if (times.right[j] != 0) {
        work.vote[used++] = minus(times.left[i], times.right[j]);
      }
    }
  }
  if (used == 0) {
    return {};
  }
  std::sort(work.vote, work.vote + used);
  std::size_t best_first = 0;
  std::size_t best_end = 1;
  std::size_t first = 0;
  for (std::size_t end = 1; end <= used; ++end) {
    while (minus(work.vote[end - 1], work.vote[first]) > vote_width) {
      ++first;
    }
    if (end - first > best_end - best_first) {
      best_first = first;
      best_end = end;
    }
  }
  offset_vote result;
  result.found = true;
  result.delta = work.vote[best_first + (best_end - best_first - 1) / 2];
  result.votes = static_cast<std::int32_t>(best_end - best_first);
  return result;
}

std::int32_t count_pairs_at(const side_times& times, const auto_work& work, std::int64_t delta,
                            std::int64_t window) {
  return count_pairs_along(times, work, delta_line{0, static_cast<double>(delta), 0}, window);
}

std::int32_t count_pairs_along(const side_times& times, const auto_work& work,
                               const delta_line& line, std::int64_t window) {
  return count_pairs_leaving_out(times, work, line, window, -1, -1);
}

std::int32_t count_pairs_leaving_out(const side_times& times, const auto_work& work,
                                     const delta_line& line, std::int64_t window,
                                     std::int32_t left_index, std::int32_t right_index) {
  std::int32_t pairs = 0;
  std::int32_t r = 0;
  for (std::int32_t k = 0; k < work.left_present; ++k) {
    if (work.left_at[k] == left_index) {
      continue;
    }
    const std::int64_t target = target_of(times, work, line, k);
    while (r < work.right_present && (work.right_at[r] == right_index ||
                                      right_time(times, work, r) < minus(target, window))) {
      ++r;
    }
    if (r < work.right_present && right_time(times, work, r) <= saturating_sum(target, window)) {
      ++pairs;
      ++r;
    }
  }
  return pairs;
}

delta_line fit_delta_line(const side_times& times, const delta_line& guess, std::int64_t window,
                          std::int64_t step, auto_work& work, std::int32_t& pairs_used) {
  const std::int32_t count = collect_fit_pairs(times, guess, window, step, work);
  pairs_used = count;
  if (count == 0) {
    return guess;
  }
  delta_line line;
  line.origin = guess.origin;
  line.slope = robust_slope(work, count);
  for (std::int32_t k = 0; k < count; ++k) {
    work.slopes[k] = static_cast<double>(work.fit_y[k]) -
                     line.slope * static_cast<double>(minus(work.fit_x[k], line.origin));
  }
  line.delta_at_origin = central_mean(work.slopes, count, static_cast<double>(window));
  return line;
}

std::int64_t learn_tolerance(const side_times& times, const delta_line& line, std::int64_t step,
                             std::int64_t window, auto_work& work) {
  const std::int32_t count = collect_fit_pairs(times, line, window, step, work);
  std::int64_t tolerance = step;
  if (count > 0) {
    // Deviations from the unrounded line, so that whole-second times do not round the spread
    // up to a full second.
    for (std::int32_t k = 0; k < count; ++k) {
      const double expected = static_cast<double>(line.delta_at_origin) +
                              line.slope * static_cast<double>(minus(work.fit_x[k], line.origin));
      work.slopes[k] = std::fabs(static_cast<double>(work.fit_y[k]) - expected);
    }
    const double spread = median_in_place(work.slopes, count);
    const double factor = step < times.ticks_per_second ? fine_deviation_factor : deviation_factor;
    tolerance = std::max(step, static_cast<std::int64_t>(factor * spread));
  }
  return std::min(tolerance, window);
}

dp_score match_in_order(const side_times& times, const delta_line& line, std::int64_t tolerance,
                        std::int64_t step, auto_work& work) {
  std::fill(work.partner, work.partner + times.count, -1);
  work.stretch_count = 0;
  dp_score total;
  if (tolerance < 0) {
    return total;
  }
  find_windows(times, line, tolerance, work);
  std::int32_t a = 0;
  while (a < work.left_present) {
    if (work.window_low[a] > work.window_high[a]) {
      ++a;
      continue;
    }
    std::int32_t end = a;
    while (end + 1 < work.left_present && work.window_low[end + 1] <= work.window_high[end + 1] &&
           work.window_low[end + 1] <= work.window_high[end]) {
      ++end;
    }
    stretch_solver solver{times, line, tolerance, step, work, a, end};
    total = combined(total, solver.solve());
    a = end + 1;
  }
  return total;
}

reference_evidence weigh_reference(const side_times& times, std::int64_t reference_delta,
                                   std::int64_t window, auto_work& work,
                                   std::int32_t reference_left, std::int32_t reference_right) {
  list_present_images(times, work);
  reference_evidence evidence;
  evidence.smaller_side = std::min(work.left_present, work.right_present);
  const std::int64_t step = file_time_step(times, work);
  // Pairs agree with a delta when they lie within one file-time step of it: a window as wide
  // as the threshold would let a delta some shots off pair most images of brisk shooting too.
  const std::int64_t agreement = std::min(window, step);
  evidence.reference_pairs = count_pairs_at(times, work, reference_delta, agreement);
  evidence.pairs_besides_reference =
      count_pairs_leaving_out(times, work, delta_line{0, static_cast<double>(reference_delta), 0},
                              agreement, reference_left, reference_right);
  evidence.vote = vote_offset(times, 2 * step, work);
  if (evidence.vote.found) {
    evidence.image_pairs = count_pairs_at(times, work, evidence.vote.delta, agreement);
  }
  return evidence;
}

bool reference_contradicted(const reference_evidence& evidence) {
  return evidence.smaller_side >= reference_check_floor && evidence.vote.found &&
         2 * evidence.image_pairs >= evidence.smaller_side &&
         evidence.image_pairs >= 2 * evidence.reference_pairs &&
         evidence.image_pairs > evidence.reference_pairs;
}

auto_result pair_automatically(const side_times& times, const auto_settings& settings,
                               auto_work& work) {
  auto_result result;
  result.evidence = weigh_reference(times, settings.reference_delta, settings.window, work);
  const reference_evidence& evidence = result.evidence;
  result.step = file_time_step(times, work);
  if (!evidence.vote.found && !settings.has_reference) {
    return result;
  }
  // The images' offset wins over a reference only when it pairs far more.
  const bool images_win = evidence.vote.found &&
                          2 * evidence.image_pairs >= evidence.smaller_side &&
                          evidence.image_pairs >= 2 * evidence.reference_pairs &&
                          evidence.image_pairs > evidence.reference_pairs;
  const std::int64_t seed =
      !settings.has_reference || images_win ? evidence.vote.delta : settings.reference_delta;
  const delta_line constant{work.left_present > 0 ? left_time(times, work, 0) : 0,
                            static_cast<double>(seed), 0};
  // The first fit sees only pairs near the seed; the second follows the drift to the ends.
  const delta_line first =
      fit_delta_line(times, constant, settings.window, result.step, work, result.fit_pairs);
  const delta_line fitted =
      fit_delta_line(times, first, settings.window, result.step, work, result.fit_pairs);
  // Fewer than three pairs, or pairs for less than half of the smaller side, prove no offset.
  constexpr std::int32_t fewest_pairs = 3;
  const std::int32_t agreeing = count_pairs_along(times, work, fitted, settings.window);
  result.trusted = agreeing >= fewest_pairs && 2 * agreeing >= evidence.smaller_side;
  if (!result.trusted && !settings.has_reference) {
    return result;
  }
  if (result.trusted) {
    result.used_images = settings.has_reference && images_win;
    result.line = fitted;
    result.tolerance = learn_tolerance(times, result.line, result.step, settings.window, work);
  } else {
    result.line = {constant.origin, static_cast<double>(settings.reference_delta), 0};
    result.tolerance = settings.window;
  }
  result.best = match_in_order(times, result.line, result.tolerance, result.step, work);
  return result;
}
