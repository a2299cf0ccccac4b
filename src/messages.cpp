// The shapes every message of the run shares.
#include "messages.h"

#include "run_state.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Each line is written under the stream's lock, so no other thread's line comes between its parts.
void say(const run_state& state, const char* format, ...) {
  flockfile(stderr);
  std::fprintf(stderr, "%s: ", state.my_name);
  va_list arguments;
  va_start(arguments, format);
  std::vfprintf(stderr, format, arguments);
  va_end(arguments);
  funlockfile(stderr);
}

void say_failed(const run_state& state, const char* reason, const char* format, ...) {
  flockfile(stderr);
  std::fprintf(stderr, "%s: ", state.my_name);
  va_list arguments;
  va_start(arguments, format);
  std::vfprintf(stderr, format, arguments);
  va_end(arguments);
  std::fprintf(stderr, " failed <%s>\n", reason);
  funlockfile(stderr);
}

void* allocate_block(const run_state& state, std::size_t bytes, block_fill fill) {
  void* block = fill == block_fill::zeroed ? std::calloc(1, bytes) : std::malloc(bytes);
  if (block == nullptr) {
    say_allocation_failed(state, bytes, fill);
  }
  return block;
}

void say_allocation_failed(const run_state& state, std::size_t bytes, block_fill fill) {
  say_failed(state, std::strerror(errno), "%s (%zu bytes)",
             fill == block_fill::zeroed ? "calloc" : "malloc", bytes);
}
