// Range and pairing input: number pairs, typed answers, positional arguments and prompts.
#include "range_input.h"

#include "messages.h"

#include <climits>
#include <cstdio>
#include <cstring>

namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_white_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// Stops at the end of the text, since NUL is not a blank. With blanks_allowed false nothing is
// skipped, so a blank stays where it is and makes parseSequence set the second number to 0.
const char* skip_blanks(const char* position, bool blanks_allowed) {
  while (blanks_allowed && is_blank(*position)) {
    ++position;
  }
  return position;
}

// Reads the run of digits at position into value; an overflowing run reads as 0.
const char* read_digits(const char* position, std::int32_t& value) {
  // 64 bits wide, so that a total still within INT32_MAX can take one more digit before the test.
  // Once overflow is set the remaining digits are passed over but not added, and the caller
  // resumes after the whole run: 2147483648 reads as 0.
  std::int64_t total = 0;
  bool overflow = false;
  for (; is_digit(*position); ++position) {
    if (!overflow) {
      total = total * 10 + (*position - '0');
      overflow = total > INT32_MAX;
    }
  }
  value = overflow ? 0 : static_cast<std::int32_t>(total);
  return position;
}

bool is_range_or_pair_separator(char c) {
  return c == '-' || c == '=';
}

bool both_positive(std::int32_t first, std::int32_t second) {
  return first > 0 && second > 0;
}

// Takes the ends in either order, because order_range has not run yet. Both ends count, so 1-10
// and 10-1 are both 10 numbers, and a range of exactly max_range is accepted.
bool range_too_large(std::int32_t first, std::int32_t second) {
  std::int64_t low = first < second ? first : second;
  std::int64_t high = first < second ? second : first;
  return high - low + 1 > max_range;
}

// Checks a range argument; prints its message and sets opt_help when it is not usable.
void check_range_argument(run_state& state, const char* argument, char separator) {
  if (!both_positive(state.range_start, state.range_end) || separator != '-') {
    say(state, "Invalid Start-End Range: %s\n", argument);
    state.opt_help = 1;
  } else if (range_too_large(state.range_start, state.range_end)) {
    say(state, "Start-End Range Too Large: %s\n", argument);
    state.opt_help = 1;
  }
}

// Returns whether the pairing is usable; prints its message and sets opt_help when it is not.
bool check_pairing_argument(run_state& state, const char* argument, char separator) {
  if (!both_positive(state.pair_left, state.pair_right) || separator != '=') {
    say(state, "Invalid Left=Right Pairing: %s\n", argument);
    state.opt_help = 1;
    return false;
  }
  return true;
}

bool any_reference_option(const run_state& state) {
  return state.opt_first != 0 || state.opt_last != 0 || state.opt_number != 0;
}

// A pairing typed first, or beside -w, is refused beside -f, -l or -n, which set the reference.
void check_pairing_before_options(run_state& state, const char* argument, char separator) {
  // The pairing is checked first, so a malformed one gets its own message and not a second one
  // about the options.
  if (check_pairing_argument(state, argument, separator) && any_reference_option(state)) {
    say(state, "Options -f and -l and -n are not valid with Left=Right Pairing: %s\n", argument);
    state.opt_help = 1;
  }
}

// A lone argument has to be a range: 3=5 is refused here for its separator, although both numbers
// are positive. The numbers stay in state even then, so opt_help is what tells that they are
// unusable.
void read_one_argument(run_state& state) {
  const char* range = state.next_arg[0];
  char separator = '?';
  parseSequence(range, state.range_start, state.range_end, separator, false);
  check_range_argument(state, range, separator);
}

// The first argument's separator decides the order, so 1-10 3=5 and 3=5 1-10 give the same range
// and pairing. The first numbers go into locals until it is known which of the two they are.
void read_two_arguments(run_state& state) {
  const char* first = state.next_arg[0];
  const char* second = state.next_arg[1];
  char separator = '?';
  char second_separator = '?';
  std::int32_t number_a = 0;
  std::int32_t number_b = 0;
  parseSequence(first, number_a, number_b, separator, false);
  if (separator == '-') {
    state.range_start = number_a;
    state.range_end = number_b;
    check_range_argument(state, first, separator);
    parseSequence(second, state.pair_left, state.pair_right, second_separator, false);
    check_pairing_argument(state, second, second_separator);
  } else if (separator == '=') {
    state.pair_left = number_a;
    state.pair_right = number_b;
    check_pairing_before_options(state, first, separator);
    parseSequence(second, state.range_start, state.range_end, second_separator, false);
    check_range_argument(state, second, second_separator);
  } else {
    say(state, "Invalid Parameter: %s\n", first);
    state.opt_help = 1;
  }
}

// With -w the folders give the range, so the arguments may hold a pairing and nothing else.
void read_arguments_beside_folders(run_state& state) {
  // Several ranges beside -w get one message between them, while opt_help is set at each.
  bool range_reported = false;
  bool pairing_read = false;
  for (std::int32_t at = 0; at < state.args_left; ++at) {
    const char* argument = state.next_arg[at];
    std::int32_t first = 0;
    std::int32_t second = 0;
    char separator = '?';
    parseSequence(argument, first, second, separator, false);
    if (separator == '-') {
      if (!range_reported) {
        say(state, "Give a range or -w, not both\n");
      }
      range_reported = true;
      state.opt_help = 1;
      continue;
    }
    if (pairing_read) {
      say(state, "Invalid Left=Right Pairing: %s\n", argument);
      state.opt_help = 1;
      continue;
    }
    // Set before the check, so an unusable first pairing still takes the only place and the next
    // one is refused too.
    pairing_read = true;
    state.pair_left = first;
    state.pair_right = second;
    check_pairing_before_options(state, argument, separator);
  }
}

// Asks until a valid answer comes. Returns false when standard input ended.
bool ask_for_numbers(run_state& state, const char* question, std::int32_t& first,
                     std::int32_t& second, bool is_range) {
  for (;;) {
    say(state, "%s\n", question);
    if (!read_answer_line(state.answer_line)) {
      return false;
    }
    char separator = '?';
    // The separator is not looked at: 3=5, 3-5, 3,5 and 3 5 all answer either question. A single
    // number leaves second at 0 and the question is asked again.
    parseSequence(state.answer_line, first, second, separator, true);
    if (both_positive(first, second) && !(is_range && range_too_large(first, second))) {
      return true;
    }
    say(state, "Entry was not valid\n");
  }
}

// With opt_whole the folders give the range, so only the pairing is asked for. Any of -f, -l and
// -n makes the pairing question needless.
int prompt_for_range_and_pairing(run_state& state) {
  if (state.opt_whole == 0 &&
      !ask_for_numbers(state, "Enter Starting and Ending Range, for example 1-10",
                       state.range_start, state.range_end, true)) {
    report_input_ended(state);
    return 1;
  }
  if (any_reference_option(state)) {
    return keep_going;
  }
  if (!ask_for_numbers(state, "Enter Numbers of Matching Left and Right Images, for example 3=5",
                       state.pair_left, state.pair_right, false)) {
    report_input_ended(state);
    return 1;
  }
  return keep_going;
}

} // namespace

// Failure shows as zeros, not as a return value, so callers must test both numbers. For example,
// 3=5 gives 3, 5 and '=', 3=5x gives 3, 0 and '=', and 10- gives 0, 0 and '?'.
void parseSequence(const char* text, std::int32_t& first, std::int32_t& second, char& separator,
                   bool blanks_allowed) {
  first = 0;
  second = 0;
  separator = '?';
  const char* position = skip_blanks(text, blanks_allowed);
  if (is_range_or_pair_separator(*position)) {
    return;
  }
  std::size_t length = std::strlen(text);
  // The length test keeps an empty text from being read before its first character.
  if (length > 0 && is_range_or_pair_separator(text[length - 1])) {
    return;
  }
  position = read_digits(position, first);
  position = skip_blanks(position, blanks_allowed);
  if (*position == '-' || *position == '=' || *position == ',') {
    separator = *position;
    position = skip_blanks(position + 1, blanks_allowed);
  }
  position = read_digits(position, second);
  // Anything left over spoils the second number, a trailing blank included, even with
  // blanks_allowed. Typed answers escape this because read_answer_line trims them.
  if (*position != '\0') {
    second = 0;
  }
}

void trim(char* text) {
  std::size_t length = std::strlen(text);
  while (length > 0 && is_white_space(text[length - 1])) {
    text[--length] = '\0';
  }
}

bool read_answer_line(char (&answer_line)[answer_capacity]) {
  // The question must be on the screen before the answer is waited for.
  std::fflush(stderr);
  int next = std::getc(stdin);
  // Only an end of input before the first character counts as no answer; a last line without a
  // line feed is still returned as one.
  if (next == EOF) {
    answer_line[0] = '\0';
    return false;
  }
  // A line is one answer, however long: no prompt may take its head or its tail for a choice.
  // One longer than the buffer, or holding a NUL that would hide the rest of it, reads as
  // empty, which none accepts.
  std::size_t length = 0;
  bool unusable = false;
  for (; next != EOF && next != '\n'; next = std::getc(stdin)) {
    // Tested before storing, so a line of answer_capacity - 1 characters still fits and the next
    // character makes it unusable. Reading goes on to the line feed, or the rest would answer the
    // next question.
    unusable = unusable || next == '\0' || length + 1 == answer_capacity;
    if (length + 1 < answer_capacity) {
      answer_line[length++] = static_cast<char>(next);
    }
  }
  answer_line[unusable ? 0 : length] = '\0';
  trim(answer_line);
  return true;
}

void report_input_ended(const run_state& state) {
  say(state, "Standard input ended before an answer was given\n");
}

// One or two arguments take precedence over -pr, which prompts for any other count. Refused
// arguments still return keep_going, so the caller has to look at opt_help as well.
int read_range_and_pairing(run_state& state) {
  if (state.opt_whole != 0) {
    read_arguments_beside_folders(state);
    return state.args_left == 0 && state.opt_prompt != 0 ? prompt_for_range_and_pairing(state)
                                                         : keep_going;
  }
  if (state.args_left == 1) {
    read_one_argument(state);
    return keep_going;
  }
  if (state.args_left == 2) {
    read_two_arguments(state);
    return keep_going;
  }
  if (state.opt_prompt != 0) {
    return prompt_for_range_and_pairing(state);
  }
  // Where opt_help is already set, the message about a missing range is held back.
  if (state.opt_help == 0) {
    say(state, "Start-End Range Must be Specified\n");
  }
  state.opt_help = 1;
  return keep_going;
}

// A pairing with a 0 in it, as a failed read leaves, does not count, and neither does -n alone.
bool has_reference(const run_state& state) {
  return state.opt_first != 0 || state.opt_last != 0 ||
         (state.pair_left != 0 && state.pair_right != 0);
}

void check_reference_options(run_state& state) {
  // The sum counts the options given, which holds while each flag is 0 or 1.
  if (state.opt_first + state.opt_last + state.opt_number > 1) {
    say(state, "Options -f and -l and -n may not be specified together\n");
    state.opt_help = 1;
  }
}

// The swap must come before the count: 10-1 becomes 1-10 with a count of 10. Positive ends keep
// the 32-bit subtraction from overflowing.
void order_range(run_state& state) {
  if (state.range_end < state.range_start) {
    std::int32_t start = state.range_end;
    state.range_end = state.range_start;
    state.range_start = start;
  }
  state.range_count = state.range_end - state.range_start + 1;
}
