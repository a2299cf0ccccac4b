// The checks of the whole plan before its first change. With opt_rename: every name the plan
// writes, images and companions, must be free or freed earlier in the plan, and with opt_aside
// every name it sets aside free in the folder's Lone; and, pairing by time
// without -a, no lone image may have a counterpart within the window, which shows the window
// wider than the time between shots. A report run with -v names the second as the last line of
// its verbose plan and goes on.
//
// In: state.plan and, with opt_rename, state.companions. Returns 1 after its message when the
// plan must not be carried out, else keep_going. The replacement check uses up the companions'
// occupied masks.
#pragma once

#include "run_state.h"

int check_plan(run_state& state);
