// The delta line: the expected left-minus-right difference along the range, fitted robustly to
// the pairs of images that are each other's nearest.
//
// In: the two sides' times and their present images (auto_work.h), a first guess of the line, the
// window and the file times' step. Out: the fitted line (struct delta_line in auto_work.h), how
// many pairs it rests on, and the delta it expects at any left time; the fit's points are left in
// work.fit_x and work.fit_y.
#pragma once

#include "auto_times.h"
#include "auto_work.h"

#include <cstdint>

// The delta at a left time, rounded to ticks.
std::int64_t delta_at(const delta_line& line, std::int64_t left_time);

// The right time each present left image expects; never falls as the left times rise.
inline std::int64_t target_of(const side_times& times, const auto_work& work,
                              const delta_line& line, std::int32_t k) {
  const std::int64_t time = left_time(times, work, k);
  return minus(time, delta_at(line, time));
}

// Collects into work.fit_x (left time) and work.fit_y (left minus right) the confident pairs
// around `line` within the window: the images that are each other's nearest, and on times finer
// than the `step` of a second the first image of each release (more than a second after the one
// before), wherever there are a few. Returns how many.
std::int32_t collect_fit_pairs(const side_times& times, const delta_line& line, std::int64_t window,
                               std::int64_t step, auto_work& work);

// The delta line fitted to the mutual nearest pairs within the window around `guess`: a
// Theil-Sen slope, and the mean of the intercepts near their median, which finds the offset's
// fraction of a tick. On times finer than the `step` of a second, the pairs are those of the
// first image of each release (more than a second after the one before), wherever there are a
// few. `pairs_used` gets how many pairs it rests on.
delta_line fit_delta_line(const side_times& times, const delta_line& guess, std::int64_t window,
                          std::int64_t step, auto_work& work, std::int32_t& pairs_used);

// The same line through the first `count` points of work.fit_x and work.fit_y, whatever they
// hold; `window` bounds the intercepts it averages.
delta_line line_through_points(auto_work& work, std::int32_t count, std::int64_t origin,
                               std::int64_t window);
