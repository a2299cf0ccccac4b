// The report's Matching and Skipping lines, formatted in one place and written from there: the
// Matching line of every pair the run shows and the Skipping line of every lone image. A run
// that changes nothing has them formatted on several threads, a round of the plan at a time,
// each thread into a buffer of its own, and written in the plan's order; a run that changes
// files writes each one by one, the moment before its change. The bytes are the same either way.
//
// In: state.plan (src/pair_matching.h) with each entry's difference, the scanned tables and the
// names. Out: the lines on standard error. The threads' work space is allocated once, before
// the scan.
#pragma once

#include "run_state.h"

// Sized from the range, the jobs and the longest line. Returns 1 after its message when it
// cannot be had, else keep_going.
int allocate_report_space(run_state& state);

// Every line of the plan, without deletes or renames, on the work space's threads.
void write_report_lines(run_state& state);

// The line of one entry, on this thread; nothing for a pair the run does not show (one whose
// numbers agree, without opt_verbose).
void write_report_line(const run_state& state, const plan_entry& entry);
