// The report's lines of a run that changes nothing: the Matching line of every pair it shows
// and the Skipping line of every lone image, formatted on several threads, a round of the plan
// at a time, each thread into a buffer of its own, and written in the plan's order. The bytes
// are those of one thread.
//
// In: state.plan (src/pair_matching.h), the scanned tables, the names and the delta. Out: the
// lines on standard error. The work space is allocated once, before the scan.
#pragma once

#include "run_state.h"

// Sized from the range, the jobs and the longest line. Returns 1 after its message when it
// cannot be had, else keep_going.
int allocate_report_space(run_state& state);

// Every line of the plan, without deletes or renames.
void write_report_lines(run_state& state);
