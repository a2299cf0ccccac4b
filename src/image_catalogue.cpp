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

// Zero and every other number below 10 count as one digit; 12345 is divided four times and gives
// 5.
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
  // The width is a minimum, as in the %0*d of write_name: with width 4, number 42 takes four
  // characters and 12345 takes five. The terminating null is not counted. This sum and the formats
  // in write_name must change together, or the length check no longer matches the names written.
  return folder_length + format.prefix_length + (digits > width ? digits : width) +
         std::strlen(format.suffix);
}

std::size_t write_name(const name_format& format, const char* folder, std::int32_t number,
                       char (&out)[path_capacity]) {
  // Emptied first, so that an empty format leaves an empty string and not whatever the buffer
  // held.
  out[0] = '\0';
  if (format.prefix == nullptr) {
    return 0;
  }
  std::size_t folder_length = folder == nullptr ? 0 : std::strlen(folder) + 1;
  std::size_t length = name_length(format, folder_length, number);
  // Every name is checked against the capacity before the scan; cutting here only guards a
  // caller that skipped that check.
  if (folder == nullptr) {
    // The prefix points into the whole pattern and does not end at the first '#', so the precision
    // has to stop it there. With IMG_####.JPG, number 42 becomes IMG_0042.JPG.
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

// Division in C++ rounds towards zero, which would put times before the epoch in the wrong second.
// At 100 ticks a second, -150 first gives -1 and -50, then is corrected to -2 and 50. The fraction
// thus always lies from 0 up to one tick below a second, as append_fraction needs.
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

// The matching style puts the day before the month and year, the sentence style the year first.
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
  // Zero means that the time has no local date or that its text did not fit; strftime leaves the
  // buffer undefined in the second case, so it is written anew. format_duration already adds the
  // hundredths, hence the return before append_fraction.
  if (written == 0) {
    duration_text seconds;
    format_duration(state, ticks, seconds);
    std::snprintf(out, sizeof out, "%s", seconds.text);
    return;
  }
  append_fraction(state, time.fraction, out);
}

void put(line_writer& line, const char* text, std::size_t length) {
  std::memcpy(line.at, text, length);
  line.at += length;
}

void put_two_digits(line_writer& line, unsigned value) {
  line.at[0] = static_cast<char>('0' + value / 10 % 10);
  line.at[1] = static_cast<char>('0' + value % 10);
  line.at += 2;
}

// The decimal digits of the largest 64-bit value.
constexpr std::size_t most_digits = 20;

// Decimal digits of a value, the lowest last, at the end of the buffer; returns the first.
char* decimal_digits(std::uint64_t value, char (&digits)[most_digits]) {
  char* first = digits + sizeof digits;
  do {
    *--first = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  return first;
}

void report_longest_path(const run_state& state, const char* folder, std::int32_t number) {
  const name_format& format = state.opt_format;
  say(state, "Image path too long: %s/%.*s%0*d%s\n", folder, static_cast<int>(format.prefix_length),
      format.prefix, format.width, number, format.suffix);
}

// The comparison is strict because the length leaves out the terminating null, which needs a place
// too.
bool path_fits(const run_state& state, const char* folder, std::int32_t number) {
  return name_length(state.opt_format, std::strlen(folder) + 1, number) < path_capacity;
}

} // namespace

// Prefix and suffix point into the pattern and nothing is copied, so the pattern must outlive the
// format. IMG_####.JPG gives prefix length 4, width 4 and suffix .JPG. A later run of '#' belongs
// to the suffix and is written as it stands.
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
  // Adding 1 before the negation and again after it keeps the lowest 64-bit value in range, whose
  // plain negation would overflow. At 100 ticks a second, -1234 becomes magnitude 1234 and is
  // written as -12.34.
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
  // Mode 2 alone moves the first image to the right folder, and mode 1 alone moves the second to
  // the left; any other mode therefore compares across the sides.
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
  // The later time comes first in each subtraction, so the difference is never negative and only
  // the words Newer and Older carry the direction.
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
  // ticks is written only on success, so the 0 that read_one_side sets beforehand stands for an
  // unreadable file.
  if (stat(path, &status) != 0) {
    return false;
  }
  // At 100 ticks a second a tick is 10000000 nanoseconds, so 256000000 of them count as 25 and the
  // rest is cut off. The sum is formed in wide_time, and clamp_to_time brings it into the range of
  // ticks afterwards. Nanoseconds count upwards before the epoch too: second -1 with 750000000
  // gives -100 + 75 = -25, which split_ticks turns back into -1 and 75.
  const wide_time nanoseconds_per_tick = 1000000000 / state.ticks_per_second;
  ticks = clamp_to_time(wide_time{status.st_mtim.tv_sec} * state.ticks_per_second +
                        status.st_mtim.tv_nsec / nanoseconds_per_tick);
  return true;
}

// A name never gets shorter as its number grows, so checking the highest number of a side covers
// all lower ones. The reference pair may lie beyond the range: with width 4 and a range ending at
// 9999, a pair number of 10000 makes the path one character longer.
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

void put_text(line_writer& line, const char* text) {
  put(line, text, std::strlen(text));
}

// The fields of the matching time text, where they give the text exactly: a four-digit year
// and every field in its range; other times keep written 0.
void read_local_clock_time(const run_state& state, std::int64_t ticks, local_clock_time& out) {
  out = local_clock_time{};
  const split_time time = split_ticks(ticks, state.ticks_per_second);
  const std::int64_t fraction = time.fraction;
  std::tm local{};
  if (!to_local_time(time.seconds, local)) {
    return;
  }
  // std::tm counts years from 1900 and months from 0; a second of 60 is a leap second.
  constexpr int tm_year_base = 1900;
  constexpr int first_year = 1000 - tm_year_base;
  constexpr int last_year = 9999 - tm_year_base;
  constexpr int last_month = 11;
  constexpr int last_day = 31;
  constexpr int last_weekday = 6;
  constexpr int last_hour = 23;
  constexpr int last_minute = 59;
  constexpr int last_second = 60;
  constexpr int largest_fraction = 99;
  if (local.tm_year < first_year || local.tm_year > last_year || local.tm_mon < 0 ||
      local.tm_mon > last_month || local.tm_mday < 1 || local.tm_mday > last_day ||
      local.tm_wday < 0 || local.tm_wday > last_weekday || local.tm_hour < 0 ||
      local.tm_hour > last_hour || local.tm_min < 0 || local.tm_min > last_minute ||
      local.tm_sec < 0 || local.tm_sec > last_second || fraction > largest_fraction) {
    return;
  }
  out.year = local.tm_year + tm_year_base;
  out.month = static_cast<std::uint8_t>(local.tm_mon + 1);
  out.day = static_cast<std::uint8_t>(local.tm_mday);
  out.weekday = static_cast<std::uint8_t>(local.tm_wday);
  out.hour = static_cast<std::uint8_t>(local.tm_hour);
  out.minute = static_cast<std::uint8_t>(local.tm_min);
  out.second = static_cast<std::uint8_t>(local.tm_sec);
  out.written = 1;
}

// format_match_time's text, from the fields read before, or by format_match_time itself.
void put_match_time(line_writer& line, const run_state& state, std::int64_t ticks,
                    const local_clock_time& local) {
  if (local.written == 0) {
    char text[time_text_capacity];
    format_match_time(state, ticks, text);
    put_text(line, text);
    return;
  }
  static constexpr char weekdays[7][4] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  put(line, weekdays[local.weekday], 3);
  *line.at++ = ' ';
  put_two_digits(line, local.day);
  *line.at++ = '-';
  put_two_digits(line, local.month);
  *line.at++ = '-';
  // The four digits of the year, two at a time.
  constexpr unsigned hundred = 100;
  const auto year = static_cast<unsigned>(local.year);
  put_two_digits(line, year / hundred);
  put_two_digits(line, year % hundred);
  *line.at++ = ' ';
  put_two_digits(line, local.hour);
  *line.at++ = ':';
  put_two_digits(line, local.minute);
  *line.at++ = ':';
  put_two_digits(line, local.second);
  if (state.ticks_per_second != 1) {
    *line.at++ = '.';
    put_two_digits(line,
                   static_cast<unsigned>(split_ticks(ticks, state.ticks_per_second).fraction));
  }
}

// image_path's name: folder, slash, prefix, the number zero-padded to the width, suffix; a
// name too long for it, or a number below 0, is left to image_path itself.
void put_path(line_writer& line, const run_state& state, side which, std::int32_t number) {
  const name_format& format = state.opt_format;
  if (format.prefix == nullptr) {
    return;
  }
  const char* folder = side_folder(state, which);
  const std::size_t folder_length = std::strlen(folder);
  const std::size_t suffix_length = std::strlen(format.suffix);
  char digits[most_digits];
  const char* first_digit = decimal_digits(static_cast<std::uint64_t>(number), digits);
  const auto digit_count = static_cast<std::size_t>(digits + sizeof digits - first_digit);
  const auto width = static_cast<std::size_t>(format.width);
  const std::size_t zeros = width > digit_count ? width - digit_count : 0;
  const std::size_t length =
      folder_length + 1 + format.prefix_length + zeros + digit_count + suffix_length;
  if (number < 0 || length >= path_capacity) {
    char path[path_capacity];
    const std::size_t full = image_path(state, folder, number, path);
    put(line, path, std::min(full, path_capacity - 1));
    return;
  }
  put(line, folder, folder_length);
  *line.at++ = '/';
  put(line, format.prefix, format.prefix_length);
  std::memset(line.at, '0', zeros);
  line.at += zeros;
  put(line, first_digit, digit_count);
  put(line, format.suffix, suffix_length);
}

// format_duration's text; whole seconds written here, hundredths by format_duration.
void put_duration(line_writer& line, const run_state& state, std::int64_t ticks) {
  if (state.ticks_per_second != 1) {
    duration_text text;
    format_duration(state, ticks, text);
    put_text(line, text.text);
    return;
  }
  if (ticks < 0) {
    *line.at++ = '-';
  }
  // The magnitude, taken without overflow for the lowest value.
  const std::uint64_t magnitude =
      ticks < 0 ? static_cast<std::uint64_t>(-(ticks + 1)) + 1 : static_cast<std::uint64_t>(ticks);
  char digits[most_digits];
  const char* first_digit = decimal_digits(magnitude, digits);
  put(line, first_digit, static_cast<std::size_t>(digits + sizeof digits - first_digit));
}
