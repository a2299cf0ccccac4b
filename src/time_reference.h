// Time reference and run confirmation: threshold, expected delta, the plan and the menus.
//
// In: the command line's -t, -e, -f, -l and pairing, the scanned time tables and, with -v or
// -pr, the answers typed at the menus. Out: ticks_per_second, threshold, expected_delta and
// reference_text; the verbose reference report; and with -pr opt_rename as the action menu
// settled it. Each phase returns an exit status when the run ends there, else keep_going.
#pragma once

#include "run_state.h"

// Ticks of a second for the run's times: hundredths with -e, else whole seconds.
void choose_time_unit(run_state& state);

// threshold from opt_threshold, in ticks: whole seconds, or with -e up to two decimals;
// saturating at 2147483647 seconds. Returns 1 after its
// message when the value is not such a number, else keep_going.
int set_threshold(run_state& state);

// expected_delta and reference_text from -f, -l, the pairing, or none. Returns 1 after its
// message when a reference image cannot be looked up, else keep_going.
int set_reference(run_state& state);

// The examine line, the reference sentence and the Expected Delta line.
void print_reference_report(const run_state& state, char (&first_name)[path_capacity],
                            char (&last_name)[path_capacity]);

// Error gate, reference report and action choice, with -v or -pr.
// Returns an exit status when the run ends here, else keep_going with opt_rename settled.
int confirm_run(run_state& state);
