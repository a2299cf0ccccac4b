// The run driver and the command-line phases of its front.
#pragma once

#include "run_state.h"

// Front of the run, in the order the driver calls them.
void build_option_list(run_state& state);
void set_program_name(run_state& state, const char* invoked_as);
void scan_options(run_state& state);
// Each returns the exit status when it ends the run, else keep_going.
int show_banner(const run_state& state); // 0 after the banner
int show_usage(const run_state& state);  // 1 after the usage listing
int allocate_tables(run_state& state);   // 1 when the tables cannot be had
int read_jobs(run_state& state);         // 1 when PAIRSIFT_JOBS is not a whole number, 1 or more
int run_pairsift(run_state& state, int argc, char** argv); // Returns the exit status.
