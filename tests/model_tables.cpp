/*
 * Turns a shot model into input for the matching phases, either as a view over vectors the object
 * owns or as a run_state filled in place. For a run_state the order is fixed: set the range,
 * allocate the tables for it, then fill them.
 */
#include "model_tables.h"

#include "image_catalogue.h"
#include "pair_matching.h"
#include "pairsift.h"

#include <cstdio>

model_times::model_times(const pairsift_test::shot_model& shots)
    : left_(shots.left_times()), right_(shots.right_times()) {
  // The view points into this object's own vectors, so it must not outlive them.
  times_.left = left_.data();
  times_.right = right_.data();
  times_.count = static_cast<std::int32_t>(left_.size());
}

bool load_times(run_state& state, const pairsift_test::shot_model& shots, std::int32_t range_start,
                const char* program) {
  std::snprintf(state.my_name, sizeof state.my_name, "%s", program);
  const std::vector<std::int64_t> left = shots.left_times();
  const std::vector<std::int64_t> right = shots.right_times();
  create_sprintf_format(state.opt_format, state.opt_pattern);
  state.range_start = range_start;
  state.range_count = static_cast<std::int32_t>(left.size());
  // The range includes both ends: start 101 with 11 numbers ends at 111.
  state.range_end = state.range_start + state.range_count - 1;
  if (allocate_tables(state) != keep_going || allocate_plan(state) != keep_going) {
    return false;
  }
  for (std::size_t index = 0; index < left.size(); ++index) {
    state.times_left[index] = state.scanned_times_left[index] = left[index];
    state.times_right[index] = state.scanned_times_right[index] = right[index];
    state.found_left[index] = 0;
    state.found_right[index] = 0;
  }
  // Found as the scan finds a file: every image, one dated at the epoch too.
  shots.for_each_image([&](bool on_left, std::int32_t number, int, std::int64_t) {
    (on_left ? state.found_left : state.found_right)[number - 1] = 1;
  });
  return true;
}
