// The offset vote: the clock offset most images agree on, and how many pairs a delta makes.
// In: the two sides' times and their present images (auto_work.h); out: the offset_vote (found,
// delta, votes) and pair counts. The vote sorts in work.vote and work.vote_merged.
#pragma once

#include "auto_work.h"

#include <cstddef>
#include <cstdint>

// The offset most images agree on: a vote over left-minus-right differences of nearby numbers
// (within a few percent of the range), on a deterministic sample of left images.
offset_vote vote_offset(const side_times& times, std::int64_t vote_width, auto_work& work);

// Pairs that a constant delta makes within the window, one to one in order, the earliest right
// first. Linear.
std::int32_t count_pairs_at(const side_times& times, const auto_work& work, std::int64_t delta,
                            std::int64_t window);
// The same along a delta line.
std::int32_t count_pairs_along(const side_times& times, const auto_work& work,
                               const delta_line& line, std::int64_t window);
// The same leaving out one left and one right index (-1: none), such as the two images of a
// reference pair, which always agree with their own delta.
std::int32_t count_pairs_leaving_out(const side_times& times, const auto_work& work,
                                     const delta_line& line, std::int64_t window,
                                     std::int32_t left_index, std::int32_t right_index);

// Entries of work.vote a range of `count` numbers needs.
std::size_t vote_capacity_for(std::int32_t count);
