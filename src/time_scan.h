// The timestamp scan: the files' modification times read into the range's tables, then each
// side's times checked in the order of their numbers.
//
// In: the range, the folders and the pattern (src/image_catalogue.h). Out: the four time tables
// and found marks of the range, each side's counter wrap (src/counter_wrap.h), and each side's
// order errors said, marked and counted.
#pragma once

#include "run_state.h"

// Fills the four time tables and the found marks from the files' modification times, on up to
// `jobs` threads, each writing only its own share of the tables.
void read_file_times(run_state& state);

// Reports every time that goes backwards along the numbers of a side, counts order errors in
// serious_errors and marks each at the number of the image that is older than the one before.
void check_time_order(run_state& state);

// A side's order-error marks, one per number of the range.
std::uint8_t* order_error_marks(const run_state& state, side which);

// Takes back the order error marked at number, as where a clock was set back on purpose, so that
// it no longer stops a run that changes files. serious_errors is left as it is. Returns true
// when an error was marked there.
bool excuse_order_error(run_state& state, side which, std::int32_t number);

// Order errors still marked, on both sides.
std::int32_t unexcused_order_errors(const run_state& state);
