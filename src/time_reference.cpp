// Time reference and run confirmation: threshold, expected delta, the plan and the menus.
#include "time_reference.h"

#include "auto_report.h"
#include "capture_time.h"
#include "image_catalogue.h"
#include "messages.h"
#include "preview_settle.h"
#include "range_input.h"
#include "time_math.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstring>

namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

// The cap keeps the arithmetic in 64 bits: even at 100 ticks a second, 2147483647 seconds come to
// 214748364700 ticks.
constexpr std::int64_t largest_threshold_seconds = INT32_MAX;
// Besides being the unit with -e, this value is what read_threshold compares ticks_per_second with
// to decide whether a decimal point is allowed.
constexpr std::int64_t hundredths_per_second = 100;

// Leading blanks, one optional '+', then digits, and with hundredths up to two decimals after a
// point. A value above 2147483647 seconds saturates there. Returns false for anything else.
bool read_threshold(const char* text, std::int64_t ticks_per_second, std::int64_t& ticks) {
  while (is_blank(*text)) {
    ++text;
  }
  if (*text == '+') {
    ++text;
  }
  const char* digits = text;
  std::int64_t seconds = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    // Clamping after every digit, not once at the end, keeps the product from overflowing however
    // long the number is; the digits past the cap are still consumed, so the text is still checked
    // to its end.
    seconds = std::min<std::int64_t>(seconds * 10 + (*text - '0'), largest_threshold_seconds);
  }
  // Digits on either side of the point are enough: with hundredths, ".5" and "5." are both
  // accepted, while "." alone is not.
  bool any_digit = text != digits;
  std::int64_t hundredths = 0;
  if (ticks_per_second == hundredths_per_second && *text == '.') {
    ++text;
    // place goes 10, 1, 0, so "1.5" gives 50 hundredths and "1.25" gives 20 + 5 = 25. A third
    // decimal is left unread and makes the end check below refuse the text.
    for (std::int64_t place = 10; place > 0 && *text >= '0' && *text <= '9'; place /= 10) {
      hundredths += (*text - '0') * place;
      ++text;
      any_digit = true;
    }
  }
  // Anything left over is refused, trailing blanks included, and so is a point when the unit is
  // whole seconds.
  if (!any_digit || *text != '\0') {
    return false;
  }
  ticks = seconds * ticks_per_second + (ticks_per_second == hundredths_per_second ? hundredths : 0);
  return true;
}

// With -e, the reference image's capture time, as the capture phase read it.
std::int64_t capture_time_of(const run_state& state, side which, std::int32_t number,
                             std::int64_t file_ticks) {
  // The scanned tables cover just the range and are indexed from its start; a number outside it,
  // which a pairing may name, has its time in outside_reference instead.
  if (number >= state.range_start && number <= state.range_end) {
    const std::int32_t index = number - state.range_start;
    return which == side::left ? state.scanned_times_left[index] : state.scanned_times_right[index];
  }
  const std::int64_t outside =
      which == side::left ? state.outside_reference.left : state.outside_reference.right;
  // A stored 0 stands for no capture time, and the file's modification time takes its place.
  return outside != 0 ? outside : file_ticks;
}

// The time of an image, looked up with stat wherever it lies, so that a missing reference
// image stops the run instead of counting as a file of time 0.
bool reference_time(const run_state& state, side which, std::int32_t number, std::int64_t& time) {
  char path[path_capacity];
  image_path(state, side_folder(state, which), number, path);
  // The file is looked up with -e as well: this proves that it exists and supplies the time
  // capture_time_of may fall back on.
  if (!read_modification_time(state, path, time)) {
    say(state, "Reference image %s: %s\n", path, std::strerror(errno));
    return false;
  }
  if (state.opt_exif_time != 0) {
    time = capture_time_of(state, which, number, time);
  }
  return true;
}

// Room for the sentence around the longest duration text.
constexpr std::size_t window_text_capacity = 96;

// The sign chooses the wording and only the size is formatted. The saturating absolute value
// matters for the lowest 64-bit value, which has no positive counterpart.
void format_window(const run_state& state, std::int64_t value, char (&out)[window_text_capacity]) {
  duration_text amount;
  format_duration(state, saturating_absolute(value), amount);
  if (value < 0) {
    std::snprintf(out, sizeof out, "left file older than right file by %s seconds", amount.text);
  } else if (value > 0) {
    std::snprintf(out, sizeof out, "left file newer than right file by %s seconds", amount.text);
  } else {
    std::snprintf(out, sizeof out, "left file same time as right file");
  }
}

// The end of input is kept apart from an answer because callers end the run with status 1 for it,
// but with 0 when Quit is chosen.
enum class menu_result { answered, input_ended };

// Shows the menu until one of its digits is typed, leading blanks and tabs allowed.
template <typename ShowMenu>
menu_result ask_menu(run_state& state, char highest_digit, char& answer, ShowMenu show_menu) {
  for (;;) {
    show_menu();
    if (!read_answer_line(state.answer_line)) {
      return menu_result::input_ended;
    }
    const char* position = state.answer_line;
    while (*position == ' ' || *position == '\t') {
      ++position;
    }
    // The digit must be the last character, so "12" and "1 " are refused and the menu is shown
    // again. On an empty line the first comparison already fails, and position[1] is not read.
    if (position[0] >= '1' && position[0] <= highest_digit && position[1] == '\0') {
      answer = position[0];
      return menu_result::answered;
    }
    say(state, "Entry was not valid\n");
  }
}

// Returns an exit status when the serious errors end the run, else keep_going.
int pass_error_gate(run_state& state) {
  if (state.serious_errors <= 0) {
    return keep_going;
  }
  // Without the menu, opt_ignore alone decides between going on and status 1.
  if (state.opt_prompt == 0) {
    if (state.opt_ignore != 0) {
      return keep_going;
    }
    // The character and the letter after %c print together as "-i".
    say(state, "Quitting due to %d serious error(s) found. To ignore errors, specify %ci\n",
        state.serious_errors, '-');
    return 1;
  }
  say(state, "%d serious error(s) found. Continue at your own risk\n", state.serious_errors);
  char answer = '\0';
  const menu_result result = ask_menu(state, '2', answer, [&state] {
    say(state, "Enter 1 or 2:\n");
    std::fprintf(stderr, "    1: Ignore errors and Continue\n");
    std::fprintf(stderr, "    2: Quit\n");
  });
  if (result == menu_result::input_ended) {
    report_input_ended(state);
    return 1;
  }
  if (answer != '1') {
    return 0;
  }
  // Recorded for an answer at the menu only; passing the gate through opt_ignore above leaves it
  // unset.
  state.order_errors_accepted = 1;
  return keep_going;
}

// Without -pr this just announces what opt_rename already says; with -pr the answer replaces it.
int choose_action(run_state& state, const char* first_name, const char* last_name) {
  if (state.opt_prompt == 0) {
    if (state.opt_rename != 0) {
      say(state,
          "Will Delete and Rename files as necessary to make contents of %s and %s match (between "
          "%s and %s)\n",
          state.opt_left, state.opt_right, first_name, last_name);
    } else {
      say(state, "Will NOT alter the contents of %s and %s (between %s and %s)\n", state.opt_left,
          state.opt_right, first_name, last_name);
    }
    return keep_going;
  }
  char answer = '\0';
  const menu_result result = ask_menu(state, '3', answer, [&] {
    say(state, "Enter 1, 2, or 3:\n");
    std::fprintf(stderr,
                 "    1: Delete and Rename files as necessary to make contents of %s and %s match "
                 "(between %s and %s)\n",
                 state.opt_left, state.opt_right, first_name, last_name);
    std::fprintf(stderr,
                 "    2: Report differences between the contents of %s and %s (between %s and "
                 "%s) but make NO changes\n",
                 state.opt_left, state.opt_right, first_name, last_name);
    std::fprintf(stderr, "    3: Quit\n");
  });
  if (result == menu_result::input_ended) {
    report_input_ended(state);
    return 1;
  }
  if (answer == '3') {
    return 0;
  }
  // Answer 2 clears opt_rename even if it was set before the menu.
  state.opt_rename = answer == '1' ? 1 : 0;
  return keep_going;
}

} // namespace

// Has to run before set_threshold, which reads its text in this unit: "2.5" becomes 250 ticks with
// -e and is refused without it.
void choose_time_unit(run_state& state) {
  state.ticks_per_second = state.opt_exif_time != 0 ? hundredths_per_second : 1;
}

int set_threshold(run_state& state) {
  if (read_threshold(state.opt_threshold, state.ticks_per_second, state.threshold)) {
    return keep_going;
  }
  if (state.ticks_per_second == 1) {
    say(state, "Time threshold must be a whole number of seconds, 0 or more: %s\n",
        state.opt_threshold);
  } else {
    say(state, "Time threshold must be a number of seconds, 0 or more, at most two decimals: %s\n",
        state.opt_threshold);
  }
  return 1;
}

// The first source that applies wins: opt_first, then opt_last, then a pairing with both numbers
// nonzero. The first two compare the same number on both sides.
int set_reference(run_state& state) {
  std::int32_t left_number = 0;
  std::int32_t right_number = 0;
  if (state.opt_first != 0) {
    left_number = right_number = state.range_start;
  } else if (state.opt_last != 0) {
    left_number = right_number = state.range_end;
  } else if (state.pair_left != 0 && state.pair_right != 0) {
    left_number = state.pair_left;
    right_number = state.pair_right;
  } else {
    // With no reference, expected_delta keeps the value it already had.
    std::snprintf(state.reference_text, sizeof state.reference_text, "Will match by filename");
    return keep_going;
  }
  std::int64_t left_time = 0;
  std::int64_t right_time = 0;
  // The left image is looked up first, and if that fails the right one is not tried, so one
  // message is printed.
  if (!reference_time(state, side::left, left_number, left_time) ||
      !reference_time(state, side::right, right_number, right_time)) {
    return 1;
  }
  // Left minus right, so a positive delta means the left file is newer: 1000 and 940 give 60. It
  // saturates because file times may lie near both ends of the 64-bit range.
  state.expected_delta = saturating_difference(left_time, right_time);
  format_delta_t(state, state.reference_text, left_number, right_number, left_time, right_time, 0);
  return keep_going;
}

// Also fills first_name and last_name for the caller; confirm_run passes them on to choose_action.
void print_reference_report(const run_state& state, char (&first_name)[path_capacity],
                            char (&last_name)[path_capacity]) {
  bare_name(state, state.range_start, first_name);
  bare_name(state, state.range_end, last_name);
  say(state, "Will examine files from %s to %s\n", first_name, last_name);
  say(state, "%s\n", state.reference_text);
  char low_text[window_text_capacity];
  char high_text[window_text_capacity];
  // The window is the delta minus and plus the threshold. A delta of 2 with a threshold of 5 runs
  // from -3 to 7, so its low end reads as left older and its high end as left newer.
  format_window(state, saturating_difference(state.expected_delta, state.threshold), low_text);
  format_window(state, saturating_sum(state.expected_delta, state.threshold), high_text);
  duration_text delta;
  duration_text threshold;
  format_duration(state, state.expected_delta, delta);
  format_duration(state, state.threshold, threshold);
  say(state, "Expected Delta: %s, Time Threshhold: %s (%s TO %s)\n", delta.text, threshold.text,
      low_text, high_text);
  print_capture_sources(state);
  print_automatic_report(state);
  print_preview_report(state);
}

int confirm_run(run_state& state) {
  // A run with neither option skips the error gate too, so serious errors do not end it here.
  if (state.opt_verbose == 0 && state.opt_prompt == 0) {
    return keep_going;
  }
  // The gate comes before the report, so a run that ends at it prints neither the report nor the
  // action menu.
  const int gate = pass_error_gate(state);
  if (gate != keep_going) {
    return gate;
  }
  char first_name[path_capacity];
  char last_name[path_capacity];
  print_reference_report(state, first_name, last_name);
  return choose_action(state, first_name, last_name);
}
