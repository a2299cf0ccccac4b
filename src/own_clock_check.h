// The last check of a plain run's plan before its first change: the pairing the images' own
// clocks give (the automatic pairing, with the run's window and its reference as a hint) must
// not hold a pair of which the plan deletes an image. A clock that drifts out of the window, a
// clock set or reset mid-shoot, or a wrong reference makes the plain walk call true pairs lone;
// the automatic pairing follows them.
//
// In: state.plan, the scanned tables, the reference and the threshold. Only runs that delete
// and rename without -a and -n are checked. Returns 1 after its message when the plan must not
// be carried out, else keep_going. Uses the automatic pairing's work space; the run's own
// pairing (line_active) is left as it was.
#pragma once

#include "run_state.h"

int check_plan_against_own_clocks(run_state& state);
