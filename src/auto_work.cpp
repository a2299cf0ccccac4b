// The work space of the automatic pairing: one block, carved into its arrays.
#include "auto_work.h"

#include "clock_segments.h"
#include "offset_vote.h"
#include "order_matching.h"

#include <algorithm>

namespace {

// Every array of the work block starts on a boundary that suits its 64-bit entries.
constexpr std::size_t block_alignment = alignof(std::int64_t);

// Rounds up to the next multiple of the alignment: with 8 bytes, 13 becomes 16, while 16 and 0
// stay as they are.
std::size_t aligned(std::size_t bytes) {
  return (bytes + block_alignment - 1) / block_alignment * block_alignment;
}

// Hands out the array at the cursor and moves on by the same rounded size that the total counts.
// It neither checks the block's end nor initialises entries, so a step must write an entry before
// reading it.
template <typename T>
T* carve(unsigned char*& cursor, std::size_t count) {
  T* start = static_cast<T*>(static_cast<void*>(cursor));
  cursor += aligned(count * sizeof(T));
  return start;
}

} // namespace

bool allocate_auto_work(auto_work& work, std::int32_t count) {
  // At least one entry is counted, so an empty range still asks for some bytes; malloc may return
  // null for a size of 0, which would look like a failure.
  const std::size_t n = static_cast<std::size_t>(std::max<std::int32_t>(count, 1));
  const std::size_t votes = vote_capacity_for(count);
  const std::size_t cells = cell_capacity_for(count);
  const std::size_t blocks = block_capacity_for(count);
  // Two arrays of 64-bit times, and the eight 32-bit arrays of indices, per number.
  constexpr std::size_t time_arrays = 2;
  constexpr std::size_t index_arrays = 8;
  // Each carve below needs its term in this sum, with the same count and entry size. An array
  // added in one place only would run past the block or waste room.
  const std::size_t bytes =
      2 * aligned(votes * sizeof(std::int64_t)) + time_arrays * aligned(n * sizeof(std::int64_t)) +
      aligned(n * sizeof(double)) + 2 * aligned(cells * sizeof(dp_score)) +
      2 * aligned(n * sizeof(dp_score)) + aligned(n * sizeof(ambiguous_stretch)) +
      index_arrays * aligned(n * sizeof(std::int32_t)) + aligned(cells) +
      aligned(blocks * sizeof(clock_block)) + aligned(blocks * sizeof(clock_segment)) +
      aligned(n * sizeof(possible_pair));
  work.block_bytes = bytes;
  // Resetting frees any earlier block, so pointers carved from it die here, and after a failure
  // the array pointers must not be used.
  work.block.reset(std::malloc(bytes));
  if (!work.block) {
    return false;
  }
  auto* cursor = static_cast<unsigned char*>(work.block.get());
  work.count = count;
  work.vote = carve<std::int64_t>(cursor, votes);
  work.vote_merged = carve<std::int64_t>(cursor, votes);
  work.vote_capacity = votes;
  work.fit_x = carve<std::int64_t>(cursor, n);
  work.fit_y = carve<std::int64_t>(cursor, n);
  work.slopes = carve<double>(cursor, n);
  work.forward = carve<dp_score>(cursor, cells);
  work.backward = carve<dp_score>(cursor, cells);
  work.cell_capacity = cells;
  work.below = carve<dp_score>(cursor, n);
  work.above = carve<dp_score>(cursor, n);
  work.cell_start = carve<std::int32_t>(cursor, n);
  work.stretches = carve<ambiguous_stretch>(cursor, n);
  work.all_left_at = carve<std::int32_t>(cursor, n);
  work.all_right_at = carve<std::int32_t>(cursor, n);
  // The working lists start as aliases of the full ones and own no room, so they have no term in
  // the sum.
  work.left_at = work.all_left_at;
  work.right_at = work.all_right_at;
  work.nearest_right = carve<std::int32_t>(cursor, n);
  work.nearest_left = carve<std::int32_t>(cursor, n);
  work.window_low = carve<std::int32_t>(cursor, n);
  work.window_high = carve<std::int32_t>(cursor, n);
  work.partner = carve<std::int32_t>(cursor, n);
  // One byte per cell, which is why the sum counts the cells without a size factor.
  work.choice = carve<std::uint8_t>(cursor, cells);
  work.blocks = carve<clock_block>(cursor, blocks);
  work.block_capacity = static_cast<std::int32_t>(blocks);
  work.segments = carve<clock_segment>(cursor, blocks);
  work.possible = carve<possible_pair>(cursor, n);
  return true;
}

void list_present_images(const side_times& times, auto_work& work) {
  work.all_left_present = 0;
  work.all_right_present = 0;
  for (std::int32_t index = 0; index < times.count; ++index) {
    // Left times of 0, 50, 0, 70 list the indices 1 and 3. A list never outgrows the range, so its
    // capacity suffices.
    if (times.left[index] != 0) {
      work.all_left_at[work.all_left_present++] = index;
    }
    if (times.right[index] != 0) {
      work.all_right_at[work.all_right_present++] = index;
    }
  }
  // Undoes any narrowing to one segment, so the next step sees all images again.
  work.left_at = work.all_left_at;
  work.right_at = work.all_right_at;
  work.left_present = work.all_left_present;
  work.right_present = work.all_right_present;
  // Segments hold positions in the lists just rebuilt, so earlier ones would no longer fit.
  work.segment_count = 0;
  work.block_count = 0;
}
