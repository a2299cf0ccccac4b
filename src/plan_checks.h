// The checks of the whole plan before its first change. With opt_rename: every name the plan
// writes, images and companions, must be free or freed earlier in the plan, and with opt_aside
// every name it sets aside free in the folder's Lone; and, pairing by time
// without -a, no lone image may have a counterpart within the window, which shows the window
// wider than the time between shots; last, in a plain run, no image it deletes may be one of a
// pair the images' own clocks give (own_clock_check.h). A report run with -v names the second as
// the last line of its verbose plan and goes on.
//
// In: state.plan and, with opt_rename, state.companions; the replacement check follows the
// names through the plan's steps (src/plan_steps.h) in a copy of the folders' masks of its own.
// Returns 1 after its message when the plan must not be carried out, else keep_going.
#pragma once

#include "run_state.h"

int check_plan(run_state& state);

// With opt_verbose, when the plan moves or deletes companions: the verbose plan's line naming
// how many files travel on each side and their suffixes.
void print_travelling_companions(const run_state& state);
