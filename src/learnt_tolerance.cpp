// The learnt tolerance: the file times' step and the spread of the confident pairs.
#include "learnt_tolerance.h"

#include "auto_times.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace {

// The tolerance is the tail of the confident pairs' deviations with this margin on top: room for
// a pair a little beyond the pairs seen, and no more, since at 10 frames a second the next frame
// lies only a few hundredths beyond the tail.
constexpr double tail_margin = 1.125;
// Capture times are cut to hundredths on each camera: two pairs of a shot may differ by that much
// twice over whatever the lag, so no tolerance on them is finer.
constexpr std::int64_t finest_capture_tolerance = 2;
constexpr std::int32_t stray_share = 200;
constexpr double fence_distances = 4;

// The largest deviation of the cluster the sorted deviations form from their median up: it ends
// at the first gap wider than the floor and twice the median, the gap between true pairs and a
// pair of neighbouring shots. The gap is measured against the median, not the tail, so that a
// few stray pairs cannot lead it outwards one by one.
// The median distance of the sorted values from their median: the two runs outwards from the
// median, merged until half the values are passed.
double median_distance(const double* sorted, std::int32_t count) {
  const std::int32_t middle = count / 2;
  const double centre = sorted[middle];
  std::int32_t below = middle - 1;
  std::int32_t above = middle + 1;
  double reached = 0;
  for (std::int32_t taken = 1; taken <= count / 2; ++taken) {
    const double down = below >= 0 ? centre - sorted[below] : -1;
    const double up = above < count ? sorted[above] - centre : -1;
    if (up < 0 || (down >= 0 && down <= up)) {
      reached = down;
      --below;
    } else {
      reached = up;
      ++above;
    }
  }
  return reached;
}

double tail_of(const double* sorted, std::int32_t count, double floor, double resolution) {
  const double widest_gap = std::max(floor, 2 * sorted[count / 2]);
  // Beyond this fence a deviation is no longer the spread of the true pairs: a frame of a burst
  // paired with the next one lies a frame apart, outside it even where a few such pairs bridge
  // the gap. Four times the median distance reaches the end of an even spread with room over.
  // Times cut to whole ticks put most deviations on two values either side of the line's
  // fraction, so their median distance says less than a tick: no spread is learnt finer than
  // the times tell it.
  const double spread = std::max(median_distance(sorted, count), resolution);
  const double fence = sorted[count / 2] + fence_distances * spread;
  // One confident pair in two hundred may be a pair of neighbouring shots (each camera missed
  // one of them) that lies within reach of the true ones: the tail ends before them.
  const std::int32_t last = count - count / stray_share;
  // Where each camera cuts its times to a tick, the two cuts alone may put a true pair a tick
  // beyond the floor, whatever the lag; no neighbouring shot lies that close, so no pair within
  // it is a stray.
  const double one_shot = resolution > 0 ? floor + resolution : -1;
  double tail = sorted[count / 2];
  for (std::int32_t k = count / 2 + 1; k < count; ++k) {
    const bool stray = k >= last || sorted[k] > std::max(fence, floor);
    if (sorted[k] - tail > widest_gap || (stray && sorted[k] > one_shot)) {
      break;
    }
    tail = sorted[k];
  }
  return tail;
}

} // namespace

std::int64_t side_time_step(const side_times& times, const auto_work& work, bool left) {
  const std::int64_t largest = 2 * times.ticks_per_second;
  const std::int32_t present = left ? work.left_present : work.right_present;
  const auto time = [&](std::int32_t k) {
    return left ? left_time(times, work, k) : right_time(times, work, k);
  };
  std::int64_t step = 0;
  for (std::int32_t k = 1; k < present && step != 1; ++k) {
    step = std::gcd(step, distance(time(k), time(0)));
  }
  if (step == 0) {
    return std::min(times.ticks_per_second, largest);
  }
  return std::min(step, largest);
}

std::int64_t tolerance_floor(const side_times& times, const auto_work& work) {
  // A side of a few images may share a step by chance (five frames a quarter second apart):
  // its own step counts from a dozen images on.
  constexpr std::int32_t fewest_for_own_step = 12;
  const std::int64_t common = file_time_step(times, work);
  const std::int64_t left =
      work.left_present >= fewest_for_own_step ? side_time_step(times, work, true) : common;
  const std::int64_t right =
      work.right_present >= fewest_for_own_step ? side_time_step(times, work, false) : common;
  const std::int64_t steps = std::max(left, right);
  if (times.ticks_per_second > 1) {
    return std::max(finest_capture_tolerance, std::min(steps, times.ticks_per_second));
  }
  return steps;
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

std::int64_t learn_tolerance(const side_times& times, const delta_line& line, std::int64_t step,
                             std::int64_t floor, std::int64_t window, auto_work& work) {
  const std::int32_t count = collect_fit_pairs(times, line, window, step, work);
  std::int64_t tolerance = floor;
  if (count > 0) {
    // Deviations from the unrounded line, so that whole-second times do not round the spread
    // up to a full second.
    for (std::int32_t k = 0; k < count; ++k) {
      const double expected = static_cast<double>(line.delta_at_origin) +
                              line.slope * static_cast<double>(minus(work.fit_x[k], line.origin));
      work.slopes[k] = std::fabs(static_cast<double>(work.fit_y[k]) - expected);
    }
    std::sort(work.slopes, work.slopes + count);
    // On capture times one tick is a hundredth; on file times the gap rule alone decides.
    const double resolution = times.ticks_per_second > 1 ? 1.0 : 0.0;
    const double tail = tail_of(work.slopes, count, static_cast<double>(floor), resolution);
    tolerance = std::max(floor, static_cast<std::int64_t>(std::llround(tail_margin * tail)));
  }
  return std::min(tolerance, window);
}
