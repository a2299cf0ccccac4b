// Setting lone files aside (-x): under -r a lone image and its companions move into the folder
// Lone inside their own folder, made when first needed, instead of being deleted; an undo brings
// them back. The scan never looks into Lone: no name the pattern makes is "Lone".
//
// In: the plan's steps (src/plan_steps.h) and opt_aside. Out: the checks' lines; after an undo,
// an emptied Lone removed. The Lone is made by the step that first sets a file aside in it
// (src/file_changes.h), its name by src/image_catalogue.h.
#pragma once

#include "run_state.h"

// With opt_rename and opt_aside, before the first change: each Lone the plan sets files aside
// in is absent or a folder of its own (not a link), and every name the plan sets aside is free
// in it. Returns 1 after its message, else keep_going.
int check_lone_names(const run_state& state);

// After an undo brought files back: the side's Lone removed when nothing is left in it.
void remove_empty_lone_folder(run_state& state, side which);
