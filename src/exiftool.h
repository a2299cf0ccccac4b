// Talking to exiftool: finding it on PATH, starting it, keeping it open (-stay_open) when it is
// exiftool itself, else one process per image, and the time limits of every query. Up to `jobs`
// kept-open tools share a phase's queries and are asked ahead; their standard error is captured
// and handed on beside each answer, so the output is that of one tool asked one image at a time.
// In: a phase's queries, each a list of tag words and an image; out: for each, in the same
// order, the tool's first line of -T output and what went wrong, for the caller to report. It
// knows nothing of what the answers are used for.
#pragma once

#include "run_state.h"

#include <span>

constexpr std::size_t exif_line_capacity = 4096; // one output line of the tool

// The thirteen exposure settings the exif comparison reads, in the order of its columns.
inline constexpr std::array<const char*, 13> setting_tags = {
    "-ImageWidth",   "-ImageHeight",  "-LensFocalLength", "-FocusRangeIndex", "-ISO",
    "-ExposureTime", "-FNumber",      "-ExposureProgram", "-PictureMode",     "-PictureMode2",
    "-FocusMode",    "-MeteringMode", "-FlashMode"};

constexpr std::size_t max_query_tags = 32;

struct exiftool_query {
  std::span<const char* const> tags; // tag words such as "-ISO", at most max_query_tags, with -T
  char image_path[path_capacity];    // the image as the report names it
  side which;                        // named by the start-failure line
  std::int32_t key;                  // the caller's own mark, handed back with the answer
};

enum class exiftool_failure_kind : std::int8_t {
  none,
  not_started, // value: the error number
  exit_status, // value: the status
  signal,      // value: the signal number
  no_answer,   // value: the seconds waited
  not_ended,   // answered, then still running after its grace
};

struct exiftool_failure {
  exiftool_failure_kind kind = exiftool_failure_kind::none;
  int value = 0;
};

struct exiftool_answer {
  exiftool_query query;
  char line[exif_line_capacity]; // the first line, trimmed; what the tool printed even on failure
  exiftool_failure failure;
};

// A phase's queries in the order it wants their answers. next() writes the query at cursor and
// moves the cursor on; it returns false after the last one.
struct exiftool_feed {
  bool (*next)(const run_state& state, std::int32_t& cursor, exiftool_query& query);
  std::int32_t cursor = 0;
  std::int32_t count = 0;     // queries in all, which sizes the number of tools
  std::int32_t taken = 0;     // queries taken from next()
  std::int32_t delivered = 0; // answers handed back
};

// Starts the tools for a phase of query_count queries, unless they run already: from the main
// thread (a tool dies with the thread that started it), as soon as the phase knows its count,
// so that their start overlaps the work before the first query.
void start_exiftools(run_state& state, std::int32_t query_count);

// Answers the feed's next query. Returns false, with nothing written, when the feed is done.
bool next_exiftool_answer(run_state& state, exiftool_feed& feed, exiftool_answer& answer);

// Prints the answer's failure line, if it has one, and counts it among the failed operations.
void report_exiftool_failure(run_state& state, const exiftool_answer& answer);

// Ends every kept-open tool, killing one that does not leave within a few seconds, so that no
// process outlives the run. The next query starts afresh.
void end_exiftool(run_state& state);
