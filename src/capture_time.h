// Capture times: with -e each image's time is the moment its own exif says it was taken, in
// hundredths of a second, read through exiftool for every image of both folders. In: the scanned
// tables (file times, found marks); out: the same tables holding capture times, how many images
// took each source, and, when the tool on PATH is exiftool itself, each image's thirteen
// settings kept for the exif comparison.
#pragma once

#include "run_state.h"

#include <array>
#include <cstdint>

// Where an image's time came from, best first.
enum class capture_source : std::int8_t {
  original_with_fraction, // DateTimeOriginal with SubSecTimeOriginal
  original,               // DateTimeOriginal alone
  created,                // CreateDate
  file_time,              // the file's modification time
};
constexpr std::size_t capture_source_count = 4;

// A time of exif's "YYYY:MM:DD HH:MM:SS" form, read as local time in the run's time zone, in
// hundredths of a second; subseconds are SubSecTimeOriginal's digits ("5" is .5, "130" is .13,
// "-" or empty none). A third decimal is cut off, never rounded. False when the text is no
// such time (also "0000:00:00 00:00:00", which cameras write for no time).
bool read_exif_time(const char* date_time, const char* subseconds, std::int64_t& hundredths);

// One image's -T answer to the time tags (and possibly more columns after them): its time in
// hundredths and where it came from, file_ticks when no exif time is in the answer.
capture_source read_capture_answer(const char* answer, std::int64_t file_ticks,
                                   std::int64_t& ticks);

// With -e, replaces every found image's time by its capture time, and reads the capture times of
// reference images outside the range. A failed query is reported right after it and counted in
// capture_failures; the image keeps its file time. Returns 1 after the start-failure line when
// exiftool cannot be started, else keep_going.
int read_capture_times(run_state& state);

// The thirteen settings kept for an image, or nullptr when none were kept.
const char* kept_settings(const run_state& state, side which, std::int32_t index);

// With -e, one line a side: how many images took each source.
void print_capture_sources(const run_state& state);

// With -e, images of the range that answered without any capture time and so took their file
// time; images whose query failed are not among them.
std::int32_t images_without_capture_time(const run_state& state);

// With -e, images of the range that took a capture time.
std::int32_t images_with_capture_time(const run_state& state);
