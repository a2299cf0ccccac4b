// Folder guard: refuses folders a run cannot trust and keeps two changing runs apart.
// In: the two folder names; out: the refusal's line and status 1, or with -r and -pr the two
// locks (state.folder_locks), held to the end of the run.
#pragma once

#include "run_state.h"

// Each folder must exist, be a folder this user can read and search, and the two must differ.
// Returns 1 after its message, else keep_going.
int check_folders(const run_state& state);

// With -r, -pr or -u, an exclusive lock on both folders (left, then right) held to the end of the
// run. Returns 1 after its message when another run holds one or a lock cannot be taken.
int lock_folders(run_state& state);

// Before a run's first change: the left folder (which holds the journal) and, when the right
// one changes too, the right take changes (write and search for this user, the file system not
// read-only), asked without making a file. Returns 1 after its message, else keep_going.
int check_sides_take_changes(const run_state& state, bool right_changes);
