// Automatic pairing: finds the clock offset between the two cameras from their images, follows its
// drift, and pairs the images one to one in order, flagging stretches the times cannot decide.
//
// In: the two sides' times (auto_work.h). Out: a delta line (the expected left-minus-right
// difference along the range), a tolerance, and per left index the right index it pairs with,
// plus the stretches that another matching, as good up to the file times' step, would pair
// differently. Nothing here touches files or the run state. Each step is a file of its own:
// the vote (offset_vote.h), the line (delta_line.h), the tolerance (learnt_tolerance.h), the
// matching (order_matching.h) with its ambiguity, and the reference's evidence
// (reference_evidence.h).
#pragma once

#include "auto_setup.h"
#include "auto_work.h"
#include "clock_segments.h"
#include "delta_line.h"
#include "learnt_tolerance.h"
#include "offset_vote.h"
#include "order_matching.h"
#include "reference_evidence.h"

#include <cstdint>

struct auto_settings {
  std::int64_t window = 0; // the threshold, ticks
  bool has_reference = false;
  std::int64_t reference_delta = 0; // ticks
};

struct auto_result {
  bool trusted = false;     // enough images agree on an offset to rely on it
  bool used_images = false; // a given reference was overruled by the images' offset
  reference_evidence evidence;
  std::int64_t step = 0;      // file times' step, ticks
  delta_line line;            // expected delta along the first clock segment
  std::int32_t fit_pairs = 0; // confident pairs that line rests on
  std::int64_t tolerance = 0; // ticks; the largest of the segments' (each in work.segments)
  dp_score best;              // the matching in work.partner
  bool periodic = false;      // a segment's delta pairs as well a shot interval away
};

// The whole automatic pairing. When the images are too few to trust and no reference is given,
// returns with trusted false and no matching.
auto_result pair_automatically(const side_times& times, const auto_settings& settings,
                               auto_work& work);
