// Carrying out the plan: the report's lines of every pair and lone image in the plan's order
// and, with opt_rename, the deletes (with opt_aside, moves into the folder's Lone) and renames of
// the images and their companions, each reported the moment before it is done, every step
// journalled first (src/run_journal.h).
// Closing reports: the run summary and the debug listing.
//
// In: state.plan (src/pair_matching.h), state.companions and the scanned times. Out: the report
// on standard error, the changed folders, the failed marks of the plan's entries and
// failed_operations.
#pragma once

#include "run_state.h"

// Returns 1 after its message when the journal cannot be written, before any change; else
// keep_going.
int carry_out_plan(run_state& state);

void print_run_summary(const run_state& state);
void print_debug_listing(const run_state& state);
