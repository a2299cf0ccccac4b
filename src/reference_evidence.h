// The evidence on a reference pair: what its delta pairs beside what the images' own offset
// pairs, and when the images clearly contradict it.
// In: the two sides' times, a reference delta, the window and the reference pair's images; out:
// the reference_evidence (auto_work.h) and the verdict on it.
#pragma once

#include "auto_work.h"

#include <cstdint>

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
