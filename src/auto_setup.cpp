// Setting up the automatic pairing's work space: one block, carved into its arrays.
#include "auto_setup.h"

#include "block_carving.h"
#include "clock_segments.h"
#include "offset_vote.h"
#include "order_matching.h"

#include <algorithm>
#include <cstdlib>

namespace {

// Every array of the work block starts on a boundary that suits its 64-bit entries.
constexpr std::size_t block_alignment = alignof(std::int64_t);

// The arrays of the work space, in the order they lie in the block.
void carve_auto_work(auto_work& work, block_carver& carver, std::int32_t count) {
  // A count of 0 still gives one entry per array, so the size asked of malloc is never zero and a
  // null from it can only mean failure.
  const std::size_t n = static_cast<std::size_t>(std::max<std::int32_t>(count, 1));
  const std::size_t votes = vote_capacity_for(count);
  const std::size_t cells = cell_capacity_for(count);
  const std::size_t blocks = block_capacity_for(count);
  work.vote = carver.take<std::int64_t>(votes);
  work.vote_merged = carver.take<std::int64_t>(votes);
  work.vote_capacity = votes;
  work.fit_x = carver.take<std::int64_t>(n);
  work.fit_y = carver.take<std::int64_t>(n);
  work.slopes = carver.take<double>(n);
  work.forward = carver.take<dp_score>(cells);
  work.backward = carver.take<dp_score>(cells);
  work.cell_capacity = cells;
  work.below = carver.take<dp_score>(n);
  work.above = carver.take<dp_score>(n);
  work.cell_start = carver.take<std::int32_t>(n);
  work.stretches = carver.take<ambiguous_stretch>(n);
  work.all_left_at = carver.take<std::int32_t>(n);
  work.all_right_at = carver.take<std::int32_t>(n);
  work.nearest_right = carver.take<std::int32_t>(n);
  work.nearest_left = carver.take<std::int32_t>(n);
  work.window_low = carver.take<std::int32_t>(n);
  work.window_high = carver.take<std::int32_t>(n);
  work.partner = carver.take<std::int32_t>(n);
  // One byte per cell, so this array may end off the boundary; take() rounds the next start up, as
  // from 13 to 16 with an 8-byte boundary.
  work.choice = carver.take<std::uint8_t>(cells);
  work.blocks = carver.take<clock_block>(blocks);
  work.block_capacity = static_cast<std::int32_t>(blocks);
  work.segments = carver.take<clock_segment>(blocks);
  work.possible = carver.take<possible_pair>(n);
}

} // namespace

bool allocate_auto_work(auto_work& work, std::int32_t count) {
  block_carver measure(block_alignment);
  // This pass sets the capacities but leaves every array pointer null, and they stay null if the
  // allocation fails.
  carve_auto_work(work, measure, count);
  // The last array ends on the boundary too.
  work.block_bytes = (measure.size() + block_alignment - 1) / block_alignment * block_alignment;
  // The memory comes as malloc leaves it and no constructor runs, so the zero defaults of dp_score
  // do not hold here: an entry must be written before it is read.
  work.block.reset(std::malloc(work.block_bytes));
  if (!work.block) {
    return false;
  }
  block_carver carver(work.block.get(), block_alignment);
  // Count and boundary must match the measuring pass, or the arrays could run past the block.
  carve_auto_work(work, carver, count);
  work.count = count;
  work.left_at = work.all_left_at;
  work.right_at = work.all_right_at;
  return true;
}

void list_present_images(const side_times& times, auto_work& work) {
  work.all_left_present = 0;
  work.all_right_present = 0;
  // times.count must not exceed the count the space was allocated for. Left times 0, 500, 0, 700
  // list the indices 1 and 3, with all_left_present at 2.
  for (std::int32_t index = 0; index < times.count; ++index) {
    if (times.left[index] != 0) {
      work.all_left_at[work.all_left_present++] = index;
    }
    if (times.right[index] != 0) {
      work.all_right_at[work.all_right_present++] = index;
    }
  }
  // The working lists may have been narrowed to one clock segment, so they are set back to the
  // full lists along with their lengths.
  work.left_at = work.all_left_at;
  work.right_at = work.all_right_at;
  work.left_present = work.all_left_present;
  work.right_present = work.all_right_present;
  work.segment_count = 0;
  work.block_count = 0;
}
