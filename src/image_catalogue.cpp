// Image catalogue: image names, time texts and the pair-time sentence.
#include "image_catalogue.h"

#include "messages.h"
#include "time_math.h"

#include <sys/stat.h>

#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

std::size_t digit_count(std::int64_t number) {
  std::size_t digits = 1;
  for (; number >= 10; number /= 10) {
    ++digits;
  }
  return digits;
}

// Length of a name of number with folder_length characters of folder and slash before it.
std::size_t name_length(const name_format& format, std::size_t folder_length, std::int32_t number) {
  if (format.prefix == nullptr) {
    return 0;
  }
  std::size_t digits = digit_count(number);
  std::size_t width = static_cast<std::size_t>(format.width);
  return folder_length + format.prefix_length + (digits > width ? digits : width) +
         std::strlen(format.suffix);
}

std::size_t write_name(const name_format& format, const char* folder, std::int32_t number,
                       char (&out)[path_capacity]) {
  out[0] = '\0';
  if (format.prefix == nullptr) {
    return 0;
  }
  std::size_t folder_length = folder == nullptr ? 0 : std::strlen(folder) + 1;
  std::size_t length = name_length(format, folder_length, number);
  // Every name is checked against the capacity before the scan; cutting here only guards a
  // caller that skipped that check.
  if (folder == nullptr) {
    std::snprintf(out, sizeof out, "%.*s%0*d%s", static_cast<int>(format.prefix_length),
                  format.prefix, format.width, number, format.suffix);
  } else {
    std::snprintf(out, sizeof out, "%s/%.*s%0*d%s", folder, static_cast<int>(format.prefix_length),
                  format.prefix, format.width, number, format.suffix);
  }
  return length;
}

// Local calendar time of seconds, or false when it cannot be converted.
bool to_local_time(std::int64_t seconds, std::tm& local) {
  const auto as_time = static_cast<std::time_t>(seconds);
  return localtime_r(&as_time, &local) != nullptr;
}

// Whole seconds of a time in ticks, rounded down, and the ticks left over.
struct split_time {
  std::int64_t seconds;
  std::int64_t fraction;
};

split_time split_ticks(std::int64_t ticks, std::int64_t ticks_per_second) {
  std::int64_t seconds = ticks / ticks_per_second;
  std::int64_t fraction = ticks % ticks_per_second;
  if (fraction < 0) {
    --seconds;
    fraction += ticks_per_second;
  }
  return {seconds, fraction};
}

// Appends ".hh" to a time text when times carry hundredths.
void append_fraction(const run_state& state, std::int64_t fraction,
                     char (&out)[time_text_capacity]) {
  if (state.ticks_per_second == 1) {
    return;
  }
  const std::size_t length = std::strlen(out);
  std::snprintf(out + length, sizeof out - length, ".%02" PRId64, fraction);
}

enum class date_style { matching, sentence };

// Local time in one of the two styles the lines use, with hundredths when times carry them; a
// time that cannot be shown as a date is shown as its seconds.
void format_local_time(const run_state& state, std::int64_t ticks, date_style style,
                       char (&out)[time_text_capacity]) {
  const split_time time = split_ticks(ticks, state.ticks_per_second);
  std::tm local{};
  std::size_t written = 0;
  if (to_local_time(time.seconds, local)) {
    written = style == date_style::matching
                  ? std::strftime(out, sizeof out, "%a %d-%m-%Y %T", &local)
                  : std::strftime(out, sizeof out, "%a %Y-%m-%d %T", &local);
  }
  if (written == 0) {
    duration_text seconds;
    format_duration(state, ticks, seconds);
    std::snprintf(out, sizeof out, "%s", seconds.text);
    return;
  }
  append_fraction(state, time.fraction, out);
}

void report_longest_path(const run_state& state, const char* folder, std::int32_t number) {
  const name_format& format = state.opt_format;
  say(state, "Image path too long: %s/%.*s%0*d%s\n", folder, static_cast<int>(format.prefix_length),
      format.prefix, format.width, number, format.suffix);
}

bool path_fits(const run_state& state, const char* folder, std::int32_t number) {
  return name_length(state.opt_format, std::strlen(folder) + 1, number) < path_capacity;
}

} // namespace

void create_sprintf_format(name_format& format, const char* pattern) {
  format = name_format{};
  const char* first_hash = std::strchr(pattern, '#');
  if (first_hash == nullptr) {
    return;
  }
  const char* after_run = first_hash;
  while (*after_run == '#') {
    ++after_run;
  }
  format.prefix = pattern;
  format.prefix_length = static_cast<std::size_t>(first_hash - pattern);
  const std::ptrdiff_t width = after_run - first_hash;
  // No argument comes near this bound; it only keeps the conversion defined.
  format.width = width > INT_MAX ? INT_MAX : static_cast<int>(width);
  format.suffix = after_run;
}

std::size_t image_path(const run_state& state, const char* folder, std::int32_t number,
                       char (&out)[path_capacity]) {
  return write_name(state.opt_format, folder, number, out);
}

std::size_t bare_name(const run_state& state, std::int32_t number, char (&out)[path_capacity]) {
  return write_name(state.opt_format, nullptr, number, out);
}

const char* side_folder(const run_state& state, side which) {
  return which == side::left ? state.opt_left : state.opt_right;
}

void lone_folder_of(const run_state& state, side which, char (&out)[companion_path_capacity]) {
  std::snprintf(out, sizeof out, "%s/%s", side_folder(state, which), lone_folder_name);
}

void lone_path_of(const run_state& state, side which, const char* name,
                  char (&out)[companion_path_capacity]) {
  std::snprintf(out, sizeof out, "%s/%s/%s", side_folder(state, which), lone_folder_name, name);
}

void format_match_time(const run_state& state, std::int64_t ticks,
                       char (&out)[time_text_capacity]) {
  format_local_time(state, ticks, date_style::matching, out);
}

void format_duration(const run_state& state, std::int64_t ticks, duration_text& out) {
  if (state.ticks_per_second == 1) {
    std::snprintf(out.text, sizeof out.text, "%" PRId64, ticks);
    return;
  }
  // The sign is written apart, so that -0.50 keeps it and the lowest value cannot overflow.
  const bool negative = ticks < 0;
  const auto magnitude =
      negative ? static_cast<std::uint64_t>(-(ticks + 1)) + 1 : static_cast<std::uint64_t>(ticks);
  const auto per_second = static_cast<std::uint64_t>(state.ticks_per_second);
  const auto hundredths = static_cast<unsigned>(magnitude % per_second % 100);
  std::snprintf(out.text, sizeof out.text, "%s%" PRIu64 ".%02u", negative ? "-" : "",
                magnitude / per_second, hundredths);
}

void format_delta_t(const run_state& state, char (&out)[name_capacity], std::int32_t first_number,
                    std::int32_t second_number, std::int64_t first_time, std::int64_t second_time,
                    std::int32_t mode) {
  const char* first_folder = mode == 2 ? state.opt_right : state.opt_left;
  const char* second_folder = mode == 1 ? state.opt_left : state.opt_right;
  char first_path[path_capacity];
  char second_path[path_capacity];
  image_path(state, first_folder, first_number, first_path);
  image_path(state, second_folder, second_number, second_path);
  char first_text[time_text_capacity];
  char second_text[time_text_capacity];
  format_local_time(state, first_time, date_style::sentence, first_text);
  format_local_time(state, second_time, date_style::sentence, second_text);
  duration_text difference;
  if (first_time > second_time) {
    format_duration(state, saturating_difference(first_time, second_time), difference);
    std::snprintf(out, sizeof out, "Image %s (%s) is Newer than Image %s (%s) by %s seconds",
                  first_path, first_text, second_path, second_text, difference.text);
  } else if (first_time < second_time) {
    format_duration(state, saturating_difference(second_time, first_time), difference);
    std::snprintf(out, sizeof out, "Image %s (%s) is Older than Image %s (%s) by %s seconds",
                  first_path, first_text, second_path, second_text, difference.text);
  } else {
    std::snprintf(out, sizeof out, "Image %s (%s) and Image %s (%s) have Matching Creation Times",
                  first_path, first_text, second_path, second_text);
  }
}

// cppcheck-suppress constParameter ; ticks is the result, written on success
bool read_modification_time(const run_state& state, const char* path, std::int64_t& ticks) {
  struct stat status {};
  if (stat(path, &status) != 0) {
    return false;
  }
  const wide_time nanoseconds_per_tick = 1000000000 / state.ticks_per_second;
  ticks = clamp_to_time(wide_time{status.st_mtim.tv_sec} * state.ticks_per_second +
                        status.st_mtim.tv_nsec / nanoseconds_per_tick);
  return true;
}

int check_path_lengths(const run_state& state) {
  const std::int32_t left_number =
      state.pair_left > state.range_end ? state.pair_left : state.range_end;
  const std::int32_t right_number =
      state.pair_right > state.range_end ? state.pair_right : state.range_end;
  if (!path_fits(state, state.opt_left, left_number)) {
    report_longest_path(state, state.opt_left, left_number);
    return 1;
  }
  if (!path_fits(state, state.opt_right, right_number)) {
    report_longest_path(state, state.opt_right, right_number);
    return 1;
  }
  return keep_going;
}
