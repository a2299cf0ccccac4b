// The shapes every message of the run shares, each written once: the program's name in front of a
// line on standard error, the line of a failed call, and a block whose allocation failure is said.
// In: the run (for its name) and what the line says; out: the line on standard error, or the
// block.
#pragma once

#include <cstddef>

struct run_state;

// "NAME: " and the formatted text on standard error; the text ends its own line.
void say(const run_state& state, const char* format, ...) __attribute__((format(printf, 2, 3)));

// "NAME: CALL (WHAT) failed <REASON>" and a line feed, with the formatted text naming the call and
// what it was given, and reason the system's words (strerror) or the tool's ending.
void say_failed(const run_state& state, const char* reason, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

enum class block_fill { as_found, zeroed };

// One block of bytes from malloc (calloc when zeroed), or nullptr after say_allocation_failed.
void* allocate_block(const run_state& state, std::size_t bytes, block_fill fill);
// "NAME: malloc (N bytes) failed <REASON>" (calloc when zeroed), with errno's text.
void say_allocation_failed(const run_state& state, std::size_t bytes, block_fill fill);
