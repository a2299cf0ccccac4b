// Progress of a long phase on a terminal: one line on standard error, updated in place, shown
// only when standard error is a terminal and the phase has run for a while, and erased before
// any report line, so the report reads as without it. In a pipe or a file nothing is written.
// In: the phase's label, how much it has to do and how much is done; out: the line. The line
// goes through the buffered standard error, so it stays in order with the report.
#pragma once

#include "run_state.h"

// A phase begins with `total` steps to do; label such as "Reading capture times" and unit
// such as "images" are texts that live for the run.
void start_progress(run_state& state, const char* label, const char* unit, std::int32_t total);

// `done` steps are done: the line is drawn or updated, no more than a few times a second.
void advance_progress(run_state& state, std::int32_t done);

// Clears the line, if one stands, before a report line is printed.
void erase_progress(run_state& state);
void erase_progress(progress_state& progress);

// The phase is over: clears the line and sends the erasure to the terminal.
void end_progress(run_state& state);
