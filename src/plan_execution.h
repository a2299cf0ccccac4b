// Carrying out the plan: the report's lines of every pair and lone image in the plan's order
// and, with opt_rename, the file steps of src/plan_steps.h (lone files set aside rather than
// deleted with opt_aside), every step journalled first (src/run_journal.h), then each carried
// out by carry_out_step (src/file_changes.h), as the finishing of an unfinished run does. A step
// that fails stops the run. Closing reports: the run summary and the debug listing.
//
// In: state.plan (src/pair_matching.h), state.companions and the scanned times. Out: the report
// on standard error, the changed folders and failed_operations.
#pragma once

#include "run_state.h"

// Returns 1 after its message when a folder refuses changes or the journal cannot be written,
// before any change, or when a change failed; else keep_going.
int carry_out_plan(run_state& state);

void print_run_summary(const run_state& state);
void print_debug_listing(const run_state& state);
