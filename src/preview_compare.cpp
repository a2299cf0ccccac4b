// Decoding previews to grey and scoring a left view against a right one.
#include "preview_compare.h"

#include <turbojpeg.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>

namespace {

// Each preview becomes blurred gradients and a census map, and two previews are compared block by
// block, with each 16 by 8 block taking the horizontal shift that suits it best. A rig_model sets
// the vertical offset and the range of shifts tried. The gradient scores, the frame comparisons
// and measure_rig all go through best_gradient_band, while the census score has its own search.
// Blocks are numbered band by band from the first shared row, so a weight array and the results
// refer to the same block by index. A preview must be decoded before its features are taken, and
// the features must exist before any score.
constexpr std::int32_t band_rows = block_rows;
constexpr std::int32_t blocks_a_band = preview_width / block_columns;
constexpr std::int32_t most_bands = preview_max_height / band_rows * blocks_a_band;
static_assert(most_bands == most_blocks);
// Bands whose gradients hold less than this a pixel (grey levels squared) are flat: sky, a
// wall out of focus. Their correlation is noise.
constexpr double least_texture = 4.0;
constexpr std::int32_t largest_vertical = 8; // rows either way the rig may sit off level
constexpr std::int32_t census_bits = 8;      // the neighbours of a pixel
constexpr double no_score = -2;              // below any correlation

std::size_t pixel_at(std::int32_t row, std::int32_t column) {
  return static_cast<std::size_t>(row) * static_cast<std::size_t>(preview_width) +
         static_cast<std::size_t>(column);
}

// Horizontal and vertical central differences of a preview; 0 on its border.
struct gradients {
  const std::int16_t* x;
  const std::int16_t* y;
};

gradients gradients_of(const preview_features& features) {
  return {features.x, features.y};
}

// A [1 2 1] blur either way. The scaled thumbnails' finest detail is aliased, and differs
// between the two views by the sub-pixel part of the disparity and the rig's vertical offset; a
// slight blur lets both scores see the shapes rather than the aliasing.
void smooth(const grey_preview& view, std::array<std::uint8_t, preview_pixels>& out) {
  const std::int32_t w = preview_width;
  // The sideways sums are kept undivided, up to 4 * 255 = 1020, so they need 16 bits. Dividing
  // only after the second pass means rounding once.
  std::array<std::uint16_t, preview_pixels> across{};
  for (std::int32_t row = 0; row < view.height; ++row) {
    const std::uint8_t* line = view.pixels + static_cast<std::ptrdiff_t>(row) * w;
    for (std::int32_t c = 0; c < w; ++c) {
      // The outermost pixel stands in for its missing neighbour, here and in the vertical pass, so
      // the edges keep their brightness instead of fading to black.
      const std::int32_t l = line[std::max(0, c - 1)];
      const std::int32_t r = line[std::min(w - 1, c + 1)];
      across[pixel_at(row, c)] = static_cast<std::uint16_t>(l + 2 * line[c] + r);
    }
  }
  for (std::int32_t row = 0; row < view.height; ++row) {
    for (std::int32_t c = 0; c < w; ++c) {
      const std::int32_t u = across[pixel_at(std::max(0, row - 1), c)];
      const std::int32_t d = across[pixel_at(std::min(view.height - 1, row + 1), c)];
      // The two passes' weights multiply to 16, and adding 8 rounds to the nearest. An area of
      // solid 255 gives (4080 + 8) / 16 = 255, so the result always fits a byte.
      out[pixel_at(row, c)] =
          static_cast<std::uint8_t>((u + 2 * across[pixel_at(row, c)] + d + 8) / 16);
    }
  }
}

void take_gradients(const grey_preview& view, std::int16_t* out_x, std::int16_t* out_y) {
  const std::int32_t w = preview_width;
  // The whole buffer is cleared, not just the view's rows, so the border and everything below a
  // short view hold 0 rather than an earlier preview's values.
  std::fill_n(out_x, preview_pixels, std::int16_t{0});
  std::fill_n(out_y, preview_pixels, std::int16_t{0});
  for (std::int32_t row = 1; row + 1 < view.height; ++row) {
    const std::uint8_t* line = view.pixels + static_cast<std::ptrdiff_t>(row) * w;
    for (std::int32_t column = 1; column + 1 < w; ++column) {
      const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(row) * w + column;
      // A difference runs from -255 to 255, which is why the output is 16 bits wide. It is not
      // halved, and least_texture is compared with energies on this doubled scale.
      out_x[at] = static_cast<std::int16_t>(line[column + 1] - line[column - 1]);
      out_y[at] = static_cast<std::int16_t>(line[column + w] - line[column - w]);
    }
  }
}

// 3x3 census: one bit per neighbour darker than the centre; 0 on the border.
void take_census(const grey_preview& view, std::uint8_t* out) {
  const std::int32_t w = preview_width;
  std::fill_n(out, preview_pixels, std::uint8_t{0});
  for (std::int32_t row = 1; row + 1 < view.height; ++row) {
    for (std::int32_t column = 1; column + 1 < w; ++column) {
      const std::uint8_t* centre = view.pixels + static_cast<std::ptrdiff_t>(row) * w + column;
      // The order decides which bit a neighbour gets: the upper left ends in bit 7, the lower
      // right in bit 0. Any order would do, provided both views use the same one.
      const std::array<std::int32_t, census_bits> around = {-w - 1, -w,    -w + 1, -1,
                                                            1,      w - 1, w,      w + 1};
      std::uint32_t bits = 0;
      for (const std::int32_t neighbour : around) {
        // An equal neighbour gives 0, so a perfectly flat area has the census value 0.
        bits = (bits << 1U) | (centre[neighbour] < *centre ? 1U : 0U);
      }
      out[pixel_at(row, column)] = static_cast<std::uint8_t>(bits);
    }
  }
}

// The rows of the left view whose row `vertical` further down in the right view exists, both
// clear of the one-pixel border.
void shared_rows(std::int32_t left_height, std::int32_t right_height, std::int32_t vertical,
                 std::int32_t& first, std::int32_t& end) {
  first = std::max(1, 1 - vertical);
  end = std::min(left_height - 1, right_height - 1 - vertical);
}

// The left columns of a block whose column `shift` to the left exists in the right view.
void shared_columns(std::int32_t block, std::int32_t shift, std::int32_t& first,
                    std::int32_t& end) {
  first = std::max({1, 1 + shift, block * block_columns});
  end = std::min({preview_width - 1, preview_width - 1 + shift, (block + 1) * block_columns});
}

// A block's best match. The score stays at no_score when no shift could be scored, and shift then
// means nothing.
struct band_best {
  double score = no_score;
  std::int32_t shift = 0;
  bool textured = false;
};

// The rows and columns of a block, and where the right view's pixels lie against the left's.
struct block_place {
  std::int32_t first_row;
  std::int32_t end_row;
  std::int32_t first_column;
  std::int32_t end_column;
  std::int32_t vertical;
  std::int32_t shift;
};

struct gradient_sums {
  std::int64_t cross = 0;
  std::int64_t left_energy = 0;
  std::int64_t right_energy = 0;
};

// Both energies are summed over exactly the pixels that enter the cross term, which keeps the
// correlation built from them between -1 and 1.
gradient_sums sum_block(const gradients& left, const gradients& right, const block_place& place) {
  gradient_sums sums;
  for (std::int32_t row = place.first_row; row < place.end_row; ++row) {
    // The column is added to these row starts later. A negative shift wraps when cast to unsigned,
    // and the subtraction wraps it back: row 1 with shift -5 gives 128 + 5 = 133.
    const std::size_t l = pixel_at(row, 0);
    // Never below the first row's start: rows start at 1, shifts stay within the width.
    const std::size_t r = pixel_at(row + place.vertical, 0) - static_cast<std::size_t>(place.shift);
    // A row of a block sums to at most 32 * 2 * 255 * 255 a term: 32 bits hold it, and the
    // compiler can vectorise the row.
    std::int32_t cross = 0;
    std::int32_t left_energy = 0;
    std::int32_t right_energy = 0;
    for (std::int32_t column = place.first_column; column < place.end_column; ++column) {
      const auto c = static_cast<std::size_t>(column);
      const std::int32_t lx = left.x[l + c];
      const std::int32_t ly = left.y[l + c];
      const std::int32_t rx = right.x[r + c];
      const std::int32_t ry = right.y[r + c];
      // The dot product of the two gradient vectors: edges that run the same way add to it, while
      // edges of opposite contrast take away from it.
      cross += lx * rx + ly * ry;
      left_energy += lx * lx + ly * ly;
      right_energy += rx * rx + ry * ry;
    }
    sums.cross += cross;
    sums.left_energy += left_energy;
    sums.right_energy += right_energy;
  }
  return sums;
}

// Tries every shift in the rig's range and keeps the best correlation. The row range must not be
// empty, since texture is divided by its size. An empty shift range leaves the result unscored and
// untextured.
band_best best_gradient_band(const gradients& left, const gradients& right, std::int32_t block,
                             std::int32_t first_row, std::int32_t end_row, std::int32_t vertical,
                             const rig_model& rig) {
  band_best best;
  double texture = 0; // gradient energy a pixel of the left block, at the first shift tried
  bool measured = false;
  for (std::int32_t shift = rig.low_shift; shift <= rig.high_shift; ++shift) {
    block_place place{first_row, end_row, 0, 0, vertical, shift};
    shared_columns(block, shift, place.first_column, place.end_column);
    // At least 8 of the 16 columns must overlap, as a thin strip can match well by chance. Block 0
    // is therefore tried up to shift 7, which leaves columns 8 to 15, and skipped from shift 8 on.
    if (place.end_column - place.first_column < block_columns / 2) {
      continue;
    }
    const gradient_sums sums = sum_block(left, right, place);
    if (!measured) {
      texture = static_cast<double>(sums.left_energy) /
                static_cast<double>(std::int64_t{end_row - first_row} *
                                    (place.end_column - place.first_column));
      measured = true;
    }
    // Without gradients in one of the views the division below would be 0 / 0.
    if (sums.left_energy == 0 || sums.right_energy == 0) {
      continue;
    }
    // Dividing by both energies cancels a difference in contrast. If the right gradients are twice
    // the left ones, cross is 2E and the energies are E and 4E, so the score is 2E / 2E = 1.
    const double score =
        static_cast<double>(sums.cross) /
        std::sqrt(static_cast<double>(sums.left_energy) * static_cast<double>(sums.right_energy));
    // On a tie the lowest shift stays, because only a strictly better score replaces it.
    if (score > best.score) {
      best.score = score;
      best.shift = shift;
    }
  }
  // Texture is judged on the left view alone, but a block whose right side was blank at every
  // shift has no score and so does not count as textured either.
  best.textured = measured && texture >= least_texture && best.score > no_score;
  return best;
}

// The mean of the textured bands' best scores under one vertical offset; the bands' shifts too.
double gradient_bands(const gradients& left, const gradients& right, std::int32_t left_height,
                      std::int32_t right_height, std::int32_t vertical, const rig_model& rig,
                      std::array<band_best, most_bands>& bands, std::int32_t& band_count,
                      const double* weights = nullptr, double* plain = nullptr) {
  std::int32_t first = 0;
  std::int32_t end = 0;
  shared_rows(left_height, right_height, vertical, first, end);
  band_count = 0;
  double sum = 0;
  double textured = 0;
  double plain_sum = 0;
  std::int32_t plain_count = 0;
  // A last band with at least half its rows still counts. With rows 1 to 83 shared (end 84), bands
  // start at 1, 9 and so on to 73; one at 81 would need end to be 85 or more. That makes 10 bands,
  // or 80 blocks.
  for (std::int32_t row = first; row + band_rows / 2 <= end; row += band_rows) {
    for (std::int32_t block = 0; block < blocks_a_band && band_count < most_bands; ++block) {
      const band_best best = best_gradient_band(left, right, block, row,
                                                std::min(row + band_rows, end), vertical, rig);
      // The index advances for flat blocks too, so weights[i] keeps naming the same block whatever
      // the texture of those before it.
      const double weight = weights == nullptr ? 1.0 : weights[band_count];
      bands[static_cast<std::size_t>(band_count++)] = best;
      if (best.textured) {
        sum += weight * best.score;
        textured += weight;
        plain_sum += best.score;
        ++plain_count;
      }
    }
  }
  if (plain != nullptr) {
    *plain = plain_count == 0 ? 0.0 : plain_sum / plain_count;
  }
  // With no textured block, or only weights of 0, the result is 0, the same as for views that do
  // not correlate.
  return textured <= 0 ? 0.0 : sum / textured;
}

// Scales a grey picture to preview_width by averaging the source pixels each target covers.
void scale_to_preview(const std::uint8_t* source, std::int32_t width, std::int32_t height,
                      grey_preview& out) {
  // The height follows the width's scale, rounded: 160 by 120 becomes (120 * 128 + 80) / 160 = 96
  // rows. A tall picture is cut at the bottom rather than squeezed, since step below stays the
  // same for rows and columns.
  const std::int32_t target_height =
      std::clamp<std::int32_t>((height * preview_width + width / 2) / width, 1, preview_max_height);
  const double step = static_cast<double>(width) / preview_width;
  for (std::int32_t row = 0; row < target_height; ++row) {
    const auto top = static_cast<std::int32_t>(row * step);
    const std::int32_t bottom =
        std::min(height, std::max(top + 1, static_cast<std::int32_t>((row + 1) * step)));
    for (std::int32_t column = 0; column < preview_width; ++column) {
      // With a width of 160, step is 1.25: column 0 averages source column 0 alone, column 3
      // averages columns 3 and 4. Taking at least one source pixel keeps count above zero.
      const auto from = static_cast<std::int32_t>(column * step);
      const std::int32_t to =
          std::min(width, std::max(from + 1, static_cast<std::int32_t>((column + 1) * step)));
      std::int32_t sum = 0;
      for (std::int32_t y = top; y < bottom; ++y) {
        for (std::int32_t x = from; x < to; ++x) {
          sum += source[static_cast<std::ptrdiff_t>(y) * width + x];
        }
      }
      const std::int32_t count = (bottom - top) * (to - from);
      out.pixels[static_cast<std::ptrdiff_t>(row) * preview_width + column] =
          static_cast<std::uint8_t>((sum + count / 2) / count);
    }
  }
  out.height = target_height;
}

} // namespace

// The member defaults of rig_model: level views and shifts from -32 to 32.
rig_model unlearnt_rig() {
  return {};
}

bool start_decoder(jpeg_decoder& decoder) {
  decoder.handle = tjInitDecompress();
  return decoder.handle != nullptr;
}

// Clearing the handle makes a second call harmless. The scratch space is left to its owner.
void end_decoder(jpeg_decoder& decoder) {
  if (decoder.handle != nullptr) {
    tjDestroy(decoder.handle);
    decoder.handle = nullptr;
  }
}

// Reads only the header. The size test keeps the cast from cutting the length short where unsigned
// long is narrower than size_t.
std::int32_t jpeg_width(jpeg_decoder& decoder, const std::uint8_t* jpeg, std::size_t size) {
  int width = 0;
  int height = 0;
  int subsampling = 0;
  int colours = 0;
  if (size > static_cast<std::size_t>(~0UL >> 1U) ||
      tjDecompressHeader3(decoder.handle, jpeg, static_cast<unsigned long>(size), &width, &height,
                          &subsampling, &colours) != 0) {
    return 0;
  }
  return width;
}

bool decode_preview(jpeg_decoder& decoder, const std::uint8_t* jpeg, std::size_t size,
                    grey_preview& out) {
  // Set first, so that every failure below leaves an empty preview, which the scores treat as
  // having no rows.
  out.height = 0;
  int width = 0;
  int height = 0;
  int subsampling = 0;
  int colours = 0;
  if (tjDecompressHeader3(decoder.handle, jpeg, static_cast<unsigned long>(size), &width, &height,
                          &subsampling, &colours) != 0 ||
      width < preview_width || height < 2) {
    return false;
  }
  // The smallest scale the library decodes at that still covers the preview width.
  int factor_count = 0;
  const tjscalingfactor* factors = tjGetScalingFactors(&factor_count);
  int scaled_width = width;
  int scaled_height = height;
  // Starting from the full size rules out the enlarging factors. A width of 1616 decoded at 1/8
  // gives 202, still at least 128, and leaves the averaging far fewer pixels to read.
  for (int f = 0; factors != nullptr && f < factor_count; ++f) {
    const int w = TJSCALED(width, factors[f]);
    if (w >= preview_width && w < scaled_width) {
      scaled_width = w;
      scaled_height = TJSCALED(height, factors[f]);
    }
  }
  // Checked before decoding because scratch holds no more than this. The product is taken in
  // size_t so that large dimensions do not overflow int.
  if (static_cast<std::size_t>(scaled_width) * static_cast<std::size_t>(scaled_height) >
      largest_decoded_pixels) {
    return false;
  }
  // Grey takes one byte a pixel, so a pitch of scaled_width packs the rows without gaps, as
  // scale_to_preview expects.
  if (tjDecompress2(decoder.handle, jpeg, static_cast<unsigned long>(size), decoder.scratch,
                    scaled_width, scaled_width, scaled_height, TJPF_GRAY, TJFLAG_FASTDCT) != 0) {
    return false;
  }
  scale_to_preview(decoder.scratch, scaled_width, scaled_height, out);
  return true;
}

void take_features(const grey_preview& view, preview_features& out) {
  // Left unset below the view's height. The gradients and census read only rows above it, so those
  // bytes are never used.
  std::array<std::uint8_t, preview_pixels> smoothed;
  smooth(view, smoothed);
  const grey_preview soft{view.height, smoothed.data()};
  take_gradients(soft, out.x, out.y);
  take_census(soft, out.census);
  out.height = view.height;
}

// An empty preview on either side shares no rows, so the score and plain both come out as 0.
double gradient_score(const preview_features& left, const preview_features& right,
                      const rig_model& rig, const double* weights, double* plain) {
  std::array<band_best, most_bands> bands;
  std::int32_t band_count = 0;
  return gradient_bands(gradients_of(left), gradients_of(right), left.height, right.height,
                        rig.vertical, rig, bands, band_count, weights, plain);
}

std::int32_t block_changes(const preview_features& earlier, const preview_features& later,
                           std::int32_t vertical, double* changes) {
  const gradients first = gradients_of(earlier);
  const gradients second = gradients_of(later);
  std::int32_t first_row = 0;
  std::int32_t end_row = 0;
  shared_rows(earlier.height, later.height, vertical, first_row, end_row);
  // Under a negative vertical the shared rows can run past the later frame's last usable row. The
  // frames are compared here without any vertical offset, so both heights must limit the end.
  end_row = std::min({end_row, earlier.height - 1, later.height - 1});
  const rig_model still{0, 0, 0};
  std::int32_t count = 0;
  for (std::int32_t row = first_row; row + band_rows / 2 <= end_row; row += band_rows) {
    for (std::int32_t block = 0; block < blocks_a_band && count < most_bands; ++block) {
      const band_best same = best_gradient_band(first, second, block, row,
                                                std::min(row + band_rows, end_row), 0, still);
      // Adding lets a caller total several frame pairs, so the array must start at known values. A
      // block without a score counts as fully changed, 1, and opposite gradients reach 2. Low
      // texture is not filtered out here.
      changes[count++] += same.score > no_score ? 1.0 - same.score : 1.0;
    }
  }
  return count;
}

namespace {

// The bits set in each byte: without a popcount instruction among the target's, the library's
// call costs more than the rest of the census comparison.
constexpr std::array<std::uint8_t, 256> bits_set = [] {
  std::array<std::uint8_t, 256> table{};
  for (std::size_t value = 0; value < table.size(); ++value) {
    table[value] = static_cast<std::uint8_t>(std::popcount(value));
  }
  return table;
}();

// The bits set in eight bytes at once, added up within the word.
std::int32_t bits_in(std::uint64_t word) {
  // Counts build up in pairs, then fours, then bytes. A byte of 0xff becomes 0xaa, then 0x44, then
  // 0x08, its eight bits.
  word -= (word >> 1U) & 0x5555555555555555U;
  word = (word & 0x3333333333333333U) + ((word >> 2U) & 0x3333333333333333U);
  word = (word + (word >> 4U)) & 0x0f0f0f0f0f0f0f0fU;
  // The multiplication adds all eight byte counts into the top byte. Their sum is at most 64, so
  // it cannot overflow.
  return static_cast<std::int32_t>((word * 0x0101010101010101U) >> 56U);
}

// The fewest differing census bits a pixel over the rig's shifts, in one block; above
// census_bits when no shift leaves enough of the block.
double fewest_census_bits(const std::uint8_t* left, const std::uint8_t* right, std::int32_t block,
                          std::int32_t band, std::int32_t band_end, const rig_model& rig) {
  // A mean can reach census_bits at most, so 9 can only mean that no shift was usable.
  double fewest = census_bits + 1;
  for (std::int32_t shift = rig.low_shift; shift <= rig.high_shift; ++shift) {
    std::int32_t first_column = 0;
    std::int32_t end_column = 0;
    shared_columns(block, shift, first_column, end_column);
    if (end_column - first_column < block_columns / 2) {
      continue;
    }
    std::int64_t differing = 0;
    for (std::int32_t row = band; row < band_end; ++row) {
      const std::size_t l = pixel_at(row, 0);
      const std::size_t r = pixel_at(row + rig.vertical, 0) - static_cast<std::size_t>(shift);
      std::int32_t column = first_column;
      // Eight pixels at a time while a full word fits. A block trimmed to 10 columns takes one
      // word here and two single bytes in the loop after it.
      for (; column + 8 <= end_column; column += 8) {
        const auto c = static_cast<std::size_t>(column);
        std::uint64_t left_bits = 0;
        std::uint64_t right_bits = 0;
        // Copied because the address need not be aligned for a word. Byte order does not matter,
        // as both sides load alike and only the count of differing bits is used.
        std::memcpy(&left_bits, left + l + c, sizeof left_bits);
        std::memcpy(&right_bits, right + r + c, sizeof right_bits);
        differing += bits_in(left_bits ^ right_bits);
      }
      for (; column < end_column; ++column) {
        const auto c = static_cast<std::size_t>(column);
        differing += bits_set[left[l + c] ^ right[r + c]];
      }
    }
    // Averaged per pixel, since shifts that trim the block would otherwise win just by comparing
    // fewer pixels.
    const double mean = static_cast<double>(differing) /
                        static_cast<double>((band_end - band) * (end_column - first_column));
    fewest = std::min(fewest, mean);
  }
  return fewest;
}

} // namespace

double census_score(const preview_features& left, const preview_features& right,
                    const rig_model& rig, const double* weights) {
  const std::uint8_t* left_census = left.census;
  const std::uint8_t* right_census = right.census;
  std::int32_t first_row = 0;
  std::int32_t end_row = 0;
  shared_rows(left.height, right.height, rig.vertical, first_row, end_row);
  double sum = 0;
  double blocks = 0;
  std::int32_t index = 0;
  // The same walk as in gradient_bands, so one weight array serves both scores.
  for (std::int32_t band = first_row; band + band_rows / 2 <= end_row; band += band_rows) {
    for (std::int32_t block = 0; block < blocks_a_band && index < most_bands; ++block) {
      const double weight = weights == nullptr ? 1.0 : weights[index];
      ++index;
      const double fewest = fewest_census_bits(left_census, right_census, block, band,
                                               std::min(band + band_rows, end_row), rig);
      if (fewest <= census_bits) {
        // An average of 2 differing bits out of 8 gives 0.75. No texture test applies: a block
        // flat in both views counts as full agreement unless its weight lowers it.
        sum += weight * (1.0 - fewest / census_bits);
        blocks += weight;
      }
    }
  }
  return blocks <= 0 ? 0.0 : sum / blocks;
}

frame_change compare_frames(const preview_features& earlier, const preview_features& later) {
  const gradients first = gradients_of(earlier);
  const gradients second = gradients_of(later);
  // Rows clear of the largest vertical shift either way, so every shift sees the same blocks.
  const std::int32_t top = largest_vertical + 1;
  const std::int32_t bottom = std::min(earlier.height, later.height) - largest_vertical - 1;
  const rig_model still{0, 0, 0};
  const rig_model wide = unlearnt_rig();
  frame_change change;
  std::int32_t blocks = 0;
  for (std::int32_t row = top; row + band_rows <= bottom; row += band_rows) {
    for (std::int32_t block = 0; block < blocks_a_band; ++block) {
      const band_best unshifted =
          best_gradient_band(first, second, block, row, row + band_rows, 0, still);
      // Skipping the block for all three measures keeps their means over the same blocks, so they
      // can be compared with each other.
      if (!unshifted.textured) {
        continue;
      }
      // The wide range includes shift 0, so sideways is never below unshifted. Starting upright at
      // the unshifted score gives it the same floor.
      const band_best sideways =
          best_gradient_band(first, second, block, row, row + band_rows, 0, wide);
      double upright = unshifted.score;
      for (std::int32_t vertical = -largest_vertical; vertical <= largest_vertical; ++vertical) {
        upright = std::max(
            upright,
            best_gradient_band(first, second, block, row, row + band_rows, vertical, still).score);
      }
      change.unshifted += unshifted.score;
      change.sideways += sideways.score;
      change.upright += upright;
      ++blocks;
    }
  }
  // With no textured block all three stay 0, which reads as no agreement rather than as a still
  // scene.
  if (blocks > 0) {
    change.unshifted /= blocks;
    change.sideways /= blocks;
    change.upright /= blocks;
  }
  return change;
}

// Tries each vertical offset with the widest shifts and keeps the one with the best mean. On
// failure, measured is left as it was.
bool measure_rig(const preview_features& left, const preview_features& right, rig_model& measured) {
  const gradients left_gradients = gradients_of(left);
  const gradients right_gradients = gradients_of(right);
  const rig_model wide = unlearnt_rig();
  double best = -2;
  bool found = false;
  for (std::int32_t vertical = -largest_vertical; vertical <= largest_vertical; ++vertical) {
    std::array<band_best, most_bands> bands;
    std::int32_t band_count = 0;
    const double score = gradient_bands(left_gradients, right_gradients, left.height, right.height,
                                        vertical, wide, bands, band_count);
    // The limits start crossed, so low <= high below holds only once a textured block has been
    // seen. Shifts of 3, 7 and 12 give the range 3 to 12, and a single mismatched block is enough
    // to widen it.
    std::int32_t low = preview_width;
    std::int32_t high = -preview_width;
    for (std::int32_t b = 0; b < band_count; ++b) {
      const band_best& band = bands[static_cast<std::size_t>(b)];
      if (band.textured) {
        low = std::min(low, band.shift);
        high = std::max(high, band.shift);
      }
    }
    // A strict comparison, so among equal scores the lowest vertical offset is kept.
    if (low <= high && score > best) {
      best = score;
      measured.vertical = vertical;
      measured.low_shift = low;
      measured.high_shift = high;
      found = true;
    }
  }
  return found;
}

namespace {

// A preview's features in space of their own, for a comparison of two previews alone.
struct own_features {
  std::array<std::int16_t, preview_pixels> x;
  std::array<std::int16_t, preview_pixels> y;
  std::array<std::uint8_t, preview_pixels> census;
  preview_features features;

  explicit own_features(const grey_preview& view) : features{0, x.data(), y.data(), census.data()} {
    take_features(view, features);
  }
};

} // namespace

// The temporaries last until the end of the full expression, so the pointers inside their features
// hold throughout the call. The three wrappers below rely on the same.
double gradient_score(const grey_preview& left, const grey_preview& right, const rig_model& rig) {
  return gradient_score(own_features(left).features, own_features(right).features, rig);
}

double census_score(const grey_preview& left, const grey_preview& right, const rig_model& rig) {
  return census_score(own_features(left).features, own_features(right).features, rig);
}

frame_change compare_frames(const grey_preview& earlier, const grey_preview& later) {
  return compare_frames(own_features(earlier).features, own_features(later).features);
}

bool measure_rig(const grey_preview& left, const grey_preview& right, rig_model& measured) {
  return measure_rig(own_features(left).features, own_features(right).features, measured);
}
