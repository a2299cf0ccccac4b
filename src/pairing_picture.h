// The picture of a pairing (-g file): a standalone SVG of both cameras' shots on one time axis,
// the left camera above and the right one below on the left camera's clock, a line joining each
// pair, lone and ambiguous images in their own colours, and beneath it each pair's deviation
// from the expected delta along the day with the threshold window as a band. Marks that would
// fall on the same pixel are drawn once; the counts in the title and legend are never thinned.
//
// In: the walk's rows (state.pair_records), the threshold and the run's time zone. Out: the file,
// written beside its name and renamed into place, so that it is there whole or not at all. The
// work space (thinning marks, output buffer, the temporary name) is allocated once.
#pragma once

#include "run_state.h"

// With -g: the work space. Returns 1 after its message when it cannot be had, else keep_going.
int allocate_picture(run_state& state);

// With -g: draws the pairing into the file. A failure is reported ("pairsift: file: reason")
// and counted as a failed operation; no partial file is left behind.
void draw_pairing_picture(run_state& state);
