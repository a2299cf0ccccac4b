// The evidence on a reference pair, counted one to one in order within the tolerance the images
// teach, along the images' own drift.
#include "reference_evidence.h"

#include "auto_setup.h"
#include "auto_times.h"
#include "delta_line.h"
#include "learnt_tolerance.h"
#include "offset_vote.h"

#include <algorithm>

namespace {

// The images' own delta line from their offset, fitted twice as -a fits it, and the tolerance
// its confident pairs teach. Returns false when no pair lies near the offset.
bool learn_images_line(const side_times& times, const offset_vote& vote, std::int64_t window,
                       std::int64_t step, auto_work& work, delta_line& line, std::int32_t& used,
                       std::int64_t& tolerance) {
  const std::int64_t origin = work.left_present > 0 ? times.left[work.left_at[0]] : 0;
  const delta_line constant{origin, static_cast<double>(vote.delta), 0};
  const delta_line first = fit_delta_line(times, constant, window, step, work, used);
  line = fit_delta_line(times, first, window, step, work, used);
  if (used == 0) {
    return false;
  }
  tolerance = learn_tolerance(times, line, step, tolerance_floor(times, work), window, work);
  return true;
}

} // namespace

reference_evidence weigh_reference(const side_times& times, std::int64_t reference_delta,
                                   std::int64_t window, auto_work& work,
                                   std::int32_t reference_left, std::int32_t reference_right,
                                   bool only_to_contradict) {
  list_present_images(times, work);
  reference_evidence evidence;
  evidence.smaller_side = std::min(work.left_present, work.right_present);
  const std::int64_t step = file_time_step(times, work);
  // A one-to-one count never exceeds the smaller side, so no delta pairs twice what a reference
  // pairs that already pairs more than half of it, within one file-time step (the least
  // agreement counted below): the vote and the fit, most of the weighing's time, would be in
  // vain.
  if (only_to_contradict && evidence.smaller_side >= reference_check_floor) {
    const std::int64_t one_step = std::min(window, step);
    evidence.reference_pairs = count_pairs_at(times, work, reference_delta, one_step);
    if (2 * static_cast<std::int64_t>(evidence.reference_pairs) > evidence.smaller_side) {
      evidence.reference_line = delta_line{0, static_cast<double>(reference_delta), 0};
      evidence.agreement = one_step;
      evidence.pairs_besides_reference = count_pairs_leaving_out(
          times, work, delta_line{0, static_cast<double>(reference_delta), 0}, one_step,
          reference_left, reference_right);
      return evidence;
    }
  }
  evidence.vote = vote_offset(times, 2 * step, work);
  // Pairs agree with a delta within the tolerance the images teach, one file-time step when
  // they teach none: a window as wide as the threshold would let a delta some shots off pair
  // most images of brisk shooting too, and a single step calls a right reference wrong where
  // the trigger lag, the drift or a FAT card spread the pairs wider.
  std::int64_t agreement = std::min(window, step);
  delta_line images_line{work.left_present > 0 ? times.left[work.left_at[0]] : 0,
                         static_cast<double>(evidence.vote.delta), 0};
  if (evidence.vote.found) {
    std::int64_t tolerance = agreement;
    if (learn_images_line(times, evidence.vote, window, step, work, images_line,
                          evidence.images_fit_pairs, tolerance)) {
      agreement = std::min(window, std::max(agreement, tolerance));
    }
    evidence.images_line = images_line;
    evidence.images_line_fitted = true;
  }
  // The reference's delta holds at its own images; along the range it drifts as the images'.
  const std::int64_t reference_time = reference_left >= 0 && times.left[reference_left] != 0
                                          ? times.left[reference_left]
                                          : images_line.origin;
  const double at_origin =
      static_cast<double>(reference_delta) -
      images_line.slope * static_cast<double>(minus(reference_time, images_line.origin));
  // A reference pair carries its own trigger lag: where it lies within the agreement of the
  // images' line it is that line, and shifting the line onto its one pair would push the pairs
  // whose lag runs the other way out of the count.
  const bool agrees_with_images =
      evidence.vote.found &&
      distance(reference_delta, delta_at(images_line, reference_time)) <= agreement;
  const delta_line reference_line =
      agrees_with_images ? images_line
                         : delta_line{images_line.origin, at_origin, images_line.slope};
  evidence.reference_line = reference_line;
  evidence.agreement = agreement;
  evidence.reference_pairs = count_pairs_along(times, work, reference_line, agreement);
  evidence.pairs_besides_reference = count_pairs_leaving_out(times, work, reference_line, agreement,
                                                             reference_left, reference_right);
  if (evidence.vote.found) {
    evidence.image_pairs = count_pairs_along(times, work, images_line, agreement);
  }
  return evidence;
}

bool reference_contradicted(const reference_evidence& evidence) {
  return evidence.smaller_side >= reference_check_floor && evidence.vote.found &&
         2 * evidence.image_pairs >= evidence.smaller_side &&
         evidence.image_pairs >= 2 * evidence.reference_pairs &&
         evidence.image_pairs > evidence.reference_pairs;
}
