// Image catalogue: image names, time texts, the pair-time sentence and the timestamp scan.
//
// In: the file-name pattern and the folders, the range, and the run's ticks per second and time
// zone. Out: image paths and bare names (cut to fit, with their full length), the texts of times
// and durations as the report shows them, and, from the scan, the four time tables and found
// marks of the range with each side's order errors marked and counted.
#pragma once

#include "run_state.h"

// Splits the pattern at its first run of '#'; a pattern without '#' gives an empty format.
void create_sprintf_format(name_format& format, const char* pattern);

// Writes folder "/" prefix number suffix into out (cut to fit). Returns the full length,
// which exceeds the buffer when the name was cut. Empty when the format is empty.
std::size_t image_path(const run_state& state, const char* folder, std::int32_t number,
                       char (&out)[path_capacity]);

// The same without the folder and its slash.
std::size_t bare_name(const run_state& state, std::int32_t number, char (&out)[path_capacity]);

// The folder of a side.
const char* side_folder(const run_state& state, side which);

// Local time of a time in ticks as "%a %d-%m-%Y %T", as the matching lines show it, with
// ".hh" when times carry hundredths.
void format_match_time(const run_state& state, std::int64_t ticks, char (&out)[time_text_capacity]);

// A number of seconds given in ticks: whole seconds, or with two decimals when times carry
// hundredths.
constexpr std::size_t duration_capacity = 48; // a sign, 20 digits, a point and two decimals
struct duration_text {
  char text[duration_capacity];
};
void format_duration(const run_state& state, std::int64_t ticks, duration_text& out);

// One sentence naming two images with their times and which is newer by how much.
// Mode 1: both left, mode 2: both right, any other: first left, second right.
void format_delta_t(const run_state& state, char (&out)[name_capacity], std::int32_t first_number,
                    std::int32_t second_number, std::int64_t first_time, std::int64_t second_time,
                    std::int32_t mode);

// The modification time in ticks, following links. False, with errno set, when the status
// cannot be read, which is not the same as a file dated at the epoch.
bool read_modification_time(const run_state& state, const char* path, std::int64_t& ticks);

// Refuses a run whose longest image path would not fit. Returns 1 after its message, else
// keep_going.
int check_path_lengths(const run_state& state);

// Fills the four time tables and the found marks from the files' modification times, on up to
// `jobs` threads, each writing only its own share of the tables.
void read_file_times(run_state& state);

// Reports every time that goes backwards along the numbers of a side, counts order errors in
// serious_errors and marks each at the number of the image that is older than the one before.
void check_time_order(run_state& state);

// A side's order-error marks, one per number of the range.
std::uint8_t* order_error_marks(const run_state& state, side which);

// Takes back the order error marked at number, as where a clock was set back on purpose, so that
// it no longer stops a run that changes files. serious_errors is left as it is. Returns true
// when an error was marked there.
bool excuse_order_error(run_state& state, side which, std::int32_t number);

// Order errors still marked, on both sides.
std::int32_t unexcused_order_errors(const run_state& state);
