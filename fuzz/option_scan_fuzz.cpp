// The option scan and the positional phase on an arbitrary argument vector: the input is split
// at zero bytes into words, the first being the invoked name.
#include "fuzz_support.h"
#include "image_catalogue.h"
#include "pairsift.h"
#include "range_input.h"
#include "time_reference.h"

#include <cstdio>
#include <cstring>

namespace {

using pairsift_fuzz::require;

// Counts the invoked name too; input beyond the 64th word is ignored.
constexpr std::size_t max_words = 64;

bool is_toggle_value(std::int32_t flag) {
  return flag == 0 || flag == 1;
}

bool toggles_are_flags(const run_state& state) {
  return is_toggle_value(state.opt_help) && is_toggle_value(state.opt_debug) &&
         is_toggle_value(state.opt_first) && is_toggle_value(state.opt_ignore) &&
         is_toggle_value(state.opt_last) && is_toggle_value(state.opt_number) &&
         is_toggle_value(state.opt_prompt) && is_toggle_value(state.opt_rename) &&
         is_toggle_value(state.opt_verbose);
}

// A value setting refers to its default or to one of the arguments, never to a copy.
bool refers_to_argument(const char* value, const char* default_value, int argc, char** argv) {
  if (value == default_value) {
    return true;
  }
  // Starts at 1 because argv[0] is the invoked name; a setting that points at it fails. Addresses
  // are compared, not characters, so an equal text stored elsewhere does not pass.
  for (int i = 1; i < argc; ++i) {
    if (value == argv[i]) {
      return true;
    }
  }
  return false;
}

void check_position(const run_state& state, int argc, char** argv) {
  require(state.args_left >= 0 && state.args_left <= (argc > 0 ? argc - 1 : 0),
          "args_left out of bounds");
  // Each argument consumed moves next_arg up by one and args_left down by one, so their sum stays
  // at the end of the vector. With argc 4 the start is argv + 1 and 3 left; after two are taken it
  // is argv + 3 and 1 left.
  require(state.next_arg + state.args_left == argv + argc, "next_arg and args_left disagree");
}

void check_settings(const run_state& state, int argc, char** argv) {
  require(toggles_are_flags(state), "a toggle holds neither 0 nor 1");
  require(refers_to_argument(state.opt_left, "Raw-Left", argc, argv), "opt_left");
  require(refers_to_argument(state.opt_right, "Raw-Right", argc, argv), "opt_right");
  require(refers_to_argument(state.opt_pattern, "IMGP####.PEF", argc, argv), "opt_pattern");
  require(refers_to_argument(state.opt_threshold, "10", argc, argv), "opt_threshold");
  require(std::strlen(state.my_name) < name_capacity, "my_name too long");
}

// What a run that passed every input check may rely on.
void check_accepted_input(const run_state& state) {
  require(state.range_start > 0 && state.range_end > 0, "accepted range not positive");
  // The range may still run downwards here, since order_range comes later, in prepare_names. A
  // range from 20 to 11 gives low 11 and high 20, which counts as 10 numbers.
  const std::int64_t low =
      state.range_start < state.range_end ? state.range_start : state.range_end;
  const std::int64_t high =
      state.range_start < state.range_end ? state.range_end : state.range_start;
  require(high - low + 1 <= max_range, "accepted range too large");
  require((state.pair_left == 0) == (state.pair_right == 0), "half a pairing");
  require(state.pair_left >= 0 && state.pair_right >= 0, "negative pairing");
  // The sum counts the options set only because check_settings has already shown that each toggle
  // is 0 or 1.
  require(state.opt_first + state.opt_last + state.opt_number <= 1, "reference options together");
}

// The steps after the usage check that touch no file.
void prepare_names(run_state& state) {
  set_threshold(state);
  require(state.threshold >= INT32_MIN && state.threshold <= INT32_MAX, "threshold not 32-bit");
  order_range(state);
  require(state.range_start <= state.range_end, "range not in order");
  require(state.range_count >= 1 && state.range_count <= max_range, "range_count");
  create_sprintf_format(state.opt_format, state.opt_pattern);
  // A refusal is a valid outcome, not a failure: long folders or patterns may not fit. Stopping
  // here keeps the length test below to names that passed.
  if (check_path_lengths(state) != keep_going) {
    return;
  }
  char first[path_capacity];
  char last[path_capacity];
  const std::size_t first_length = bare_name(state, state.range_start, first);
  const std::size_t last_length = image_path(state, state.opt_right, state.range_end, last);
  // The builders return the full length even when the text is cut, so equality with strlen shows
  // that nothing was lost.
  require(first_length == std::strlen(first) && last_length == std::strlen(last),
          "name length returned wrongly for a checked name");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Every prompt then meets the end of input at once.
  if (std::freopen("/dev/null", "r", stdin) == nullptr) {
    // Without the replaced stdin a prompt could wait for real input and stall the run, so a failed
    // reopen ends the process.
    std::abort();
  }
  pairsift_fuzz::silence_program_messages();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Owns the texts; argv and the settings in state only point into them, so words has to live
  // until the last check.
  std::vector<std::unique_ptr<char[]>> words = pairsift_fuzz::split_words(data, size, max_words);
  std::vector<char*> argv;
  for (auto& word : words) {
    argv.push_back(word.get());
  }
  // Taken before the closing null is added, so that argc does not count it. An empty input still
  // yields one empty word and so an argc of 1.
  const int argc = static_cast<int>(argv.size());
  argv.push_back(nullptr);

  run_state state;
  build_option_list(state);
  set_program_name(state, argc > 0 ? argv[0] : "");
  state.args_left = argc > 0 ? argc - 1 : 0;
  state.next_arg = argc > 0 ? argv.data() + 1 : argv.data();

  scan_options(state);
  check_position(state, argc, argv.data());
  // A run may end at the banner only if the option scan has used up every argument.
  if (show_banner(state) != keep_going) {
    require(state.args_left == 0, "banner with arguments left");
    return 0;
  }
  // The status is acted on only after the checks below, because position and settings must hold
  // even when the input ended early.
  const int status = read_range_and_pairing(state);
  check_reference_options(state);
  check_position(state, argc, argv.data());
  check_settings(state, argc, argv.data());
  if (status != keep_going) {
    // Stdin is at its end from the start, so reading can stop early only where a prompt was asked
    // for.
    require(state.opt_prompt != 0, "input ended without a prompt");
    return 0;
  }
  if (show_usage(state) != keep_going) {
    return 0;
  }
  check_accepted_input(state);
  prepare_names(state);
  return 0;
}
