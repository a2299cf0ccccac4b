// The -a phases on the run: the pairs found from the images before the walk, their report, and
// the check that guards a reference in the default mode.
//
// In: the scanned time tables, the reference (expected_delta) and the threshold. Out: under -a,
// auto_pairs.partner with the pairs, auto_found with the delta line, and line_active set; in the
// default mode, reference_contradicted. Each phase returns an exit status to end the run, else
// keep_going.
#pragma once

#include "run_state.h"

// The times as scanned, as the automatic pairing reads them.
side_times scanned_times(const run_state& state);

// Without -a and -n: a given reference that the images clearly contradict is reported, and
// without one, clocks taken to agree that the images contradict; reference_contradicted is set
// for the refusals. Ends with 1 only when its work space cannot be had.
int check_reference_against_images(run_state& state);

// With -a: finds the offset, its drift, the tolerance and the pairs; reports an overruled
// reference, too few images, and ambiguous stretches. Ends with 1 when there are too few images
// and no reference.
int find_pairs_automatically(run_state& state);

// The walk over the pairs found by -a into the plan, as the default walk makes it.
void walk_found_pairs(run_state& state);
