// Carrying out the plan: the report's lines of every pair and lone image in the plan's order
// and, with opt_rename, the deletes and renames, each reported the moment before it is done.
// Closing reports: the run summary and the debug listing.
//
// In: state.plan (src/pair_matching.h) and the scanned times. Out: the report on standard error,
// the changed folders, the failed marks of the plan's entries and failed_operations.
#pragma once

#include "run_state.h"

void carry_out_plan(run_state& state);

void print_run_summary(const run_state& state);
void print_debug_listing(const run_state& state);
