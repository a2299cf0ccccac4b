// The run's settings from the environment, read together at one point of the run (after the
// tables are allocated, before the report's work space is sized by the jobs).
//
// In: PAIRSIFT_EXIFTOOL_TIMEOUT and PAIRSIFT_JOBS. Out: exiftool_timeout (left at its default
// when unset) and jobs (the usable cores when unset, at most max_jobs). Returns 1 after the
// refusal of the first value that is not a whole number, 1 or more, else keep_going.
#pragma once

#include "run_state.h"

int read_environment(run_state& state);
