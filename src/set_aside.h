// Setting lone files aside (-x): under -r a lone image and its companions move into the folder
// Lone inside their own folder, made when first needed, instead of being deleted; an undo brings
// them back. The scan never looks into Lone: no name the pattern makes is "Lone".
//
// In: the plan, the companions and opt_aside. Out: the moved files and their lines.
#pragma once

#include "run_state.h"

inline constexpr const char* lone_folder_name = "Lone";

// "<folder>/Lone", and a name inside it.
void lone_folder_of(const run_state& state, side which, char (&out)[companion_path_capacity]);
void lone_path_of(const run_state& state, side which, const char* name,
                  char (&out)[companion_path_capacity]);

// With opt_rename and opt_aside, before the first change: each Lone the plan sets files aside
// in is absent or a folder of its own (not a link), and every name the plan sets aside is free
// in it. Returns 1 after its message, else keep_going.
int check_lone_names(const run_state& state);

// Lone made in the side's folder unless it is there. Returns false after the failure line.
bool make_lone_folder(run_state& state, side which);

// Moves name from the side's folder into its Lone, with its line. Returns false after the
// failure line.
bool set_aside_reported(run_state& state, side which, const char* name);

// After an undo brought files back: the side's Lone removed when nothing is left in it.
void remove_empty_lone_folder(run_state& state, side which);
