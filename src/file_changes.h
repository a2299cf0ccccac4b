// The run's changes on disk, one file at a time: each reported by its Delete, Rename, Set aside
// or Bring back line the moment before it is done, a failure by its own line and counted in
// failed_operations. A move never replaces a file that stands at the new name.
//
// In: a path, or an old and a new path, inside the two folders (or a folder's Lone). Out: the
// file deleted or moved (renameat2 with RENAME_NOREPLACE, else a link and an unlink), true; or
// false after the failure line "NAME: unlink (PATH) failed <REASON>" or "NAME: rename (OLD, NEW)
// failed <REASON>", with the file as it was (but a link-and-unlink move whose unlink fails leaves
// the file under both names, which finish_linked_move mends).
#pragma once

#include "run_state.h"

// How a move is said: a rename within the folder, a lone file set aside into the folder's
// Lone, or one brought back from it.
enum class move_line : std::uint8_t { rename, set_aside, bring_back };

struct file_move {
  const char* old_path = nullptr;
  const char* new_path = nullptr;
  move_line line = move_line::rename;
  const char* lone_folder = nullptr; // set_aside and bring_back: the folder's Lone
};

// All return false after the failure line.
bool delete_reported(run_state& state, const char* path);
bool rename_reported(run_state& state, const char* old_path, const char* new_path);
bool move_reported(run_state& state, const file_move& move);

// The second half of a link-and-unlink move that was cut between the two: the old name goes.
bool finish_linked_move(run_state& state, const file_move& move);
