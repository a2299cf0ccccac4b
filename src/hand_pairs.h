// Pairs given by hand under -a: a pair the photographer checked by eye settles the doubt it falls
// in as one shot, and the other pairs there follow it. Elsewhere a pair is a hint the images may
// overrule, as the reference is.
//
// In: the work space after the matching, and the pairs as table indices (-1 outside the range).
// Out: each pair's verdict; the settled doubts leave the work space's lists and their images are
// matched again around the pair. Nothing here touches files or the run state.
#pragma once

#include "auto_work.h"
#include "clock_segments.h"

#include <cstdint>

// A segment whose delta pairs as well a shot interval away, or that has too few pairs to trust,
// takes the reading of the first given pair among its images: its line is moved to the delta
// that pairs it (for too few pairs, the pair's own delta) and the doubt is gone. A pair no reading
// allows is marked so and the doubt stays. Returns whether the segment changed.
bool settle_segment_by_hand(const side_times& times, clock_segment& segment, const auto_work& work,
                            const hand_pair_list& pairs);

// An ambiguous stretch or a lone pair that may be one shot, holding a given pair, is settled by
// it: a lone pair becomes a pair; a stretch pairs the given images and matches the rest of its
// images on either side at the given pair's own deviation from the line (a release's frames share
// one trigger lag), within `spread` of it; what the times still cannot decide there is a new
// stretch of its own. Pairs that land in no doubt stay hints.
void settle_doubts_by_hand(const side_times& times, std::int64_t spread, std::int64_t step,
                           auto_work& work, const hand_pair_list& pairs);

// Settles one ambiguous stretch (an index into work.stretches) by the pair of left and right
// table indices; the stretch leaves the list. Returns false, changing nothing, where no reading of
// the times pairs them (outside the stretch, or beyond the tolerance of its segment's line).
bool settle_stretch(const side_times& times, std::int64_t spread, std::int64_t step,
                    std::int32_t stretch, std::int32_t left, std::int32_t right, auto_work& work);

// Settles one lone pair that may be one shot (an index into work.possible) as a pair; the doubt
// leaves the list. Returns false where the given images are not the doubt's two.
bool settle_possible(std::int32_t possible, std::int32_t left, std::int32_t right, auto_work& work);
