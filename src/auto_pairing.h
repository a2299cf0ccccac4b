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

// The whole automatic pairing. When the images are too few to trust and no reference is given,
// returns with trusted false and no matching.
auto_result pair_automatically(const side_times& times, const auto_settings& settings,
                               auto_work& work);
