// The run's changes on disk, one file at a time: each reported by its Delete or Rename line the
// moment before it is done, a failure by its own line and counted in failed_operations. A
// rename never replaces a file that stands at the new name.
#pragma once

#include "run_state.h"

// Both return false after the failure line.
bool delete_reported(run_state& state, const char* path);
bool rename_reported(run_state& state, const char* old_path, const char* new_path);

// The second half of a link-and-unlink rename that was cut between the two: the old name goes.
bool finish_linked_rename(run_state& state, const char* old_path, const char* new_path);
