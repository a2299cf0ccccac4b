// The whole folders as the range (-w): the lowest and the highest number that the file-name
// pattern names in either folder, read once from each folder before the scan. In: the two folders
// and the image-name format; out: range_start, range_end and range_count, and for -f and -l the
// reference pair made of each folder's own first or last image.
#pragma once

#include "run_state.h"

// With -w: reads both folders and sets the range. Returns 1 after its message when a folder
// cannot be read, holds no image of the pattern, or the range would be too large, else keep_going.
int take_range_from_folders(run_state& state);

// With -w: a run that deletes and renames needs -a or a reference, since nobody has looked at
// the range. Returns 1 after its message, else keep_going.
int refuse_rename_without_reference(const run_state& state);

// The number that the format writes as this bare name, or 0 when it writes no number so: names
// with other padding (IMGP00001.PEF for four digits), other text, number 0 or one too large.
std::int32_t pattern_number(const name_format& format, const char* name);
