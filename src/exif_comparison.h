// Exif comparison: thirteen exposure settings of each pair, read through exiftool.
#pragma once

#include "run_state.h"

constexpr std::size_t exif_line_capacity = 4096;  // one output line of the tool
constexpr std::size_t difference_capacity = 4096; // one difference text
constexpr std::size_t piece_capacity = 1024;      // one "label: value" piece

// Sets exiftool_timeout from PAIRSIFT_EXIFTOOL_TIMEOUT when it is set. Returns 1 after the
// refusal of a value that is not a whole number of seconds, 1 or more, else keep_going.
int read_exiftool_timeout(run_state& state);

// Runs exiftool -T with the thirteen tags on one image and keeps the first line it prints,
// trimmed. Empty when the tool printed nothing or could not be started (reported). When the
// exiftool on PATH is exiftool itself, one process started at the first query answers every
// query through -stay_open; otherwise each query starts its own process.
void exif_query(run_state& state, const char* image_path, side which,
                char (&exif_line)[exif_line_capacity]);

// Builds the two difference texts of a pair from its two exif lines.
void build_differences(const char* left_line, const char* right_line,
                       char (&left_differences)[difference_capacity],
                       char (&right_differences)[difference_capacity]);

// Ends the exiftool kept open by exif_query, if any, and waits for it.
void end_exif_session(run_state& state);

// Checks every remaining pair against the threshold and reports the settings that differ,
// then ends the exif session.
void compare_exif(run_state& state);
