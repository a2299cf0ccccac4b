// The tolerance the matching allows, learnt from the times: the file times' step, and the
// spread of the confident pairs around the delta line.
// In: the two sides' times, their present images and a delta line; out: steps and tolerances in
// ticks.
#pragma once

#include "auto_work.h"
#include "delta_line.h"

#include <cstdint>

// Greatest common step of all times, at most two seconds: 2 s on FAT cards, 1 s for whole
// seconds. Ticks; one second when no two times differ.
std::int64_t file_time_step(const side_times& times, const auto_work& work);

// One side's own step, as file_time_step finds it over that side's times alone: a FAT card's 2 s
// beside an exFAT card's whole seconds.
std::int64_t side_time_step(const side_times& times, const auto_work& work, bool left);

// The least tolerance the times allow: each side's own step, and on capture times (finer than a
// second) two hundredths at least.
std::int64_t tolerance_floor(const side_times& times, const auto_work& work);

// The whole spread of the confident pairs' deviations around the line (the cluster they form
// from their median up, without the pairs of neighbouring shots beyond it) with an eighth on
// top; never below `floor`, never above the window.
std::int64_t learn_tolerance(const side_times& times, const delta_line& line, std::int64_t step,
                             std::int64_t floor, std::int64_t window, auto_work& work);
