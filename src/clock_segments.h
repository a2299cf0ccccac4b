// Clock segments: the stretches of the range over which neither camera's clock was set, each with
// its own delta line. Local votes over blocks of the left images follow the delta along the
// range; where it jumps (one clock set by hand, or reset by a battery change) a new segment
// starts, and the boundary is placed between two neighbouring images of each side.
//
// In: the two sides' times and their present images (auto_work.h), the first delta expected and
// the agreement a block needs. Out: work.blocks with the local votes, work.segments with each
// segment's images, line and boundary side, and the segment a left time or a pair belongs to.
#pragma once

#include "auto_work.h"

#include <cstddef>
#include <cstdint>

// The local vote of one block of consecutive present lefts.
struct clock_block {
  std::int32_t first_left = 0; // present left indices, both included
  std::int32_t last_left = 0;
  std::int64_t time = 0;          // left time of its middle image, ticks
  std::int64_t delta = 0;         // the delta its images agree on, ticks
  std::int32_t votes = 0;         // its sampled lefts that agree on it
  std::int32_t number_offset = 0; // right index minus left index of its agreeing images
  bool found = false;
};

struct clock_segment {
  // Present indices into all_left_at and all_right_at, both included; a side without an
  // image in the segment has its last below its first.
  std::int32_t first_left = 0;
  std::int32_t last_left = -1;
  std::int32_t first_right = 0;
  std::int32_t last_right = -1;
  std::int32_t first_block = 0; // its blocks, both included
  std::int32_t last_block = 0;
  std::int32_t last_found_block = 0; // its last block with a delta of its own
  std::int64_t earliest_left = 0;    // the span of its left times, ticks
  std::int64_t latest_left = 0;
  delta_line line;
  std::int64_t tolerance = 0; // ticks
  std::int32_t fit_pairs = 0; // confident pairs the line rests on
  std::int32_t pairs = 0;     // pairs of the matching inside it
  bool trusted = false;       // at least three pairs, and pairs for half of its smaller side
  bool left_changed = false;  // whose clock changed at its start (every segment but the first)
  // Shots at a fixed interval pair as well a shot away: the delta the line holds, the other
  // one, and the interval, ticks.
  bool periodic = false;
  std::int64_t other_delta = 0;
  std::int64_t interval = 0;
};

// Entries of work.blocks (and work.segments) a range of `count` numbers needs.
std::size_t block_capacity_for(std::int32_t count);

// Splits the range into segments at block resolution: work.blocks gets the local votes and
// work.segments the stretches of blocks whose deltas follow one line, a segment starting where
// a block's delta leaves the line by more than `jump` ticks and the images clearly agree on the
// new delta; a block agrees with a delta when its images pair within `agreement` ticks of it.
// `first_delta` is the delta the first block is expected to have. Returns how many
// segments; none when no block found a delta.
std::int32_t find_clock_segments(const side_times& times, std::int64_t first_delta,
                                 std::int64_t agreement, std::int64_t jump, auto_work& work);

// The line through the local deltas of a segment's blocks: a first guess for its fit.
delta_line block_line(const side_times& times, auto_work& work, const clock_segment& segment);

// Places the boundary between each two neighbouring segments image by image: each side's cut
// lies where the most images pair with their own segment's line within `agreement` ticks, and
// on a side whose times run backwards there, at that step. Sets the segments' image ranges and
// which side's clock changed.
void place_boundaries(const side_times& times, std::int64_t agreement, auto_work& work);

// Works on the images of one segment, or on all of them again.
void focus_on_segment(auto_work& work, const clock_segment& segment);
void focus_on_all(auto_work& work);

// The segment whose images hold this left time, the one whose line lies nearest the pair's
// difference where several do. Segment 0 when there is at most one.
std::int32_t segment_of_left_time(const auto_work& work, std::int64_t left_time);
std::int32_t segment_of_pair(const auto_work& work, std::int64_t left_time,
                             std::int64_t right_time);
