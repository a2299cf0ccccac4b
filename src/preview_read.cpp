// Reading where a raw file's previews lie, and their bytes.
#include "preview_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

// A column of -T output up to the next tab or the end; "-" (no such tag) and anything that is
// not a whole number read as -1. Returns where the next column starts.
const char* read_number(const char* text, std::int64_t& value) {
  value = 0;
  bool digits = false;
  bool other = false;
  constexpr std::int64_t largest = std::int64_t{1} << 48; // far beyond any raw file
  for (; *text != '\0' && *text != '\t'; ++text) {
    if (*text >= '0' && *text <= '9' && value < largest) {
      value = value * 10 + (*text - '0');
      digits = true;
    } else {
      other = true;
    }
  }
  if (!digits || other) {
    value = -1;
  }
  return *text == '\t' ? text + 1 : text;
}

} // namespace

std::int32_t read_preview_places(const char* answer, preview_places& places) {
  std::int32_t count = 0;
  for (std::size_t place = 0; place < preview_place_count; ++place) {
    std::int64_t offset = 0;
    std::int64_t length = 0;
    answer = read_number(answer, offset);
    answer = read_number(answer, length);
    if (offset >= 0 && length > 0) {
      places[static_cast<std::size_t>(count++)] = {offset, length};
    }
  }
  for (std::size_t place = static_cast<std::size_t>(count); place < preview_place_count; ++place) {
    places[place] = {};
  }
  std::sort(places.begin(), places.begin() + count,
            [](const preview_place& a, const preview_place& b) { return a.length < b.length; });
  return count;
}

preview_bytes read_preview_bytes(const char* path, const preview_place& place, std::uint8_t* buffer,
                                 std::size_t capacity, const char*& failed_call) {
  failed_call = nullptr;
  if (place.length < 4 || static_cast<std::uint64_t>(place.length) > capacity) {
    return preview_bytes::not_jpeg;
  }
  const int file = open(path, O_RDONLY | O_CLOEXEC);
  if (file < 0) {
    failed_call = "open";
    return preview_bytes::failed;
  }
  const auto wanted = static_cast<std::size_t>(place.length);
  std::size_t got = 0;
  preview_bytes result = preview_bytes::read;
  while (got < wanted) {
    const ssize_t read_now =
        pread(file, buffer + got, wanted - got,
              static_cast<off_t>(place.offset + static_cast<std::int64_t>(got)));
    if (read_now < 0 && errno == EINTR) {
      continue;
    }
    if (read_now < 0) {
      failed_call = "pread";
      result = preview_bytes::failed;
      break;
    }
    if (read_now == 0) {
      result = preview_bytes::not_jpeg; // the file ends before the preview does
      break;
    }
    got += static_cast<std::size_t>(read_now);
  }
  const int saved = errno;
  close(file);
  errno = saved;
  // A JPEG begins with its start-of-image marker and the next marker's first byte.
  constexpr std::array<std::uint8_t, 3> jpeg_start = {0xff, 0xd8, 0xff};
  if (result == preview_bytes::read && !std::equal(jpeg_start.begin(), jpeg_start.end(), buffer)) {
    return preview_bytes::not_jpeg;
  }
  return result;
}
