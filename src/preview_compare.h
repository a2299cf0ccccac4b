// Comparing two cameras' previews as a stereo rig sees them: each preview decoded to grey at a
// fixed width, then scored by how well a left and a right view agree under horizontal shifts,
// band by band (near and far things have different disparities), once on gradients and once on
// a census transform. A score means something only beside other scores of the same stretch.
//
// In: the JPEG bytes of a preview; out: a grey picture and scores. Nothing here reads files.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr std::int32_t preview_width = 128;
constexpr std::int32_t preview_max_height = 192; // portrait views are cut at this height
constexpr std::size_t preview_pixels = static_cast<std::size_t>(preview_width) * preview_max_height;

// Decoded pictures larger than this, at the scale nearest above the preview width, are refused.
constexpr std::size_t largest_decoded_pixels = std::size_t{1024} * 1024;

// One preview in grey, preview_width pixels a row; height 0 when it could not be decoded.
struct grey_preview {
  std::int32_t height = 0;
  std::uint8_t* pixels = nullptr; // preview_pixels bytes, owned by the caller's work space
};

// A decoder and the space it decodes into before the picture is scaled to the preview width.
struct jpeg_decoder {
  void* handle = nullptr;          // the library's decompressor
  std::uint8_t* scratch = nullptr; // largest_decoded_pixels bytes, the caller's
};

// What the rig's decided pairs teach: how far the right view sits below the left one, and the
// range of horizontal shifts (left x minus right x) a band of a true pair takes.
struct rig_model {
  std::int32_t vertical = 0;
  std::int32_t low_shift = -preview_width / 4;
  std::int32_t high_shift = preview_width / 4;
};

// The widest shift range, for frames of one camera and for a rig not yet learnt.
rig_model unlearnt_rig();

// Returns false, with the library's message in the decoder's handle, when it cannot start.
bool start_decoder(jpeg_decoder& decoder);
void end_decoder(jpeg_decoder& decoder);

// The JPEG's pixel width, or 0 when its header cannot be read.
std::int32_t jpeg_width(jpeg_decoder& decoder, const std::uint8_t* jpeg, std::size_t size);

// Decodes to grey, scaled to preview_width. Returns false for a JPEG the library refuses, one
// narrower than preview_width, or one too large to decode.
bool decode_preview(jpeg_decoder& decoder, const std::uint8_t* jpeg, std::size_t size,
                    grey_preview& out);

// The blocks the scores below take a view in, row by row: each is matched under a shift of its
// own, as near and far things have different disparities.
constexpr std::int32_t block_rows = 8;
constexpr std::int32_t block_columns = 16;
constexpr std::int32_t most_blocks =
    preview_max_height / block_rows * (preview_width / block_columns);

// What the scores compare of a preview, taken once however often it is compared: the gradients
// and the census transform of the slightly blurred picture, preview_pixels each.
struct preview_features {
  std::int32_t height = 0;
  std::int16_t* x = nullptr;
  std::int16_t* y = nullptr;
  std::uint8_t* census = nullptr;
};
constexpr std::size_t feature_bytes = preview_pixels * (2 * sizeof(std::int16_t) + 1);

void take_features(const grey_preview& view, preview_features& out);

// Gradient agreement: per block, the best normalised cross-correlation of the two views'
// gradients over the rig's shifts, averaged over the blocks with texture, each weighted by
// weights (most_blocks of them) when given. From -1 to 1. With plain, the unweighted mean goes
// there too.
double gradient_score(const preview_features& left, const preview_features& right,
                      const rig_model& rig, const double* weights = nullptr,
                      double* plain = nullptr);

// Census agreement: per block, the fewest differing census bits over the rig's shifts, as a
// share of agreeing bits, averaged over the blocks, weighted as above when given. From 0 to 1.
double census_score(const preview_features& left, const preview_features& right,
                    const rig_model& rig, const double* weights = nullptr);

// How much each block of the scores above (under the rig's vertical offset) changes from one
// frame of a camera to the next: 1 less their gradient agreement as they stand, added to
// changes (most_blocks of them). Returns the number of blocks.
std::int32_t block_changes(const preview_features& earlier, const preview_features& later,
                           std::int32_t vertical, double* changes);

// How two frames of one camera differ, block by block: their mean gradient agreement as they
// stand, with each block shifted sideways as far as a rig's disparity reaches, and with each
// block shifted up or down. Frames that agree as they stand are a still scene (or only the
// light changed); frames that agree much better sideways than up or down show sideways motion,
// which looks like disparity.
struct frame_change {
  double unshifted = 0;
  double sideways = 0;
  double upright = 0;
};
frame_change compare_frames(const preview_features& earlier, const preview_features& later);

// The vertical offset under which the two views of a true pair agree best, and the smallest
// and largest band shift there. Returns false when the views share too little texture to say.
bool measure_rig(const preview_features& left, const preview_features& right, rig_model& measured);

// The same for two previews alone, their features taken on the stack.
double gradient_score(const grey_preview& left, const grey_preview& right, const rig_model& rig);
double census_score(const grey_preview& left, const grey_preview& right, const rig_model& rig);
frame_change compare_frames(const grey_preview& earlier, const grey_preview& later);
bool measure_rig(const grey_preview& left, const grey_preview& right, rig_model& measured);
