// Rendering the layered scenes and wrapping their views as thumbnails of raw-like files.
#include "layered_scene.h"

#include <turbojpeg.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

namespace layered_scene {

namespace {

// Each step can be undone on 32 bits (shift-xors, odd multipliers), so different inputs give
// different outputs. Zero maps to zero, so callers fold in constants first.
std::uint32_t mix(std::uint32_t value) {
  value ^= value >> 16U;
  value *= 0x7feb352dU;
  value ^= value >> 15U;
  value *= 0x846ca68bU;
  value ^= value >> 16U;
  return value;
}

// The nesting makes a and b count differently, so (1, 2) and (2, 1) give unrelated values. The
// casts let negative lattice coordinates wrap in a defined way. Changing a constant here redraws
// every scene.
std::uint32_t hash(std::uint32_t seed, std::int32_t a, std::int32_t b, std::uint32_t c = 0) {
  return mix(seed ^ mix(static_cast<std::uint32_t>(a) * 0x9e3779b1U ^
                        mix(static_cast<std::uint32_t>(b) + 0x85ebca6bU + c * 0xc2b2ae35U)));
}

// Dividing by 2^32 gives 0 up to but never 1; the disparity bands in lay_out rely on that open
// end.
double unit(std::uint32_t value) {
  return static_cast<double>(value) / 4294967296.0;
}

// Value noise at one scale: the lattice's random levels, smoothly interpolated.
double value_noise(std::uint32_t seed, double u, double v, double scale) {
  const double x = u / scale;
  const double y = v / scale;
  // Floor, not truncation, because u and v go negative left of and above a blob's centre. With u =
  // -4.5 and scale 9, x is -0.5, x0 is -1 and fx is 0.5, still within 0 to 1.
  const auto x0 = static_cast<std::int32_t>(std::floor(x));
  const auto y0 = static_cast<std::int32_t>(std::floor(y));
  const double fx = x - x0;
  const double fy = y - y0;
  // The smoothstep has zero slope at 0 and 1, so no creases show along the lattice lines.
  const double sx = fx * fx * (3 - 2 * fx);
  const double sy = fy * fy * (3 - 2 * fy);
  const double a = unit(hash(seed, x0, y0));
  const double b = unit(hash(seed, x0 + 1, y0));
  const double c = unit(hash(seed, x0, y0 + 1));
  const double d = unit(hash(seed, x0 + 1, y0 + 1));
  return (a * (1 - sx) + b * sx) * (1 - sy) + (c * (1 - sx) + d * sx) * sy;
}

// A layer's texture, 0 to 255, in its own world coordinates.
double texture(std::uint32_t seed, double u, double v) {
  // The weights add up to 1, so the level runs from 38.25 to just under 255. Each scale has a seed
  // of its own, or the three lattices would repeat the same levels.
  return 255 * (0.15 + 0.45 * value_noise(seed, u, v, 9.0) +
                0.3 * value_noise(seed + 1, u, v, 3.5) + 0.1 * value_noise(seed + 2, u, v, 1.5));
}

// A textured disc; x and y are its centre in world pixels, before any camera shift.
struct blob {
  double x = 0;
  double y = 0;
  double radius = 0;
  double disparity = 0;
  double speed_x = 0; // world pixels a frame
  double speed_y = 0;
  std::uint32_t texture_seed = 0;
};

// Must cover the largest count lay_out can draw, 4 + 2 = 6, since the array is indexed without a
// check.
constexpr std::int32_t most_blobs = 6;

struct laid_out {
  std::array<blob, most_blobs> blobs;
  std::int32_t count = 0;
  double background_disparity = 2;
  std::uint32_t background_seed = 0;
};

// The result lies from -radius up to extent + radius, so a disc jumps only once it has cleared the
// extent. The second fmod is needed because fmod keeps the sign: at = -30, radius 20 and extent
// 160 give a span of 200, then -10, 190 and finally 170.
double wrapped(double at, double radius, double extent) {
  const double span = extent + 2 * radius;
  return std::fmod(std::fmod(at + radius, span) + span, span) - radius;
}

// The scene's layout at one frame: blobs sorted far to near.
laid_out lay_out(const scene& setting, std::int32_t frame) {
  laid_out out;
  const std::uint32_t seed = setting.seed * 7919U + 17U;
  out.background_seed = hash(seed, 1, 2);
  out.background_disparity = 1 + 2 * unit(hash(seed, 3, 4));
  out.count = 4 + static_cast<std::int32_t>(hash(seed, 5, 6) % 3);
  // A time-lapse of a changing scene lays out its subjects anew every frame.
  const std::uint32_t layout_seed =
      setting.kind == motion::changing ? hash(seed, 7, frame) : hash(seed, 7, 8);
  for (std::int32_t b = 0; b < out.count; ++b) {
    blob& one = out.blobs[static_cast<std::size_t>(b)];
    one.x = 10 + (view_width - 20) * unit(hash(layout_seed, b, 1));
    one.y = 10 + (view_height - 20) * unit(hash(layout_seed, b, 2));
    one.radius = 12 + 16 * unit(hash(layout_seed, b, 3));
    // Each blob draws from its own band, so index order is already far to near without sorting.
    // With 4 blobs the bands are 3.5 wide: blob 0 gets 5 to 8.5, blob 1 gets 8.5 to 12. All stay
    // nearer than the background, whose disparity is below 3.
    one.disparity = 5 + 14 * (b + unit(hash(layout_seed, b, 4))) / out.count;
    one.texture_seed = hash(layout_seed, b, 5);
    // Direction and pace come from the scene's seed, not the frame, so a position is simply start
    // plus speed times frame. Frames can therefore be rendered in any order, with no state between
    // them.
    const double direction = (hash(seed, b, 6) & 1U) != 0 ? 1.0 : -1.0;
    const double pace = 4 + 4 * unit(hash(seed, b, 7));
    switch (setting.kind) {
    case motion::moving:
      one.speed_y = direction * pace;
      one.speed_x = 0.5 * (unit(hash(seed, b, 8)) - 0.5);
      break;
    case motion::sideways:
      one.speed_x = direction * pace;
      break;
    default:
      break;
    }
    // Subjects that leave the view come back in on the other side.
    one.x = wrapped(one.x + one.speed_x * frame, one.radius, view_width);
    one.y = wrapped(one.y + one.speed_y * frame, one.radius, view_height);
  }
  return out;
}

// The factor depends on the frame but not the camera, so both views of a frame brighten together.
// It can exceed 1 (up to 1.1 for light), which render's clamp absorbs.
double light_at(const scene& setting, std::int32_t frame) {
  if (setting.kind == motion::light) {
    return 0.6 + 0.5 * unit(hash(setting.seed, frame, 99));
  }
  if (setting.kind == motion::changing) {
    return 0.85 + 0.2 * unit(hash(setting.seed, frame, 98));
  }
  return 1.0;
}

} // namespace

std::vector<std::uint8_t> render(const scene& setting, std::int32_t frame, bool right_camera) {
  const laid_out layout = lay_out(setting, frame);
  // Added to the background and the blobs alike, so a pan shifts all layers by the same 4 pixels a
  // frame.
  const double pan = setting.kind == motion::pan ? 4.0 * frame : 0.0;
  const double light = light_at(setting, frame) * (right_camera ? 0.94 : 1.0);
  // Half the disparity goes to each camera. A point at world x 80 with disparity 10 lands in
  // column 85 on the left and 75 on the right.
  const double half = right_camera ? 0.5 : -0.5; // where the camera sits along the bar
  const double vertical = right_camera ? setting.rig_vertical : 0;
  // Frame and camera both enter the seed, so even a still scene never repeats its noise pattern
  // between views.
  const std::uint32_t noise_seed = hash(setting.seed, frame, right_camera ? 2 : 1, 77);
  std::vector<std::uint8_t> grey(static_cast<std::size_t>(view_width * view_height));
  for (std::int32_t y = 0; y < view_height; ++y) {
    for (std::int32_t x = 0; x < view_width; ++x) {
      const double v = y + vertical;
      double level =
          texture(layout.background_seed, x + pan + half * layout.background_disparity, v);
      // Nearer blobs come later and overwrite farther ones, which is how occlusion arises; this
      // depends on lay_out's order.
      for (std::int32_t b = 0; b < layout.count; ++b) {
        const blob& one = layout.blobs[static_cast<std::size_t>(b)];
        const double u = x + pan + half * one.disparity;
        const double dx = u - one.x;
        const double dy = v - one.y;
        if (dx * dx + dy * dy < one.radius * one.radius) {
          // Sampling relative to the centre makes the texture travel with its blob.
          level = texture(one.texture_seed, dx, dy);
        }
      }
      const double noise = 6 * (unit(hash(noise_seed, x, y)) - 0.5);
      // The clamp must precede the cast, as converting an out-of-range double to a byte is
      // undefined. Noise is added after the light, so it keeps its strength of 3 levels either way
      // in dark frames.
      grey[static_cast<std::size_t>(y * view_width + x)] =
          static_cast<std::uint8_t>(std::clamp(level * light + noise, 0.0, 255.0));
    }
  }
  return grey;
}

// Returns an empty vector on failure. The caller must supply width times height bytes, as the size
// of grey is not checked.
std::vector<std::uint8_t> encode_jpeg(const std::vector<std::uint8_t>& grey, std::int32_t width,
                                      std::int32_t height) {
  tjhandle handle = tjInitCompress();
  // A null buffer makes TurboJPEG allocate one itself, which has to go back through tjFree; the
  // result is copied out before that.
  unsigned char* bytes = nullptr;
  unsigned long size = 0;
  std::vector<std::uint8_t> jpeg;
  if (handle != nullptr && tjCompress2(handle, grey.data(), width, width, height, TJPF_GRAY, &bytes,
                                       &size, TJSAMP_GRAY, 85, 0) == 0) {
    jpeg.assign(bytes, bytes + size);
  }
  tjFree(bytes);
  if (handle != nullptr) {
    tjDestroy(handle);
  }
  return jpeg;
}

namespace {

// Low byte first, matching the II mark in the TIFF header.
void put16(std::vector<std::uint8_t>& out, std::uint32_t value) {
  out.push_back(static_cast<std::uint8_t>(value & 0xffU));
  out.push_back(static_cast<std::uint8_t>((value >> 8U) & 0xffU));
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  put16(out, value & 0xffffU);
  put16(out, value >> 16U);
}

// One IFD entry holding a single SHORT (type 3) or LONG (type 4).
void entry(std::vector<std::uint8_t>& out, std::uint32_t tag, std::uint32_t type,
           std::uint32_t value) {
  put16(out, tag);
  put16(out, type);
  put32(out, 1);
  // A SHORT sits in the first two bytes of the four-byte value field, so its padding follows it.
  // Either way an entry takes 12 bytes, which the offsets in tiff_with_thumbnail count on.
  if (type == 3) {
    put16(out, value);
    put16(out, 0);
  } else {
    put32(out, value);
  }
}

} // namespace

std::vector<std::uint8_t> tiff_with_thumbnail(const std::vector<std::uint8_t>& jpeg) {
  // Header, IFD0 of a 1x1 grey image whose one byte follows it, then IFD1 and the JPEG.
  constexpr std::uint32_t ifd0 = 8;
  // Must equal the number of entry calls below, in ascending tag order as TIFF asks; otherwise all
  // later offsets are wrong. Here IFD0 takes 102 bytes, the strip is at 110, IFD1 at 112 and the
  // JPEG at 154.
  constexpr std::uint32_t ifd0_entries = 8;
  constexpr std::uint32_t ifd0_size = 2 + 12 * ifd0_entries + 4;
  constexpr std::uint32_t strip = ifd0 + ifd0_size;
  // One byte of pixel and one of padding, since an IFD has to start at an even offset.
  constexpr std::uint32_t ifd1 = strip + 2;
  constexpr std::uint32_t ifd1_entries = 3;
  constexpr std::uint32_t ifd1_size = 2 + 12 * ifd1_entries + 4;
  constexpr std::uint32_t thumbnail = ifd1 + ifd1_size;
  std::vector<std::uint8_t> out = {'I', 'I', 42, 0};
  put32(out, ifd0);
  put16(out, ifd0_entries);
  entry(out, 256, 3, 1);     // ImageWidth
  entry(out, 257, 3, 1);     // ImageLength
  entry(out, 258, 3, 8);     // BitsPerSample
  entry(out, 259, 3, 1);     // Compression: none
  entry(out, 262, 3, 1);     // PhotometricInterpretation: black is zero
  entry(out, 273, 4, strip); // StripOffsets
  entry(out, 278, 3, 1);     // RowsPerStrip
  entry(out, 279, 4, 1);     // StripByteCounts
  // The link to the next IFD; without it a reader would never reach the thumbnail.
  put32(out, ifd1);
  out.push_back(128);
  out.push_back(0);
  put16(out, ifd1_entries);
  entry(out, 259, 3, 6);                                       // Compression: JPEG
  entry(out, 513, 4, thumbnail);                               // JPEGInterchangeFormat
  entry(out, 514, 4, static_cast<std::uint32_t>(jpeg.size())); // its length
  // A zero link ends the chain of IFDs.
  put32(out, 0);
  out.insert(out.end(), jpeg.begin(), jpeg.end());
  return out;
}

bool write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    return false;
  }
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // Closing comes first so that it happens even after a short write. Its result counts too,
  // because buffered bytes may fail only when flushed. A failed write can leave a partial file
  // behind.
  return std::fclose(file) == 0 && written;
}

bool write_view(const std::string& path, const scene& setting, std::int32_t frame,
                bool right_camera) {
  const std::vector<std::uint8_t> jpeg =
      encode_jpeg(render(setting, frame, right_camera), view_width, view_height);
  // A failed encoding stops here before the path is opened, so a file already there keeps its
  // contents.
  return !jpeg.empty() && write_file(path, tiff_with_thumbnail(jpeg));
}

} // namespace layered_scene
