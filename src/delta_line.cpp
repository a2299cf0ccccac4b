// The delta line: nearest pairs, releases, and the robust fit through them.
#include "delta_line.h"

#include "auto_times.h"
#include "parallel_work.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace {

// A slope whose drift over the points' stretch stays within this many times their median
// distance from the line is noise.
constexpr double level_spreads = 3;
// Over n pairs, the drift the slope claims by chance is about this many median distances over
// the root of n.
constexpr double chance_spreads = 5;
// A camera's clock drifts by parts per million; a fitted slope beyond this is noise.
constexpr double largest_slope = 1e-3;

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

// Left images a share of the collection takes at the least: fewer go quicker on one thread
// than a thread is started.
constexpr std::int64_t fewest_lefts_per_share = 8192;

// The collection of the mutual nearest pairs split among threads, each share taking a stretch of
// the present lefts. On times in order (the rights' times and the lefts' targets never falling)
// the one-pass walks of the nearest tables reach every image where a binary search puts them,
// so each share starts its walks there and finds just what the single pass finds. Each share
// writes its pairs from its own first left on; they are then moved together in order. A share
// that sees the times out of order says so, and the single pass does the work instead.
struct collect_job {
  const side_times* times = nullptr;
  const delta_line* line = nullptr;
  std::int64_t window = 0;
  auto_work* work = nullptr;
  std::int32_t shares = 1;
  std::array<std::int32_t, max_shares> found{};
  std::array<bool, max_shares> in_order{};
};

// Where a walk from the first index, stepping on while the next value is at or below `limit`,
// stops: the last index from 1 on whose value is at or below it, else 0. `value` must not fall.
template <typename Value>
std::int32_t walk_stop(std::int32_t count, std::int64_t limit, const Value& value) {
  std::int32_t low = 1; // the first index above the stop lies in [low, high]
  std::int32_t high = count;
  while (low < high) {
    const std::int32_t middle = low + (high - low) / 2;
    if (value(middle) <= limit) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return std::max(0, low - 1);
}

void collect_share(void* job_address, std::int32_t share) {
  collect_job& job = *static_cast<collect_job*>(job_address);
  const side_times& times = *job.times;
  auto_work& work = *job.work;
  const delta_line& line = *job.line;
  const std::int32_t lefts = work.left_present;
  const std::int32_t rights = work.right_present;
  const auto right = [&](std::int32_t q) { return right_time(times, work, q); };
  const auto target = [&](std::int32_t k) { return target_of(times, work, line, k); };
  bool in_order = true;
  const share_span right_span = share_of(rights, job.shares, share);
  for (auto q = static_cast<std::int32_t>(right_span.first) + 1;
       q <= std::min<std::int64_t>(right_span.end, rights - 1); ++q) {
    in_order = in_order && right(q - 1) <= right(q);
  }
  const share_span span = share_of(lefts, job.shares, share);
  const auto first = static_cast<std::int32_t>(span.first);
  const auto end = static_cast<std::int32_t>(span.end);
  std::int32_t found = 0;
  std::int32_t r = first < end ? walk_stop(rights, target(first), right) : 0;
  std::int32_t nearest_k = -1; // the lefts' walk, started at the first right it meets
  std::int64_t previous = 0;
  for (std::int32_t k = first; k < end; ++k) {
    const std::int64_t wanted = target(k);
    in_order = in_order && (k == first || previous <= wanted);
    previous = wanted;
    while (r + 1 < rights && right(r + 1) <= wanted) {
      ++r;
    }
    const bool next_right =
        r + 1 < rights && distance(right(r + 1), wanted) < distance(right(r), wanted);
    const std::int32_t q = next_right ? r + 1 : r;
    const std::int64_t time = right(q);
    if (nearest_k < 0) {
      nearest_k = walk_stop(lefts, time, target);
    }
    while (nearest_k + 1 < lefts && target(nearest_k + 1) <= time) {
      ++nearest_k;
    }
    const bool next_left = nearest_k + 1 < lefts && distance(target(nearest_k + 1), time) <
                                                        distance(target(nearest_k), time);
    if ((next_left ? nearest_k + 1 : nearest_k) != k) {
      continue;
    }
    const std::int64_t left = left_time(times, work, k);
    const std::int64_t difference = minus(left, time);
    if (distance(difference, delta_at(line, left)) > job.window) {
      continue;
    }
    work.fit_x[first + found] = left;
    work.fit_y[first + found] = difference;
    ++found;
  }
  if (first < end && end < lefts) {
    in_order = in_order && previous <= target(end);
  }
  job.found[share] = found;
  job.in_order[share] = in_order;
}

std::int32_t collect_confident_pairs(const side_times& times, const delta_line& line,
                                     std::int64_t window, auto_work& work) {
  collect_job job;
  job.shares = share_count(work.left_present, work.jobs, fewest_lefts_per_share);
  if (job.shares > 1 && work.right_present > 0) {
    job.times = &times;
    job.line = &line;
    job.window = window;
    job.work = &work;
    run_shares(job.shares, collect_share, &job);
    if (std::all_of(job.in_order.begin(), job.in_order.begin() + job.shares,
                    [](bool in_order) { return in_order; })) {
      std::int32_t count = 0;
      for (std::int32_t share = 0; share < job.shares; ++share) {
        const auto from =
            static_cast<std::size_t>(share_of(work.left_present, job.shares, share).first);
        const auto size = static_cast<std::size_t>(job.found[share]);
        std::memmove(work.fit_x + count, work.fit_x + from, size * sizeof *work.fit_x);
        std::memmove(work.fit_y + count, work.fit_y + from, size * sizeof *work.fit_y);
        count += job.found[share];
      }
      return count;
    }
  }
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

// Theil-Sen over pairs half the list apart: as robust as the full estimator for a line that
// barely bends, in linear time.
double robust_slope(const auto_work& work, std::int32_t count, double reach) {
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
  const double median = median_in_place(work.slopes, slope_count);
  // Whole-tick times make most differences alike, so the median slope is often none at all
  // where the clocks drift by less than a tick over half the stretch: the mean of the
  // differences near the median's finds the drift, as the intercept's mean finds its fraction.
  double rise = 0;
  double run = 0;
  for (std::int32_t k = 0; k + half < count; ++k) {
    const std::int64_t dx = minus(work.fit_x[k + half], work.fit_x[k]);
    const double dy = static_cast<double>(minus(work.fit_y[k + half], work.fit_y[k]));
    if (dx > 0 && std::fabs(dy - median * static_cast<double>(dx)) <= reach) {
      rise += dy;
      run += static_cast<double>(dx);
    }
  }
  const double slope = run > 0 ? rise / run : median;
  return std::clamp(slope, -largest_slope, largest_slope);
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

// The line's delta at its origin through the points, for its slope.
double intercept_of(auto_work& work, std::int32_t count, const delta_line& line,
                    std::int64_t window) {
  for (std::int32_t k = 0; k < count; ++k) {
    work.slopes[k] = static_cast<double>(work.fit_y[k]) -
                     line.slope * static_cast<double>(minus(work.fit_x[k], line.origin));
  }
  return central_mean(work.slopes, count, static_cast<double>(window));
}

} // namespace

std::int64_t delta_at(const delta_line& line, std::int64_t left_time) {
  const double drift = line.slope * static_cast<double>(minus(left_time, line.origin));
  return static_cast<std::int64_t>(std::llround(line.delta_at_origin + drift));
}

// Releases on sub-second times, as long as there are enough of them to learn from, else every
// mutual nearest pair.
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

delta_line fit_delta_line(const side_times& times, const delta_line& guess, std::int64_t window,
                          std::int64_t step, auto_work& work, std::int32_t& pairs_used) {
  const std::int32_t count = collect_fit_pairs(times, guess, window, step, work);
  pairs_used = count;
  if (count == 0) {
    return guess;
  }
  return line_through_points(work, count, guess.origin, window);
}

delta_line line_through_points(auto_work& work, std::int32_t count, std::int64_t origin,
                               std::int64_t window) {
  delta_line line;
  line.origin = origin;
  line.slope = robust_slope(work, count, std::max(1.0, static_cast<double>(window) / 4));
  line.delta_at_origin = intercept_of(work, count, line, window);
  // Over a short stretch the slope is mostly the spread of the points: where the drift it
  // claims over the whole stretch stays within three times their median distance from the
  // line, the line is level.
  double spread = 0;
  for (std::int32_t k = 0; k < count; ++k) {
    const double expected =
        line.delta_at_origin + line.slope * static_cast<double>(minus(work.fit_x[k], line.origin));
    work.slopes[k] = std::fabs(static_cast<double>(work.fit_y[k]) - expected);
  }
  spread = median_in_place(work.slopes, count);
  const auto [earliest, latest] = std::minmax_element(work.fit_x, work.fit_x + count);
  const double claimed = std::fabs(line.slope) * static_cast<double>(minus(*latest, *earliest));
  // The drift a median of many slopes claims by chance shrinks with the root of their count.
  const double chance =
      spread * std::min(1.0, chance_spreads / std::sqrt(static_cast<double>(count)));
  if (line.slope != 0 && claimed < level_spreads * chance) {
    line.slope = 0;
    line.delta_at_origin = intercept_of(work, count, line, window);
  }
  return line;
}
