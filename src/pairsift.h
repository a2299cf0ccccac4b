// The run driver and the command-line phases of its front.
// In: the command line, the environment, standard input and the two folders; out: the exit
// status, the report on standard error, the pair list on standard output and the changed folders.
#pragma once

#include "run_state.h"

// Front of the run, in the order the driver calls them. Those that return an int return the exit
// status when they end the run, else keep_going.
void build_option_list(run_state& state);
void set_program_name(run_state& state, const char* invoked_as);
int answer_long_option(const run_state& state); // --help or --version as the first argument:
                                                // 0 once printed on standard output, 1 if not
void scan_options(run_state& state);
int show_banner(const run_state& state);                   // 0 after the banner
int show_usage(const run_state& state);                    // 1 after the usage listing
int refuse_settle_without_auto(const run_state& state);    // 1 after its line and the listing
int allocate_tables(run_state& state);                     // 1 when the tables cannot be had
int run_pairsift(run_state& state, int argc, char** argv); // Returns the exit status.
