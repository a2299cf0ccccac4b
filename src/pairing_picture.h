// The picture of a pairing (-g file): a standalone SVG of both cameras' shots on one time axis,
// the left camera above and the right one below on the left camera's clock, a line joining each
// pair, lone images numbered, ambiguous stretches hatched, and beneath it each pair's
// left-minus-right difference along the day on the expected delta's line, with the tolerance
// used as a band. Nights are drawn narrow. Every mark has a title; beyond a few thousand rows, or
// where marks would overlap, the rows are counted in time bins instead. The title's counts are
// the pair list's rows, kind for kind.
//
// In: the walk's rows (state.pair_records), the threshold or -a's delta line and tolerance, and
// the run's time zone. Out: the file, written beside its name and renamed into place, so that it
// is there whole or not at all. The work space (the rows' times, the bins, output buffer, the
// temporary name) is allocated once.
#pragma once

#include "run_state.h"

// With -g, before the scan: the picture's folder exists and takes a new file, asked without
// making one. Returns 1 after its message ("pairsift: file: reason"), else keep_going.
int check_picture_folder(const run_state& state);

// With -g: the work space. Returns 1 after its message when it cannot be had, else keep_going.
int allocate_picture(run_state& state);

// With -g: draws the pairing into the file. A failure is reported ("pairsift: file: reason")
// and counted as a failed operation; no partial file is left behind.
void draw_pairing_picture(run_state& state);
