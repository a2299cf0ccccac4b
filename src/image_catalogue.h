// Image catalogue: image names, time texts and the pair-time sentence.
//
// In: the file-name pattern and the folders, the range, and the run's ticks per second and time
// zone. Out: image paths and bare names (cut to fit, with their full length), the texts of times
// and durations as the report shows them, the same texts written straight into a report line,
// and a file's modification time in ticks.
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

// "<folder>/Lone", where -x sets a side's lone files aside, and a name inside it. The scan never
// looks into Lone: no name the pattern makes is "Lone".
inline constexpr const char* lone_folder_name = "Lone";
void lone_folder_of(const run_state& state, side which, char (&out)[companion_path_capacity]);
void lone_path_of(const run_state& state, side which, const char* name,
                  char (&out)[companion_path_capacity]);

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

// A line of the report under construction, in a buffer that holds its longest line, and the
// texts above written straight into it, byte for byte as the functions above write them but
// without their formatting; the rare text they leave (a name too long, a number below 0, a
// time the fields do not give) is written by those functions themselves.
struct line_writer {
  char* at;
};
void put_text(line_writer& line, const char* text);
// image_path's name of a number on a side.
void put_path(line_writer& line, const run_state& state, side which, std::int32_t number);
// format_duration's text.
void put_duration(line_writer& line, const run_state& state, std::int64_t ticks);
// The fields of format_match_time's text, where they give it exactly: a four-digit year and
// every field in its range; other times keep written 0.
void read_local_clock_time(const run_state& state, std::int64_t ticks, local_clock_time& out);
// format_match_time's text, from the fields read before, or by format_match_time itself.
void put_match_time(line_writer& line, const run_state& state, std::int64_t ticks,
                    const local_clock_time& local);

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
