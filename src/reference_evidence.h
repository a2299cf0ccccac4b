// The evidence on a reference pair: what its delta pairs beside what the images' own offset
// pairs, and when the images clearly contradict it.
#pragma once

#include "auto_work.h"
#include "delta_line.h"
#include "offset_vote.h"

#include <cstdint>

// What a reference delta pairs beside what the images' own offset pairs, one to one in order,
// each within the tolerance the images teach of its delta (one file-time step when they teach
// none, never more than the window), both deltas drifting along the range as the images' own.
struct reference_evidence {
  std::int32_t smaller_side = 0;            // present images of the side with fewer
  std::int32_t reference_pairs = 0;         // pairs the reference's delta makes
  std::int32_t pairs_besides_reference = 0; // the same without the reference images
  offset_vote vote;                         // the images' offset
  std::int32_t image_pairs = 0;             // pairs the images' offset makes
  // The images' line fitted twice from their offset, as -a fits it first, and the confident
  // pairs it rests on; fitted is false where the weighing stopped short of it.
  delta_line images_line;
  std::int32_t images_fit_pairs = 0;
  bool images_line_fitted = false;
  // The reference's delta along the range and the agreement its pairs were counted within.
  delta_line reference_line;
  std::int64_t agreement = 0; // ticks
};
// reference_left and reference_right: the indices of the reference pair's images, -1 for none.
// With only_to_contradict the vote is left out (vote.found false) where its answer could not
// make reference_contradicted true: the check of the default mode needs it for nothing else.
reference_evidence weigh_reference(const side_times& times, std::int64_t reference_delta,
                                   std::int64_t window, auto_work& work,
                                   std::int32_t reference_left = -1,
                                   std::int32_t reference_right = -1,
                                   bool only_to_contradict = false);

// Images a side needs before the weighing's counts are evidence.
constexpr std::int32_t reference_check_floor = 20;

// The images clearly contradict the reference: at least 20 images on each side, the images'
// offset pairs at least half of the smaller side and at least twice what the reference pairs.
bool reference_contradicted(const reference_evidence& evidence);
