// parseSequence on arbitrary text, with and without blanks, checked against what its callers
// rely on.
#include "fuzz_support.h"
#include "range_input.h"

#include <cstring>

namespace {

using pairsift_fuzz::require;

bool is_separator(char c) {
  return c == '-' || c == '=' || c == ',' || c == '?';
}

bool is_range_or_pair_separator(char c) {
  return c == '-' || c == '=';
}

bool has_blank(const char* text) {
  return std::strpbrk(text, " \t") != nullptr;
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// True when the text is one the parser must refuse outright.
bool must_reject(const char* text, bool blanks_allowed) {
  // Leading blanks are skipped only when allowed, while the last character is tested as it stands.
  // So " -5" must be refused only with blanks allowed, "5-" in both modes, and an empty text in
  // neither by this test.
  const char* position = text;
  while (blanks_allowed && (*position == ' ' || *position == '\t')) {
    ++position;
  }
  const std::size_t length = std::strlen(text);
  return is_range_or_pair_separator(*position) ||
         (length > 0 && is_range_or_pair_separator(text[length - 1]));
}

struct result {
  // Start values that check refuses: a field parseSequence leaves unset shows up as a negative
  // number or an unknown separator.
  std::int32_t first = -1;
  std::int32_t second = -1;
  char separator = 'x';
};

result parse(const char* text, bool blanks_allowed) {
  result r;
  parseSequence(text, r.first, r.second, r.separator, blanks_allowed);
  return r;
}

void check(const char* text, bool blanks_allowed, const result& r) {
  require(r.first >= 0 && r.second >= 0, "a number is negative");
  require(is_separator(r.separator), "separator is not one of - = , ?");
  // Works one way only: a text outside must_reject may still come back as 0, 0 and '?'.
  if (must_reject(text, blanks_allowed)) {
    require(r.first == 0 && r.second == 0 && r.separator == '?', "rejected text gave a result");
  }
  if (std::strpbrk(text, "-=,") == nullptr) {
    require(r.separator == '?', "separator found in a text without one");
  }
  const std::size_t length = std::strlen(text);
  // Zero stands for no number, so only a positive one is tested. "3-7" may give 7, but "3-7 " may
  // not, even with blanks allowed.
  if (r.second > 0) {
    require(length > 0 && is_digit(text[length - 1]), "second number not at the very end");
  }
  if (r.first > 0) {
    const char* position = text;
    while (blanks_allowed && (*position == ' ' || *position == '\t')) {
      ++position;
    }
    // Applies the same blank rule as must_reject: " 12" may give a first number only when blanks
    // are allowed.
    require(is_digit(*position), "first number not at the start");
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::unique_ptr<char[]> text = pairsift_fuzz::exact_text(data, size);
  const result strict = parse(text.get(), false);
  const result loose = parse(text.get(), true);
  check(text.get(), false, strict);
  check(text.get(), true, loose);
  // With a blank in the text the two modes may rightly differ, so they are compared only without
  // one.
  if (!has_blank(text.get())) {
    require(strict.first == loose.first && strict.second == loose.second &&
                strict.separator == loose.separator,
            "blanks setting changed the result of a text without blanks");
  }
  return 0;
}
