// The name builder with arbitrary folders, patterns and numbers: the path-length check refuses
// exactly the settings whose names would not fit, and every name is built as the pattern says.
#include "fuzz_support.h"
#include "image_catalogue.h"

#include <cstring>
#include <string>

namespace {

using pairsift_fuzz::require;

// Takes up to four bytes off the front of the input and moves data and size past them, so calls in
// a row read successive numbers. Bytes the input no longer has stay zero, so an exhausted input
// gives 0. Clearing the top bit keeps the result between 0 and 2147483647.
std::int32_t take_number(const std::uint8_t*& data, std::size_t& size) {
  std::uint32_t raw = 0;
  const std::size_t count = size < sizeof raw ? size : sizeof raw;
  if (count > 0) {
    std::memcpy(&raw, data, count);
  }
  data += count;
  size -= count;
  return static_cast<std::int32_t>(raw & 0x7fffffffU);
}

// The name of a number as the pattern describes it, built independently of the program.
std::string expected_bare_name(const std::string& pattern, std::int32_t number) {
  // Only the first run of # is replaced, and its length is a minimum width. With IMGP####.PEF, 42
  // gives IMGP0042.PEF and 12345 gives IMGP12345.PEF; A##B# with 7 gives A07B#.
  const std::size_t first_hash = pattern.find('#');
  if (first_hash == std::string::npos) {
    return "";
  }
  std::size_t after_run = first_hash;
  while (after_run < pattern.size() && pattern[after_run] == '#') {
    ++after_run;
  }
  std::string digits = std::to_string(number);
  const std::size_t width = after_run - first_hash;
  if (digits.size() < width) {
    digits.insert(0, width - digits.size(), '0');
  }
  return pattern.substr(0, first_hash) + digits + pattern.substr(after_run);
}

// A pattern without # gives an empty path, not the folder and a slash, so its expected length is 0
// whatever the folder.
std::string expected_path(const std::string& folder, const std::string& pattern,
                          std::int32_t number) {
  if (pattern.find('#') == std::string::npos) {
    return "";
  }
  return folder + "/" + expected_bare_name(pattern, number);
}

// image_path and bare_name give the expected text, cut at the capacity, and its full length.
void check_names(const run_state& state, std::int32_t number) {
  const std::string pattern = state.opt_pattern;
  char out[path_capacity];
  const std::string bare = expected_bare_name(pattern, number);
  require(bare_name(state, number, out) == bare.size(), "bare_name length");
  require(bare.substr(0, path_capacity - 1) == out, "bare_name text");
  for (const char* folder : {state.opt_left, state.opt_right}) {
    const std::string path = expected_path(folder, pattern, number);
    require(image_path(state, folder, number, out) == path.size(), "image_path length");
    require(path.substr(0, path_capacity - 1) == out, "image_path text");
  }
}

// Strictly less, because the terminator takes one place: the longest path that fits has
// path_capacity - 1 characters.
bool fits(const run_state& state, const char* folder, std::int32_t number) {
  return expected_path(folder, state.opt_pattern, number).size() < path_capacity;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  pairsift_fuzz::silence_program_messages();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::int32_t range_end = take_number(data, size);
  const std::int32_t pair_left = take_number(data, size);
  const std::int32_t pair_right = take_number(data, size);
  std::vector<std::unique_ptr<char[]>> words = pairsift_fuzz::split_words(data, size, 3);
  // Missing words become empty texts, so all three settings point at valid text. The settings
  // borrow from words, which has to outlive state.
  while (words.size() < 3) {
    words.push_back(pairsift_fuzz::exact_text(nullptr, 0));
  }
  run_state state;
  state.opt_left = words[0].get();
  state.opt_right = words[1].get();
  state.opt_pattern = words[2].get();
  state.range_start = 1;
  state.range_end = range_end > 0 ? range_end : 1;
  // A pairing is both numbers or none.
  state.pair_left = pair_right == 0 ? 0 : pair_left;
  // Tests the local number, not the field set just before, so 5 and 0 leave both fields 0.
  state.pair_right = pair_left == 0 ? 0 : pair_right;
  create_sprintf_format(state.opt_format, state.opt_pattern);

  const std::int32_t numbers[] = {0, state.range_start, state.range_end, state.pair_left,
                                  state.pair_right};
  for (std::int32_t number : numbers) {
    check_names(state, number);
  }
  // Each folder is tried with the range end and its own side of the pairing. The range start needs
  // no test: it is 1, and no name gets shorter as its number grows.
  const bool all_fit = fits(state, state.opt_left, state.range_end) &&
                       fits(state, state.opt_left, state.pair_left) &&
                       fits(state, state.opt_right, state.range_end) &&
                       fits(state, state.opt_right, state.pair_right);
  // Comparing the two answers catches both errors: refusing names that fit and accepting one that
  // does not.
  require((check_path_lengths(state) == keep_going) == all_fit,
          "path-length check disagrees with the names");
  return 0;
}
