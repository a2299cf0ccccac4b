// Companion files: the files beside an image that belong to its shot, such as its JPEG
// (IMGP0005.JPG) and the sidecars raw developers write (IMGP0005.PEF.xmp, IMGP0005.xmp,
// IMGP0005.PEF.pp3). A companion is named as the image's base and a suffix beginning with ".",
// where the base is the image's name without its last extension when the pattern's part after
// the number holds a ".", else the whole name; an image of the pattern is never a companion.
//
// In: both folders, read once each, and the range. Out: state.companions, per number and side
// a mask of the kinds found, and the names they stand under.
#pragma once

#include "run_state.h"

// With opt_rename known before the scan: the work space, allocated once, and both folders read
// on two threads while the scan runs; joined by finish_companion_read right after it. Returns 1
// after its message when the work space cannot be had, else keep_going.
int start_companion_read(run_state& state);
void finish_companion_read(run_state& state);

// With opt_rename: the folders read now if they were not read with the scan, and their failure
// reported. Returns 1 after its message when a folder could not be read or holds more kinds
// than a mask has bits, else keep_going.
int look_up_companions(run_state& state);

const companion_side& companions_of(const run_state& state, side which);

// Whether a name alone (no folder) is one the pattern or the companion rules make in a folder:
// an image of any number or a companion of one, with no '/' and at most 255 bytes. When it is,
// its suffix after the number is set, the image's own or the companion's whole one.
bool is_shoot_name(const name_format& format, const char* name, const char*& after_number);

// The name of one companion kind of a number: inside folder when one is given, else alone.
void companion_name(const run_state& state, side which, const char* folder, std::int32_t number,
                    std::int32_t kind, char (&out)[companion_path_capacity]);
