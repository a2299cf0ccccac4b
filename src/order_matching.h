// The order-keeping matching: the one-to-one non-crossing matching within the tolerance that
// pairs the most images, solved stretch by stretch, with the stretches it cannot decide.
// In: the two sides' times, their present images, a delta line, the tolerance and the file
// times' step; out: work.partner, work.stretches and the matching's score (dp_score).
#pragma once

#include "auto_work.h"

#include <cstddef>
#include <cstdint>

// The one-to-one non-crossing matching within the tolerance with the most pairs, then the
// smallest sum of |deviation|, then the lower right numbers, into work.partner. Into
// work.stretches go the stretches that another matching as good up to `step` pairs differently,
// and those where a pair may be the leftovers of a double miss because the images on its sides
// lie closer together than its deviation and a step (a burst), each widened over the whole run
// of frames no more than a step apart.
dp_score match_in_order(const side_times& times, const delta_line& line, std::int64_t tolerance,
                        std::int64_t step, auto_work& work);

// Forgets every pair and stretch.
void clear_matching(const side_times& times, auto_work& work);

// The same matching over the images worked on (one clock segment), added to what is there.
dp_score add_matching_in_order(const side_times& times, const delta_line& line,
                               std::int64_t tolerance, std::int64_t step, auto_work& work);

// Cells of work.forward and work.backward a range of `count` numbers needs.
std::size_t cell_capacity_for(std::int32_t count);
