// Exif comparison: thirteen exposure settings of each pair, read through exiftool.
//
// In: the carried-out plan's pairs and, under -e, the settings kept from the capture-time read.
// Out: on standard error, each pair's settings that differ beyond the threshold (every one with
// -v) and each failed query right after it; failed_operations counts the failures.
#pragma once

#include "run_state.h"

constexpr std::size_t difference_capacity = 4096; // one difference text
constexpr std::size_t piece_capacity = 1024;      // one "label: value" piece

// Builds the two difference texts of a pair from its two exif lines.
void build_differences(const char* left_line, const char* right_line,
                       char (&left_differences)[difference_capacity],
                       char (&right_differences)[difference_capacity]);

// Starts the exiftools for the pairs the walk found, unless they run already.
void start_exif_comparison(run_state& state);

// Checks every remaining pair's difference, as its plan entry keeps it, against the threshold and
// reports the settings that differ (and every query exiftool failed, right after it), then ends the
// exiftool processes.
void compare_exif(run_state& state);
