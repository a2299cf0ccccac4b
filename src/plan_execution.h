// Carrying out the plan: the report's lines of every pair and lone image in the plan's order
// and, with opt_rename, the file steps of src/plan_steps.h (lone files set aside rather than
// deleted with opt_aside), each reported the moment before it
// is done, every step journalled first (src/run_journal.h). A step that fails stops the run.
// Closing reports: the run summary and the debug listing.
//
// In: state.plan (src/pair_matching.h), state.companions and the scanned times. Out: the report
// on standard error, the changed folders and failed_operations.
#pragma once

#include "plan_steps.h"
#include "run_state.h"

// Returns 1 after its message when a folder refuses changes or the journal cannot be written,
// before any change, or when a change failed; else keep_going.
int carry_out_plan(run_state& state);

// One step by its paths: its Delete, Rename, Set aside or Bring back line, then the change (Lone
// made first for a file set aside); linked: a move cut between its link and its unlink, whose
// old name alone goes. On a failure its line, then the
// line that says the run stops there. Returns false then.
bool carry_out_step(run_state& state, step_kind kind, const char* old_path, const char* new_path,
                    bool linked);

void print_run_summary(const run_state& state);
void print_debug_listing(const run_state& state);
