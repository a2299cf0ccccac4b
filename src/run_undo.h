// Undoing the last run (-u): the record of the last run that changed files (src/run_journal.h)
// read and proved as a journal is, every file it names held against its stamp, then its steps
// reversed in reverse order (renames back, set-aside files back from Lone) as the journal of an
// undo, which is finished as an unfinished run is (src/unfinished_run.h): cut anywhere, -u
// again finishes it. A deleted file is named and cannot come back.
//
// In: the folders, the pattern and the record. Out: the report, the folders as before the run
// but for what it deleted, the record removed.
#pragma once

#include "run_state.h"

// With -u, after the option scan: a range, a pairing, -w or -pr beside it is an input error.
void check_undo_arguments(run_state& state);

// The whole undo after the command line. Returns the exit status: 1 when nothing is recorded,
// the record no longer matches the folders, a folder refuses changes or a file the run deleted
// cannot come back; else 0.
int undo_last_run(run_state& state);
