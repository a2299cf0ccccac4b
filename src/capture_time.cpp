// Capture times: each image's time from its own exif, in hundredths, read through exiftool.
#include "capture_time.h"

#include "block_carving.h"
#include "exiftool.h"
#include "image_catalogue.h"
#include "messages.h"
#include "progress_line.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

constexpr std::int64_t hundredths_per_second = 100;

// Enough slots for a long day of both cameras; later images are simply asked again.
constexpr std::int32_t most_kept_settings = 65536;

constexpr std::array<const char*, 3> time_tags = {"-DateTimeOriginal", "-SubSecTimeOriginal",
                                                  "-CreateDate"};

// The time tags first, then the thirteen settings, so that one question per image serves both
// the capture time and the exif comparison.
constexpr std::array<const char*, time_tags.size() + setting_tags.size()> combined_tags = [] {
  std::array<const char*, time_tags.size() + setting_tags.size()> tags{};
  std::size_t count = 0;
  for (const char* tag : time_tags) {
    tags[count++] = tag;
  }
  for (const char* tag : setting_tags) {
    tags[count++] = tag;
  }
  return tags;
}();

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Reads exactly count digits.
bool read_number(const char*& text, int count, int& value) {
  value = 0;
  for (int digit = 0; digit < count; ++digit, ++text) {
    if (!is_digit(*text)) {
      return false;
    }
    value = value * 10 + (*text - '0');
  }
  return true;
}

bool read_separator(const char*& text, char separator) {
  if (*text != separator) {
    return false;
  }
  ++text;
  return true;
}

int days_in_month(int year, int month) {
  constexpr std::array<int, 12> days = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  constexpr int leap_february = 29;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? leap_february : days[static_cast<std::size_t>(month - 1)];
}

// "YYYY:MM:DD HH:MM:SS" into a calendar time; what follows it (a fraction, a zone) is left.
bool read_calendar_time(const char*& text, std::tm& calendar) {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  if (!read_number(text, 4, year) || !read_separator(text, ':') || !read_number(text, 2, month) ||
      !read_separator(text, ':') || !read_number(text, 2, day) || !read_separator(text, ' ') ||
      !read_number(text, 2, hour) || !read_separator(text, ':') || !read_number(text, 2, minute) ||
      !read_separator(text, ':') || !read_number(text, 2, second)) {
    return false;
  }
  constexpr int months = 12;
  constexpr int last_hour = 23;
  constexpr int last_minute = 59;
  constexpr int leap_second = 60;
  // mktime would read 30 February as 2 March: a field outside the calendar makes no time. A
  // time the zone skips (the hour summer time leaps over) is a time, and stays one.
  if (year < 1 || month < 1 || month > months || day < 1 || day > days_in_month(year, month) ||
      hour > last_hour || minute > last_minute || second > leap_second) {
    return false;
  }
  constexpr int tm_first_year = 1900;
  calendar = std::tm{};
  calendar.tm_year = year - tm_first_year;
  calendar.tm_mon = month - 1;
  calendar.tm_mday = day;
  calendar.tm_hour = hour;
  calendar.tm_min = minute;
  calendar.tm_sec = second;
  // Exif times carry no zone: the run's time zone decides, summer time included.
  calendar.tm_isdst = -1;
  return true;
}

// The first two digits of a run of subsecond digits as hundredths: "5" is 50, "130" is 13.
std::int64_t read_hundredths(const char* digits) {
  std::int64_t hundredths = 0;
  std::int64_t place = 10;
  for (; place > 0 && is_digit(*digits); ++digits, place /= 10) {
    hundredths += (*digits - '0') * place;
  }
  return hundredths;
}

// One column of a -T answer: from start to the next tab or the end.
constexpr std::size_t column_capacity = 64; // a time text and some room
struct column {
  char text[column_capacity];
};

const char* read_column(const char* answer, column& out) {
  std::size_t length = 0;
  for (; *answer != '\0' && *answer != '\t'; ++answer) {
    if (length + 1 < sizeof out.text) {
      out.text[length++] = *answer;
    }
  }
  out.text[length] = '\0';
  return *answer == '\t' ? answer + 1 : answer;
}

// The columns after the time tags: the thirteen settings, as the comparison reads them.
const char* settings_part(const char* answer) {
  for (std::size_t tag = 0; tag < time_tags.size(); ++tag) {
    answer = std::strchr(answer, '\t');
    if (answer == nullptr) {
      return nullptr;
    }
    ++answer;
  }
  return answer;
}

// The feed's cursor runs over the range, left and right of each number, then over the two
// reference images of a pairing, which may lie outside the range.
struct cursor_place {
  bool in_range;
  side which;
  std::int32_t index;  // in the range
  std::int32_t number; // image number
};

cursor_place place_of(const run_state& state, std::int32_t cursor) {
  const side which = cursor % 2 == 0 ? side::left : side::right;
  const std::int32_t index = cursor / 2;
  if (index < state.range_count) {
    return {true, which, index, state.range_start + index};
  }
  return {false, which, -1, which == side::left ? state.pair_left : state.pair_right};
}

bool outside_range(const run_state& state, std::int32_t number) {
  return number != 0 && (number < state.range_start || number > state.range_end);
}

// A pairing image outside the range is read too, unless -f or -l take the reference instead.
bool wanted(const run_state& state, const cursor_place& place) {
  if (place.in_range) {
    const std::uint8_t* found = place.which == side::left ? state.found_left : state.found_right;
    return found[place.index] != 0;
  }
  return state.opt_first == 0 && state.opt_last == 0 && outside_range(state, place.number);
}

bool next_capture_query(const run_state& state, std::int32_t& cursor, exiftool_query& query) {
  const std::int32_t end = 2 * state.range_count + 2;
  while (cursor < end && !wanted(state, place_of(state, cursor))) {
    ++cursor;
  }
  if (cursor >= end) {
    return false;
  }
  const cursor_place place = place_of(state, cursor);
  // Only a kept-open exiftool is certainly exiftool: a stand-in is asked for the times alone.
  if (state.exif_tool.mode == exif_tool_mode::persistent) {
    query.tags = combined_tags;
  } else {
    query.tags = time_tags;
  }
  query.which = place.which;
  query.key = cursor;
  image_path(state, side_folder(state, place.which), place.number, query.image_path);
  ++cursor;
  return true;
}

std::int32_t capture_query_count(const run_state& state) {
  std::int32_t count = 0;
  for (std::int32_t cursor = 0; cursor < 2 * state.range_count + 2; ++cursor) {
    count += wanted(state, place_of(state, cursor)) ? 1 : 0;
  }
  return count;
}

// Each side's slot per number, then the kept texts.
void carve_kept_settings(kept_settings_store& store, block_carver& carver, std::size_t count) {
  store.slot_left = carver.take<std::int32_t>(count);
  store.slot_right = carver.take<std::int32_t>(count);
  store.texts =
      carver.take<char>(static_cast<std::size_t>(store.capacity) * kept_settings_capacity);
}

bool allocate_kept_settings(run_state& state) {
  kept_settings_store& store = state.kept_settings;
  const auto count = static_cast<std::size_t>(state.range_count);
  store.capacity = std::min(capture_query_count(state), most_kept_settings);
  block_carver measure;
  carve_kept_settings(store, measure, count);
  void* block = allocate_block(state, measure.size(), block_fill::as_found);
  if (block == nullptr) {
    return false;
  }
  store.block.reset(block);
  block_carver carver(block);
  carve_kept_settings(store, carver, count);
  std::fill(store.slot_left, store.slot_left + count, -1);
  std::fill(store.slot_right, store.slot_right + count, -1);
  return true;
}

void keep_settings(run_state& state, side which, std::int32_t index, const char* answer) {
  kept_settings_store& store = state.kept_settings;
  const char* settings = settings_part(answer);
  if (settings == nullptr || store.used >= store.capacity ||
      std::strlen(settings) >= kept_settings_capacity) {
    return;
  }
  char* text = store.texts + static_cast<std::size_t>(store.used) * kept_settings_capacity;
  std::memcpy(text, settings, std::strlen(settings) + 1);
  (which == side::left ? store.slot_left : store.slot_right)[index] = store.used++;
}

void take_range_answer(run_state& state, const cursor_place& place, const exiftool_answer& answer) {
  std::int64_t* live = place.which == side::left ? state.times_left : state.times_right;
  std::int64_t* scanned =
      place.which == side::left ? state.scanned_times_left : state.scanned_times_right;
  const bool answered = answer.failure.kind == exiftool_failure_kind::none;
  std::int64_t ticks = scanned[place.index];
  const capture_source source = answered
                                    ? read_capture_answer(answer.line, scanned[place.index], ticks)
                                    : capture_source::file_time;
  live[place.index] = ticks;
  scanned[place.index] = ticks;
  state.capture_failures_in_range += answered ? 0 : 1;
  ++state.capture_sources[place.which == side::left ? 0 : 1][static_cast<std::size_t>(source)];
  if (answered && answer.query.tags.size() == combined_tags.size()) {
    keep_settings(state, place.which, place.index, answer.line);
  }
}

void take_outside_answer(run_state& state, const cursor_place& place,
                         const exiftool_answer& answer) {
  char path[path_capacity];
  image_path(state, side_folder(state, place.which), place.number, path);
  std::int64_t file_ticks = 0;
  // A reference image that is not there is refused when the reference is set.
  if (!read_modification_time(state, path, file_ticks)) {
    return;
  }
  std::int64_t ticks = file_ticks;
  if (answer.failure.kind == exiftool_failure_kind::none) {
    read_capture_answer(answer.line, file_ticks, ticks);
  }
  (place.which == side::left ? state.outside_reference.left : state.outside_reference.right) =
      ticks;
}

void print_side_sources(const run_state& state, side which) {
  const std::array<std::int32_t, 4>& counts = state.capture_sources[which == side::left ? 0 : 1];
  say(state,
      "%s times: %d from DateTimeOriginal with SubSecTimeOriginal, %d from DateTimeOriginal alone, "
      "%d from CreateDate, %d from the file\n",
      which == side::left ? "Left" : "Right", counts[0], counts[1], counts[2], counts[3]);
}

} // namespace

bool read_exif_time(const char* date_time, const char* subseconds, std::int64_t& hundredths) {
  std::tm calendar{};
  if (!read_calendar_time(date_time, calendar)) {
    return false;
  }
  const std::time_t seconds = std::mktime(&calendar);
  std::int64_t fraction = 0;
  if (is_digit(subseconds[0])) {
    fraction = read_hundredths(subseconds);
  } else if (date_time[0] == '.') {
    // Some writers put the fraction into the time itself.
    fraction = read_hundredths(date_time + 1);
  }
  hundredths = static_cast<std::int64_t>(seconds) * hundredths_per_second + fraction;
  return true;
}

capture_source read_capture_answer(const char* answer, std::int64_t file_ticks,
                                   std::int64_t& ticks) {
  column original;
  column subseconds;
  column created;
  answer = read_column(answer, original);
  answer = read_column(answer, subseconds);
  read_column(answer, created);
  if (read_exif_time(original.text, subseconds.text, ticks)) {
    return is_digit(subseconds.text[0]) ? capture_source::original_with_fraction
                                        : capture_source::original;
  }
  if (read_exif_time(created.text, "", ticks)) {
    return capture_source::created;
  }
  ticks = file_ticks;
  return capture_source::file_time;
}

int read_capture_times(run_state& state) {
  if (state.opt_exif_time == 0) {
    return keep_going;
  }
  const std::int32_t query_count = capture_query_count(state);
  start_exiftools(state, query_count);
  if (!allocate_kept_settings(state)) {
    return 1;
  }
  exiftool_feed feed{next_capture_query, 0, query_count};
  exiftool_answer answer;
  start_progress(state, "Reading capture times", "images", feed.count);
  while (next_exiftool_answer(state, feed, answer)) {
    if (answer.failure.kind == exiftool_failure_kind::not_started) {
      // Without exiftool -e cannot do what was asked.
      report_exiftool_failure(state, answer);
      end_progress(state);
      end_exiftool(state);
      return 1;
    }
    // A time that could not be read falls back to the file's, which a copy may have reset: it
    // is said at once, and a run that would change files is refused.
    if (answer.failure.kind != exiftool_failure_kind::none) {
      report_exiftool_failure(state, answer);
      ++state.capture_failures;
    }
    const cursor_place place = place_of(state, answer.query.key);
    if (place.in_range) {
      take_range_answer(state, place, answer);
    } else {
      take_outside_answer(state, place, answer);
    }
    advance_progress(state, feed.delivered);
  }
  end_progress(state);
  return keep_going;
}

const char* kept_settings(const run_state& state, side which, std::int32_t index) {
  const kept_settings_store& store = state.kept_settings;
  if (store.slot_left == nullptr) {
    return nullptr;
  }
  const std::int32_t slot = (which == side::left ? store.slot_left : store.slot_right)[index];
  return slot < 0 ? nullptr : store.texts + static_cast<std::size_t>(slot) * kept_settings_capacity;
}

void print_capture_sources(const run_state& state) {
  if (state.opt_exif_time == 0) {
    return;
  }
  print_side_sources(state, side::left);
  print_side_sources(state, side::right);
}

std::int32_t images_without_capture_time(const run_state& state) {
  const auto file_time = static_cast<std::size_t>(capture_source::file_time);
  return state.capture_sources[0][file_time] + state.capture_sources[1][file_time] -
         state.capture_failures_in_range;
}

std::int32_t images_with_capture_time(const run_state& state) {
  std::int32_t count = 0;
  for (const std::array<std::int32_t, 4>& side_counts : state.capture_sources) {
    for (std::size_t source = 0; source < capture_source_count; ++source) {
      count +=
          source == static_cast<std::size_t>(capture_source::file_time) ? 0 : side_counts[source];
    }
  }
  return count;
}
