// The tolerance the matching allows, learnt from the times: the file times' step, and the
// spread of the confident pairs around the delta line.
#pragma once

#include "auto_work.h"
#include "delta_line.h"

#include <cstdint>

// Greatest common step of all times, at most two seconds: 2 s on FAT cards, 1 s for whole
// seconds. Ticks; one second when no two times differ.
std::int64_t file_time_step(const side_times& times, const auto_work& work);

// 2.5 times (on times finer than a second, 4 times) the median absolute deviation of the same
// pairs as the fit around the line, never below the step, never above the window.
std::int64_t learn_tolerance(const side_times& times, const delta_line& line, std::int64_t step,
                             std::int64_t window, auto_work& work);
