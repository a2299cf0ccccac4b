// The run's changes on disk, one file at a time: each reported by its Delete, Rename, Set aside
// or Bring back line the moment before it is done, a failure by its own line and counted in
// failed_operations. A move never replaces a file that stands at the new name.
//
// In: a step's kind and its old and new path, inside the two folders or a folder's Lone.
// Out: the file deleted or moved (renameat2 with RENAME_NOREPLACE, else a link and an unlink),
// true; or false after the failure line "NAME: unlink (PATH) failed <REASON>", "NAME: rename
// (OLD, NEW) failed <REASON>" or, for a Lone that could not be made, "NAME: mkdir (LONE) failed
// <REASON>", with the file as it was (but a link-and-unlink move whose unlink fails leaves the
// file under both names, which a step marked linked mends). A failed step stops the run.
#pragma once

#include "run_state.h"

// set_aside moves a lone file into its folder's Lone (-x) under its own name; bring_back, an
// undo's step, moves it from there back.
enum class step_kind : std::uint8_t { remove, rename, set_aside, bring_back };

// One step by its paths: its Delete, Rename, Set aside or Bring back line, then the change (Lone
// made first for a file set aside); linked: a move cut between its link and its unlink, whose
// old name alone goes. On a failure its line, then the line that says the run stops there.
// Returns false then.
bool carry_out_step(run_state& state, step_kind kind, const char* old_path, const char* new_path,
                    bool linked);
