// A camera's counter that ran past its highest number and began again at the lowest: within the
// range its highest numbers hold the oldest images and its lowest the newest, the middle of the
// number space empty. The backward step between the two runs of numbers is then no clock set
// back, and pairing across it would mix two numberings.
#pragma once

#include "run_state.h"

#include <cstdint>

// Looks for a wrap on one side, from the found marks and scanned times of the range.
counter_wrap find_counter_wrap(const run_state& state, side which);

// The line that says a side's counter wrapped, where the scan's order errors are said.
void report_counter_wrap(const run_state& state, side which, const counter_wrap& wrap);
