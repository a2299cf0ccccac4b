// Small helpers shared by the fuzz targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace pairsift_fuzz {

// Stops the target at once with a note; the fuzzer records the input as a crash.
[[noreturn]] inline void fail(const char* what) {
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

inline void require(bool condition, const char* what) {
  if (!condition) {
    fail(what);
  }
}

// The input up to its first zero byte as a text of exactly its own length plus the terminator,
// on the heap, so that the sanitizer catches a read one byte past its end.
inline std::unique_ptr<char[]> exact_text(const std::uint8_t* data, std::size_t size) {
  if (const void* zero = size > 0 ? std::memchr(data, 0, size) : nullptr) {
    size = static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - data);
  }
  std::unique_ptr<char[]> text(new char[size + 1]);
  if (size > 0) {
    std::memcpy(text.get(), data, size);
  }
  text[size] = '\0';
  return text;
}

// Splits the input at zero bytes into words, each held as an exact text.
inline std::vector<std::unique_ptr<char[]>> split_words(const std::uint8_t* data, std::size_t size,
                                                        std::size_t max_words) {
  std::vector<std::unique_ptr<char[]>> words;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= size && words.size() < max_words; ++i) {
    if (i == size || data[i] == 0) {
      if (i == size && start == size && !words.empty()) {
        break; // a trailing zero byte ends the last word, it does not start an empty one
      }
      words.push_back(exact_text(data + start, i - start));
      start = i + 1;
    }
  }
  return words;
}

// The program writes its messages to stderr; the fuzzer keeps the real descriptor 2 for its
// own reports, so only the stream the program prints to is sent away.
inline void silence_program_messages() {
  if (FILE* sink = std::fopen("/dev/null", "w")) {
    stderr = sink;
  }
}

} // namespace pairsift_fuzz
