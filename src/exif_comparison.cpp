// Exif comparison: thirteen exposure settings of each pair, read through exiftool.
#include "exif_comparison.h"

#include "capture_time.h"
#include "exiftool.h"
#include "image_catalogue.h"
#include "messages.h"
#include "pair_matching.h"
#include "progress_line.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace {

// Appends at most what fits, keeping the text terminated.
void append(char (&text)[difference_capacity], std::size_t& length, const char* addition,
            std::size_t addition_length) {
  // One byte stays reserved for the terminator. The length passed in must be below the capacity,
  // or this unsigned subtraction wraps; adding only what was copied keeps that true for the next
  // call. With a capacity of 10 and a length of 7, two of five bytes fit and the length becomes 9.
  const std::size_t room = difference_capacity - 1 - length;
  const std::size_t count = addition_length < room ? addition_length : room;
  std::memcpy(text + length, addition, count);
  length += count;
  text[length] = '\0';
}

// Adds spaces up to the target column, or none when the text is already that long. It stops one
// short of the capacity to leave room for the terminator.
void pad_to(char (&text)[difference_capacity], std::size_t& length, std::size_t target) {
  while (length < target && length + 1 < difference_capacity) {
    text[length++] = ' ';
  }
  text[length] = '\0';
}

// A view into a settings line, not a copy: the text is not terminated at `length`, and the line
// must outlive it.
struct field {
  const char* start;
  std::size_t length;
  bool last; // no tab follows
};

// Two tabs in a row give an empty field of length 0, so later fields keep their positions.
field field_at(const char* start) {
  const char* tab = std::strchr(start, '\t');
  if (tab == nullptr) {
    return {start, std::strlen(start), true};
  }
  return {start, static_cast<std::size_t>(tab - start), false};
}

// The precision in the format stops the copy at the field's end, where a tab may follow instead of
// a terminator.
void append_piece(char (&text)[difference_capacity], std::size_t& length, const char* label,
                  const field& value) {
  char piece[piece_capacity];
  const int written = std::snprintf(piece, sizeof piece, "%s: %.*s", label,
                                    static_cast<int>(value.length), value.start);
  // snprintf returns the length it wanted, not what it stored. A result of 80 for a 64-byte piece
  // therefore counts as 63, and an error counts as nothing.
  const std::size_t piece_length = written < 0 ? 0
                                               : (static_cast<std::size_t>(written) < sizeof piece
                                                      ? static_cast<std::size_t>(written)
                                                      : sizeof piece - 1);
  append(text, length, piece, piece_length);
}

// A pair the walk left whose two files are both there.
bool compared(const run_state& state, std::int32_t index) {
  // A partner of 0 means no pair, and is ruled out before it is used as a subscript. Partners are
  // image numbers, so the range start is taken off to reach the right table.
  const std::int32_t partner = state.left_right_index[index];
  return partner != 0 && state.times_left[index] != 0 &&
         state.times_right[partner - state.range_start] != 0;
}

// The right image's index of the pair at index.
std::int32_t partner_index(const run_state& state, std::int32_t index) {
  return state.left_right_index[index] - state.range_start;
}

// Ask only about a compared pair: without a partner, the right side's index would be 0 minus the
// range start.
bool is_kept(const run_state& state, std::int32_t index, side which) {
  return kept_settings(state, which, which == side::left ? index : partner_index(state, index)) !=
         nullptr;
}

// The images of every compared pair, left then right, but for those whose settings were kept
// when their capture times were read. The cursor holds twice the range index, plus one for the
// right image.
bool next_pair_image(const run_state& state, std::int32_t& cursor, exiftool_query& query) {
  // Cursor 7, for example, is the right image of index 3. At the end the cursor stays put, so
  // further calls also return false.
  for (;; ++cursor) {
    if (cursor / 2 >= state.range_count) {
      return false;
    }
    const side which = cursor % 2 == 0 ? side::left : side::right;
    if (compared(state, cursor / 2) && !is_kept(state, cursor / 2, which)) {
      break;
    }
  }
  const std::int32_t index = cursor / 2;
  const bool left = cursor % 2 == 0;
  query.tags = setting_tags;
  query.which = left ? side::left : side::right;
  // Both images of a pair carry the left range index as their key, while image_path takes the
  // image number.
  query.key = index;
  image_path(state, left ? state.opt_left : state.opt_right,
             left ? state.range_start + index : state.left_right_index[index], query.image_path);
  ++cursor;
  return true;
}

// Applies the same two tests as next_pair_image, so the total matches the number of queries that
// function hands out. Change them together.
std::int32_t unkept_image_count(const run_state& state) {
  std::int32_t count = 0;
  for (std::int32_t index = 0; index < state.range_count; ++index) {
    if (compared(state, index)) {
      count += is_kept(state, index, side::left) ? 0 : 1;
      count += is_kept(state, index, side::right) ? 0 : 1;
    }
  }
  return count;
}

std::int32_t compared_pair_count(const run_state& state) {
  std::int32_t count = 0;
  for (std::int32_t index = 0; index < state.range_count; ++index) {
    count += compared(state, index) ? 1 : 0;
  }
  return count;
}

// One image's settings line: kept from the capture-time read, or asked now.
void settings_of(run_state& state, exiftool_feed& feed, std::int32_t index, side which,
                 exiftool_answer& answer) {
  const std::int32_t table_index = which == side::left ? index : partner_index(state, index);
  // A kept image takes nothing from the feed, just as next_pair_image makes no query for it. If
  // the two disagreed, later answers would land on the wrong images.
  if (const char* kept = kept_settings(state, which, table_index); kept != nullptr) {
    answer.query.tags = setting_tags;
    answer.query.which = which;
    answer.query.key = index;
    image_path(state, side_folder(state, which), state.range_start + table_index,
               answer.query.image_path);
    std::snprintf(answer.line, sizeof answer.line, "%s", kept);
    // The caller reuses the answer for pair after pair, so a failure from an earlier image has to
    // be cleared.
    answer.failure = {};
    return;
  }
  next_exiftool_answer(state, feed, answer);
  report_exiftool_failure(state, answer);
}

void compare_pair(run_state& state, const exiftool_answer& left, const exiftool_answer& right) {
  const std::int32_t index = left.query.key;
  const std::int32_t partner = state.left_right_index[index];
  const std::int64_t left_time = state.times_left[index];
  const std::int64_t right_time = state.times_right[partner - state.range_start];
  char left_time_text[time_text_capacity];
  char right_time_text[time_text_capacity];
  format_match_time(state, left_time, left_time_text);
  format_match_time(state, right_time, right_time_text);
  const char* left_path = left.query.image_path;
  const char* right_path = right.query.image_path;
  const std::int64_t difference = state.plan.entries[state.plan.pair_entry[index]].difference;
  duration_text difference_text;
  format_duration(state, difference, difference_text);
  // A difference equal to the threshold still passes. Past it, the pair gets only the mismatch
  // line and its settings are not compared, unless opt_number is set.
  if (difference > state.threshold && state.opt_number == 0) {
    erase_progress(state);
    say(state, "Mismatch: %s (%s) and %s (%s) differ by %s seconds\n", left_path, left_time_text,
        right_path, right_time_text, difference_text.text);
    return;
  }
  // Verbose runs print the match line and both settings lines even when nothing differs; otherwise
  // identical settings print nothing.
  if (state.opt_verbose != 0) {
    erase_progress(state);
    say(state, "%s (%s) and %s (%s) Match (differ by %s seconds)\n", left_path, left_time_text,
        right_path, right_time_text, difference_text.text);
  } else if (std::strcmp(left.line, right.line) == 0) {
    return;
  }
  char left_differences[difference_capacity];
  char right_differences[difference_capacity];
  build_differences(left.line, right.line, left_differences, right_differences);
  erase_progress(state);
  say(state, "%s  %s%s\n", left_time_text, left_path, left_differences);
  say(state, "%s %s%s\n", right_time_text, right_path, right_differences);
}

} // namespace

// Walks both lines field by field in step with the labels, adding a labelled piece to each text
// where the fields differ. Equal lines leave both texts empty.
void build_differences(const char* left_line, const char* right_line,
                       char (&left_differences)[difference_capacity],
                       char (&right_differences)[difference_capacity]) {
  std::size_t left_length = 0;
  std::size_t right_length = 0;
  left_differences[0] = '\0';
  right_differences[0] = '\0';
  for (std::size_t position = 0; position < run_state::exif_labels.size(); ++position) {
    const field left_field = field_at(left_line);
    const field right_field = field_at(right_line);
    // Lengths are compared first, so memcmp never reads past the shorter field.
    if (left_field.length != right_field.length ||
        std::memcmp(left_field.start, right_field.start, left_field.length) != 0) {
      append(left_differences, left_length, ", ", 2);
      append(right_differences, right_length, ", ", 2);
      // Levels the two texts so the next label starts in the same column. After ", A: 5" and ", A:
      // 100" the lengths are 6 and 8; the separators make them 8 and 10, and the left gets two
      // spaces. At most one of the two calls adds anything.
      pad_to(left_differences, left_length, right_length);
      pad_to(right_differences, right_length, left_length);
      append_piece(left_differences, left_length, run_state::exif_labels[position], left_field);
      append_piece(right_differences, right_length, run_state::exif_labels[position], right_field);
    }
    // Must come before the step forward: a last field ends at the terminator, and skipping one
    // more byte would leave the line. Fields that only the longer line has are not compared.
    if (left_field.last || right_field.last) {
      break;
    }
    left_line = left_field.start + left_field.length + 1;
    right_line = right_field.start + right_field.length + 1;
  }
}

void start_exif_comparison(run_state& state) {
  start_exiftools(state, unkept_image_count(state));
}

// Goes through the pairs in range order, left image before right, the same order in which
// next_pair_image makes its queries. The progress total counts pairs, including those whose
// settings were both kept, so it differs from the feed's count of images.
void compare_exif(run_state& state) {
  exiftool_feed feed{next_pair_image, 0, unkept_image_count(state)};
  exiftool_answer left;
  exiftool_answer right;
  start_progress(state, "Comparing exif", "pairs", compared_pair_count(state));
  std::int32_t pairs_done = 0;
  for (std::int32_t index = 0; index < state.range_count; ++index) {
    if (!compared(state, index)) {
      continue;
    }
    settings_of(state, feed, index, side::left, left);
    settings_of(state, feed, index, side::right, right);
    compare_pair(state, left, right);
    advance_progress(state, ++pairs_done);
  }
  end_progress(state);
  end_exiftool(state);
}
