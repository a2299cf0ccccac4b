// The run's changes on disk, one file at a time: each reported by its Delete or Rename line the
// moment before it is done, a failure by its own line and counted in failed_operations. A
// rename never replaces a file that stands at the new name.
//
// In: a path, or an old and a new path, inside the two folders. Out: the file deleted or renamed
// (renameat2 with RENAME_NOREPLACE, else a link and an unlink), true; or false after the failure
// line "NAME: unlink (PATH) failed <REASON>" or "NAME: rename (OLD, NEW) failed <REASON>", with
// the file as it was (but a link-and-unlink rename whose unlink fails leaves the file under both
// names, which finish_linked_rename mends).
#pragma once

#include "run_state.h"

// Both return false after the failure line.
bool delete_reported(run_state& state, const char* path);
bool rename_reported(run_state& state, const char* old_path, const char* new_path);

// The second half of a link-and-unlink rename that was cut between the two: the old name goes.
bool finish_linked_rename(run_state& state, const char* old_path, const char* new_path);
