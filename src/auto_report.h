// The -a lines of the verbose reference report, and the names of the present images that the -a
// report lines give.
//
// In: auto_found and auto_pairs as the automatic pairing left them, the range and the names.
// Out: the Pairing automatically line (one per clock segment where there are several) on
// standard error, and the paths of present images.
#pragma once

#include "run_state.h"

// The -a lines of the verbose reference report; nothing without -a.
void print_automatic_report(const run_state& state);

// The path of the image at a table index of a side.
void path_of(const run_state& state, bool left, std::int32_t index, char (&path)[path_capacity]);

// The present image of a side at an index of the whole list, as a table index.
std::int32_t table_index(const auto_work& work, bool left, std::int32_t present);
