// The report's Matching and Skipping lines, formatted in one place: on several threads in a
// run that changes nothing, one by one between the changes of one that does.
#include "report_lines.h"

#include "block_carving.h"
#include "image_catalogue.h"
#include "messages.h"
#include "pair_matching.h"
#include "parallel_work.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

// Text a thread formats before its lines are written: a round is every share's worth of it.
constexpr std::size_t share_text_capacity = std::size_t{1024} * 1024;

// A thread pays off only for this many lines or more.
constexpr std::int64_t fewest_entries_per_share = 256;

// The words of the longer line, the Skipping line, around its names, times and difference.
constexpr std::size_t skipping_line_words = 66;

// A time text written from its fields, "Sat 14-07-2018 10:02:01.37" at the longest.
constexpr std::size_t longest_field_time = 26;

// A difference: a sign, twenty digits, a point and two decimals.
constexpr std::size_t longest_duration = 24;

// Any line: the longest name, paths as put_path cuts them and time texts as format_match_time
// writes them.
constexpr std::size_t any_line_capacity = name_capacity - 1 + 2 * (path_capacity - 1) +
                                          2 * (time_text_capacity - 1) + longest_duration +
                                          skipping_line_words;

bool entry_shows(const run_state& state, const plan_entry& entry) {
  return entry.kind != plan_kind::pair || state.opt_verbose != 0 ||
         entry.left_number != entry.right_number;
}

std::int64_t scanned_time(const run_state& state, side which, std::int32_t number) {
  const std::int64_t* scanned =
      which == side::left ? state.scanned_times_left : state.scanned_times_right;
  return scanned[number - state.range_start];
}

side lone_side_of(const plan_entry& entry) {
  return entry.kind == plan_kind::lone_left ? side::left : side::right;
}

side other_side(side which) {
  return which == side::left ? side::right : side::left;
}

// The two times a line shows: the pair's, or the lone image's and its closest match's (number 0,
// none within a day, has no table entry and shows time 0).
struct shown_times {
  std::int64_t first;
  std::int64_t second;
};

shown_times times_of(const run_state& state, const plan_entry& entry) {
  if (entry.kind == plan_kind::pair) {
    return {scanned_time(state, side::left, entry.left_number),
            scanned_time(state, side::right, entry.right_number)};
  }
  const side lone = lone_side_of(entry);
  const std::int32_t number = lone == side::left ? entry.left_number : entry.right_number;
  return {scanned_time(state, lone, number),
          entry.closest_number == 0 ? 0
                                    : scanned_time(state, other_side(lone), entry.closest_number)};
}

// Whole seconds of a time in ticks, rounded down, and the ticks left over.
void split_ticks(const run_state& state, std::int64_t ticks, std::int64_t& seconds,
                 std::int64_t& fraction) {
  seconds = ticks / state.ticks_per_second;
  fraction = ticks % state.ticks_per_second;
  if (fraction < 0) {
    --seconds;
    fraction += state.ticks_per_second;
  }
}

// The fields of the matching time text, where they give the text exactly: a four-digit year
// and every field in its range; other times keep written 0.
void read_local_clock_time(const run_state& state, std::int64_t ticks, local_clock_time& out) {
  out = local_clock_time{};
  std::int64_t seconds = 0;
  std::int64_t fraction = 0;
  split_ticks(state, ticks, seconds, fraction);
  const auto as_time = static_cast<std::time_t>(seconds);
  std::tm local{};
  if (localtime_r(&as_time, &local) == nullptr) {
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

// A line under construction; the buffer holds the longest line.
struct line_writer {
  char* at;
};

void put(line_writer& line, const char* text, std::size_t length) {
  std::memcpy(line.at, text, length);
  line.at += length;
}

void put_text(line_writer& line, const char* text) {
  put(line, text, std::strlen(text));
}

void put_two_digits(line_writer& line, unsigned value) {
  line.at[0] = static_cast<char>('0' + value / 10 % 10);
  line.at[1] = static_cast<char>('0' + value % 10);
  line.at += 2;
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
    std::int64_t seconds = 0;
    std::int64_t fraction = 0;
    split_ticks(state, ticks, seconds, fraction);
    *line.at++ = '.';
    put_two_digits(line, static_cast<unsigned>(fraction));
  }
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

void put_matching_line(line_writer& line, const run_state& state, const plan_entry& entry,
                       const local_clock_time* local) {
  const shown_times times = times_of(state, entry);
  put_text(line, state.my_name);
  put_text(line, ": Matching ");
  put_path(line, state, side::left, entry.left_number);
  put_text(line, " (");
  put_match_time(line, state, times.first, local[0]);
  put_text(line, ") to ");
  put_path(line, state, side::right, entry.right_number);
  put_text(line, " (");
  put_match_time(line, state, times.second, local[1]);
  put_text(line, "), Differ by ");
  put_duration(line, state, entry.difference);
  put_text(line, " seconds\n");
}

void put_skipping_line(line_writer& line, const run_state& state, const plan_entry& entry,
                       const local_clock_time* local) {
  const shown_times times = times_of(state, entry);
  const side lone = lone_side_of(entry);
  put_text(line, state.my_name);
  put_text(line, ": Skipping ");
  put_path(line, state, lone, lone == side::left ? entry.left_number : entry.right_number);
  put_text(line, " (");
  put_match_time(line, state, times.first, local[0]);
  put_text(line, "), Closest Match is ");
  put_path(line, state, other_side(lone), entry.closest_number);
  put_text(line, " (");
  put_match_time(line, state, times.second, local[1]);
  put_text(line, "), Differ by ");
  put_duration(line, state, entry.difference);
  put_text(line, " seconds (adjusted)\n");
}

// The line of an entry that shows one; local holds the fields of its two times.
void put_entry_line(line_writer& line, const run_state& state, const plan_entry& entry,
                    const local_clock_time* local) {
  if (entry.kind == plan_kind::pair) {
    put_matching_line(line, state, entry, local);
  } else {
    put_skipping_line(line, state, entry, local);
  }
}

// One round of the plan: the entries from first on, each share formatting its part.
struct report_round {
  const run_state* state = nullptr;
  std::int32_t first = 0;
  std::int32_t count = 0;
  std::int32_t shares = 1;
  std::array<std::size_t, max_shares> written{}; // bytes of each share's text
};

// The local times of the round's lines, on this thread alone. False when a time's text is of
// another kind than its fields give.
bool read_round_times(const report_round& round, local_clock_time* times) {
  const run_state& state = *round.state;
  bool all_from_fields = true;
  for (std::int32_t offset = 0; offset < round.count; ++offset) {
    const plan_entry& entry = state.plan.entries[round.first + offset];
    if (!entry_shows(state, entry)) {
      continue;
    }
    const shown_times shown = times_of(state, entry);
    local_clock_time* entry_times = times + 2 * static_cast<std::size_t>(offset);
    read_local_clock_time(state, shown.first, entry_times[0]);
    read_local_clock_time(state, shown.second, entry_times[1]);
    all_from_fields = all_from_fields && entry_times[0].written != 0 && entry_times[1].written != 0;
  }
  return all_from_fields;
}

void format_share(void* round_address, std::int32_t share) {
  report_round& round = *static_cast<report_round*>(round_address);
  const run_state& state = *round.state;
  const report_space& space = state.report;
  char* start = space.text + static_cast<std::size_t>(share) * space.share_capacity;
  line_writer line{start};
  const share_span span = share_of(round.count, round.shares, share);
  for (auto offset = static_cast<std::int32_t>(span.first); offset < span.end; ++offset) {
    const plan_entry& entry = state.plan.entries[round.first + offset];
    if (!entry_shows(state, entry)) {
      continue;
    }
    put_entry_line(line, state, entry, space.times + 2 * static_cast<std::size_t>(offset));
  }
  round.written[share] = static_cast<std::size_t>(line.at - start);
}

std::size_t longest_path(const run_state& state) {
  char path[path_capacity];
  const std::size_t left = image_path(state, state.opt_left, state.range_end, path);
  const std::size_t right = image_path(state, state.opt_right, state.range_end, path);
  return std::min(std::max(left, right), path_capacity - 1);
}

// Two local times for each entry of a round, then each share's text buffer.
void carve_report_space(report_space& space, block_carver& carver) {
  const std::size_t round_entries =
      static_cast<std::size_t>(space.shares) * static_cast<std::size_t>(space.entries_per_share);
  space.times = carver.take<local_clock_time>(2 * round_entries);
  space.text = carver.take<char>(static_cast<std::size_t>(space.shares) * space.share_capacity);
}

} // namespace

int allocate_report_space(run_state& state) {
  report_space& space = state.report;
  const std::size_t words =
      std::strlen(state.my_name) + 2 * longest_path(state) + longest_duration + skipping_line_words;
  space.longest_line = words + 2 * (time_text_capacity - 1);
  space.longest_field_line = words + 2 * longest_field_time;
  const std::int64_t entries = std::max<std::int64_t>(1, state.plan.capacity);
  space.shares = share_count(entries, state.jobs, fewest_entries_per_share);
  const std::int64_t per_share = (entries + space.shares - 1) / space.shares;
  // Every share holds at least one line of any kind.
  space.share_capacity = std::max(
      space.longest_line, std::min(share_text_capacity,
                                   static_cast<std::size_t>(per_share) * space.longest_field_line));
  space.entries_per_share = static_cast<std::int32_t>(std::min<std::int64_t>(
      per_share, static_cast<std::int64_t>(space.share_capacity / space.longest_field_line)));
  space.any_entries_per_share = static_cast<std::int32_t>(std::min<std::int64_t>(
      per_share, static_cast<std::int64_t>(space.share_capacity / space.longest_line)));
  block_carver measure;
  carve_report_space(space, measure);
  void* block = allocate_block(state, measure.size(), block_fill::as_found);
  if (block == nullptr) {
    return 1;
  }
  space.block.reset(block);
  block_carver carver(block);
  carve_report_space(space, carver);
  return keep_going;
}

void write_report_lines(run_state& state) {
  const report_space& space = state.report;
  report_round round;
  round.state = &state;
  round.shares =
      std::min(space.shares, share_count(state.plan.count, state.jobs, fewest_entries_per_share));
  const std::int32_t round_entries = round.shares * space.entries_per_share;
  const std::int32_t any_round_entries = round.shares * space.any_entries_per_share;
  for (std::int32_t first = 0; first < state.plan.count; first += round.count) {
    round.first = first;
    round.count = std::min(round_entries, state.plan.count - first);
    // A time of another kind may make its line longer: the round is cut to what fits then.
    if (!read_round_times(round, space.times)) {
      round.count = std::min(round.count, any_round_entries);
    }
    run_shares(round.shares, format_share, &round);
    for (std::int32_t share = 0; share < round.shares; ++share) {
      std::fwrite(space.text + static_cast<std::size_t>(share) * space.share_capacity, 1,
                  round.written[share], stderr);
    }
  }
}

void write_report_line(const run_state& state, const plan_entry& entry) {
  if (!entry_shows(state, entry)) {
    return;
  }
  // Fields not read: each time is written by format_match_time, as the threads' fallback does.
  const local_clock_time unread[2] = {};
  char text[any_line_capacity];
  line_writer line{text};
  put_entry_line(line, state, entry, unread);
  std::fwrite(text, 1, static_cast<std::size_t>(line.at - text), stderr);
}
