// Seeded scenes as a two-camera rig sees them: layers at their own distance (so their own
// disparity), subjects moving up, down or sideways, light changing, still scenes and a panning
// rig. Each view is written as a small JPEG, and a raw-like file holds it as its thumbnail: a
// minimal TIFF whose second IFD is the JPEG. For the tests and the simulator; no data is fetched.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace layered_scene {

enum class motion : std::uint8_t {
  moving,   // subjects moving up and down (and a little sideways): a burst of a street
  changing, // a new scene every frame: a time-lapse of something that changes
  still,    // nothing moves; only the sensors' noise differs
  sideways, // subjects moving only sideways
  light,    // nothing moves, the light changes
  pan,      // the rig turns: every layer moves sideways
};

constexpr std::int32_t view_width = 160;
constexpr std::int32_t view_height = 120;

struct scene {
  std::uint32_t seed = 1;
  motion kind = motion::moving;
  std::int32_t rig_vertical = 1; // rows the right view sits below the left one
};

// One view of one frame in grey, view_width by view_height.
std::vector<std::uint8_t> render(const scene& setting, std::int32_t frame, bool right_camera);

// The view as a JPEG (grey, quality 85).
std::vector<std::uint8_t> encode_jpeg(const std::vector<std::uint8_t>& grey, std::int32_t width,
                                      std::int32_t height);

// A little-endian TIFF of a tiny first image whose IFD1 holds the JPEG as its thumbnail.
std::vector<std::uint8_t> tiff_with_thumbnail(const std::vector<std::uint8_t>& jpeg);

// Writes the file; returns false when it cannot.
bool write_file(const std::string& path, const std::vector<std::uint8_t>& bytes);

// Both: the frame's view of one camera, written as a raw-like file at path.
bool write_view(const std::string& path, const scene& setting, std::int32_t frame,
                bool right_camera);

} // namespace layered_scene
