// The whole folders as the range: one read of each folder, names matched against the pattern.
#include "folder_range.h"

#include "messages.h"
#include "range_input.h"

#include <dirent.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

namespace {

// The lowest and highest number a folder holds; 0 for both when it holds none.
struct number_span {
  std::int32_t lowest = 0;
  std::int32_t highest = 0;
};

void widen(number_span& span, std::int32_t number) {
  if (span.lowest == 0 || number < span.lowest) {
    span.lowest = number;
  }
  if (number > span.highest) {
    span.highest = number;
  }
}

// Returns false after its message when the folder cannot be read to its end.
bool read_folder_numbers(const run_state& state, const char* folder, number_span& span) {
  DIR* listing = opendir(folder);
  if (listing == nullptr) {
    say_failed(state, std::strerror(errno), "opendir (%s)", folder);
    return false;
  }
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(listing);
    if (entry == nullptr) {
      break;
    }
    const std::int32_t number = pattern_number(state.opt_format, entry->d_name);
    if (number != 0) {
      widen(span, number);
    }
  }
  const int error = errno;
  closedir(listing);
  if (error != 0) {
    say_failed(state, std::strerror(error), "readdir (%s)", folder);
    return false;
  }
  return true;
}

// -f and -l name each folder's own first or last image, which need not share a number; a folder
// without images keeps the range's end, so the reference check reports the missing image.
void choose_reference_pair(run_state& state, const number_span& left, const number_span& right) {
  if (state.opt_first != 0) {
    state.pair_left = left.lowest != 0 ? left.lowest : state.range_start;
    state.pair_right = right.lowest != 0 ? right.lowest : state.range_start;
    state.opt_first = 0;
  } else if (state.opt_last != 0) {
    state.pair_left = left.highest != 0 ? left.highest : state.range_end;
    state.pair_right = right.highest != 0 ? right.highest : state.range_end;
    state.opt_last = 0;
  }
}

} // namespace

std::int32_t pattern_number(const name_format& format, const char* name) {
  if (format.prefix == nullptr) {
    return 0;
  }
  const std::size_t length = std::strlen(name);
  const std::size_t suffix_length = std::strlen(format.suffix);
  const auto width = static_cast<std::size_t>(format.width);
  if (length < format.prefix_length + width + suffix_length ||
      std::strncmp(name, format.prefix, format.prefix_length) != 0 ||
      std::strcmp(name + length - suffix_length, format.suffix) != 0) {
    return 0;
  }
  const char* digits = name + format.prefix_length;
  const std::size_t digit_count = length - format.prefix_length - suffix_length;
  // A number wider than the pattern's run is written without leading zeros.
  if (digit_count > width && digits[0] == '0') {
    return 0;
  }
  std::int64_t number = 0;
  for (std::size_t at = 0; at < digit_count; ++at) {
    if (digits[at] < '0' || digits[at] > '9') {
      return 0;
    }
    number = number * 10 + (digits[at] - '0');
    if (number > INT32_MAX) {
      return 0;
    }
  }
  return static_cast<std::int32_t>(number);
}

int take_range_from_folders(run_state& state) {
  if (state.opt_whole == 0) {
    return keep_going;
  }
  number_span left;
  number_span right;
  if (!read_folder_numbers(state, state.opt_left, left) ||
      !read_folder_numbers(state, state.opt_right, right)) {
    return 1;
  }
  if (left.lowest == 0 && right.lowest == 0) {
    say(state, "No images of the pattern %s in %s or %s\n", state.opt_pattern, state.opt_left,
        state.opt_right);
    return 1;
  }
  state.range_start = left.lowest == 0                                  ? right.lowest
                      : right.lowest == 0 || left.lowest < right.lowest ? left.lowest
                                                                        : right.lowest;
  state.range_end = left.highest > right.highest ? left.highest : right.highest;
  if (std::int64_t{state.range_end} - state.range_start + 1 > max_range) {
    say(state, "Start-End Range Too Large: %d-%d\n", state.range_start, state.range_end);
    return 1;
  }
  state.range_count = state.range_end - state.range_start + 1;
  choose_reference_pair(state, left, right);
  return keep_going;
}

int refuse_rename_without_reference(const run_state& state) {
  if (state.opt_whole == 0 || state.opt_rename == 0 || state.opt_auto != 0 ||
      has_reference(state)) {
    return keep_going;
  }
  say(state, "Nothing changed: -w -r needs -a or a reference pair\n");
  return 1;
}
