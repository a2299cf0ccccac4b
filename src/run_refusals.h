// The refusals of a run that would change files: after the run confirmation has settled
// opt_rename, and before the walk says anything of the images, every doubt about the times or
// the pairs that applies is said on a line of its own, in a fixed order, and the run then ends
// changing nothing.
//
// In: the scan's order-error marks and the error gate's answer, the capture-time counts of -e,
// the scanned tables, the reference check's verdict, -a's ambiguous stretches and the
// counters that wrapped.
#pragma once

#include "run_state.h"

// With opt_rename set: prints the line of each refusal that applies, in this order: order
// errors, capture times not read, mixed clocks, a time of 0, a contradicted reference or
// clocks, ambiguous stretches, a wrapped counter. Returns 1 when any applied, else keep_going.
int refuse_doubtful_changes(run_state& state);
