// Finding a raw file's embedded JPEGs through exiftool and reading their bytes from the file.
//
// In: one exiftool -T answer to preview_tags, and the image's path. Out: where each embedded
// JPEG lies, and the bytes of one, checked to begin as a JPEG does. Nothing is decoded here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// Offset and length of the thumbnail, the preview and the JPEG from the raw data, read as
// text; offsets count from the start of the file.
inline constexpr std::array<const char*, 6> preview_tags = {
    "-ThumbnailOffset",    "-ThumbnailLength", "-PreviewImageStart",
    "-PreviewImageLength", "-JpgFromRawStart", "-JpgFromRawLength"};

struct preview_place {
  std::int64_t offset = 0;
  std::int64_t length = 0; // bytes; 0 for none
};

constexpr std::size_t preview_place_count = preview_tags.size() / 2;
using preview_places = std::array<preview_place, preview_place_count>;

// The places the answer names, smallest first; returns how many it names. A column that is not
// a whole number, or a length of zero, names none.
std::int32_t read_preview_places(const char* answer, preview_places& places);

enum class preview_bytes : std::uint8_t {
  read,     // the bytes are in the buffer
  not_jpeg, // past the file's end, larger than the buffer, or not beginning as a JPEG
  failed,   // a system call failed; errno says why and failed_call names it
};

// Reads place.length bytes at place.offset from the file at path into buffer.
preview_bytes read_preview_bytes(const char* path, const preview_place& place, std::uint8_t* buffer,
                                 std::size_t capacity, const char*& failed_call);
