// Buffered output to a descriptor through a buffer the caller owns.
#include "output_sink.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// Text gathers in the caller's buffer and reaches the descriptor when the next piece would not fit
// or sink_flush is called, so the last step must be a flush. write_all does the writing for both
// paths: it carries on after short writes and interrupts, and its first failure stays in error and
// stops later writes.
void write_all(output_sink& sink, const char* data, std::size_t length) {
  while (length > 0 && sink.error == 0) {
    const ssize_t written = write(sink.descriptor, data, length);
    if (written < 0) {
      if (errno != EINTR) {
        sink.error = errno;
      }
      continue;
    }
    data += written;
    length -= static_cast<std::size_t>(written);
  }
}

} // namespace

void sink_write(output_sink& sink, const char* text, std::size_t length) {
  if (sink.error != 0) {
    return;
  }
  if (length > sink.capacity - sink.used) {
    sink_flush(sink);
    // A 100-byte piece with a capacity of 64 goes straight out; the flush before it keeps the
    // order of the text.
    if (length > sink.capacity) {
      write_all(sink, text, length);
      return;
    }
  }
  std::memcpy(sink.buffer + sink.used, text, length);
  sink.used += length;
}

void sink_text(output_sink& sink, const char* text) {
  sink_write(sink, text, std::strlen(text));
}

// C varargs, so that the compiler checks every call's format against its arguments.
void sink_printf(output_sink& sink, const char* format, ...) { // NOLINT(cert-dcl50-cpp)
  constexpr std::size_t largest_piece = 512;
  if (sink.capacity - sink.used < largest_piece) {
    sink_flush(sink);
  }
  const std::size_t room = sink.capacity - sink.used;
  std::va_list arguments;
  va_start(arguments, format);
  const int length = std::vsnprintf(sink.buffer + sink.used, room, format, arguments);
  va_end(arguments);
  if (length > 0) {
    // vsnprintf returns the uncut length, so a cut piece counts as room - 1 bytes, without its
    // terminating null.
    sink.used +=
        static_cast<std::size_t>(length) < room ? static_cast<std::size_t>(length) : room - 1;
  }
}

bool sink_flush(output_sink& sink) {
  write_all(sink, sink.buffer, sink.used);
  sink.used = 0;
  return sink.error == 0;
}
