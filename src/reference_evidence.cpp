// The evidence on a reference pair, counted one to one in order within one file-time step.
#include "reference_evidence.h"

#include "learnt_tolerance.h"

#include <algorithm>

reference_evidence weigh_reference(const side_times& times, std::int64_t reference_delta,
                                   std::int64_t window, auto_work& work,
                                   std::int32_t reference_left, std::int32_t reference_right,
                                   bool only_to_contradict) {
  list_present_images(times, work);
  reference_evidence evidence;
  evidence.smaller_side = std::min(work.left_present, work.right_present);
  const std::int64_t step = file_time_step(times, work);
  // Pairs agree with a delta when they lie within one file-time step of it: a window as wide
  // as the threshold would let a delta some shots off pair most images of brisk shooting too.
  const std::int64_t agreement = std::min(window, step);
  evidence.reference_pairs = count_pairs_at(times, work, reference_delta, agreement);
  evidence.pairs_besides_reference =
      count_pairs_leaving_out(times, work, delta_line{0, static_cast<double>(reference_delta), 0},
                              agreement, reference_left, reference_right);
  // A one-to-one count never exceeds the smaller side, so no delta pairs twice what a reference
  // pairs that already pairs more than half of it: the vote, most of the weighing's time, would
  // be in vain.
  if (only_to_contradict && evidence.smaller_side >= reference_check_floor &&
      2 * static_cast<std::int64_t>(evidence.reference_pairs) > evidence.smaller_side) {
    return evidence;
  }
  evidence.vote = vote_offset(times, 2 * step, work);
  if (evidence.vote.found) {
    evidence.image_pairs = count_pairs_at(times, work, evidence.vote.delta, agreement);
  }
  return evidence;
}

bool reference_contradicted(const reference_evidence& evidence) {
  return evidence.smaller_side >= reference_check_floor && evidence.vote.found &&
         2 * evidence.image_pairs >= evidence.smaller_side &&
         evidence.image_pairs >= 2 * evidence.reference_pairs &&
         evidence.image_pairs > evidence.reference_pairs;
}
