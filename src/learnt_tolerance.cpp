// The learnt tolerance: the file times' step and the spread of the confident pairs.
#include "learnt_tolerance.h"

#include "auto_times.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace {

// The tolerance is this many times the median absolute deviation of the confident pairs. On
// whole-second times the deviations are mostly rounding; on sub-second capture times they are
// the trigger lag itself, spread evenly up to about twice its median, so the factor leaves room
// for that and for the line's own error.
constexpr double deviation_factor = 2.5;
constexpr double fine_deviation_factor = 4;

} // namespace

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
