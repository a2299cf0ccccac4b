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
#include <cstdio>
#include <cstring>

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

// The Matching line of a pair, the Skipping line of a lone image with its closest match; local
// holds the fields of its two times.
void put_entry_line(line_writer& line, const run_state& state, const plan_entry& entry,
                    const local_clock_time* local) {
  const shown_times times = times_of(state, entry);
  const bool pair = entry.kind == plan_kind::pair;
  const side first = pair ? side::left : lone_side_of(entry);
  const std::int32_t first_number = first == side::left ? entry.left_number : entry.right_number;
  const std::int32_t second_number = pair ? entry.right_number : entry.closest_number;
  put_text(line, state.my_name);
  put_text(line, pair ? ": Matching " : ": Skipping ");
  put_path(line, state, first, first_number);
  put_text(line, " (");
  put_match_time(line, state, times.first, local[0]);
  put_text(line, pair ? ") to " : "), Closest Match is ");
  put_path(line, state, other_side(first), second_number);
  put_text(line, " (");
  put_match_time(line, state, times.second, local[1]);
  put_text(line, "), Differ by ");
  put_duration(line, state, entry.difference);
  put_text(line, pair ? " seconds\n" : " seconds (adjusted)\n");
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
