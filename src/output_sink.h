// Buffered output to a descriptor through a buffer the caller owns, so that a capability that
// writes a file or standard output allocates nothing while it writes. In: text pieces; out: the
// bytes on the descriptor, or the first error number of a failed write.
#pragma once

#include <cstddef>

struct output_sink {
  int descriptor = -1;
  char* buffer = nullptr;
  std::size_t capacity = 0;
  std::size_t used = 0;
  int error = 0; // errno of the first failed write; nothing is written after it
};

void sink_write(output_sink& sink, const char* text, std::size_t length);
void sink_text(output_sink& sink, const char* text);
// printf into the buffer; a piece longer than the buffer's free room after a flush is cut.
void sink_printf(output_sink& sink, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Writes out what is buffered. False, with error set, when any write of the sink failed.
bool sink_flush(output_sink& sink);
