// Doubts the matching cannot settle by itself: shots at a fixed interval, which pair as well a
// shot away, and lone neighbours close enough to be one shot.
// In: the times, the matching in work.partner and the segments' lines and tolerances; out: a
// segment's periodic mark and moved line, work.possible, and more work.stretches.
#pragma once

#include "auto_work.h"
#include "clock_segments.h"
#include "delta_line.h"

#include <cstdint>

// The shot interval of the images worked on: the median gap between consecutive lefts, ticks.
std::int64_t shot_interval(const side_times& times, const auto_work& work);

// What a delta one shot interval either side of a line pairs beside the line itself, one to one
// in order within a tolerance, over the images focused. as_good: the other pairs at least nine in
// ten of as many; never where the interval is no more than twice the tolerance.
struct shot_away_delta {
  bool as_good = false;
  std::int64_t interval = 0; // ticks
  delta_line other;          // the side that pairs more, the lower on a tie
  bool lower = false;        // other lies an interval below the line
  std::int32_t here = 0;     // pairs along the line
  std::int32_t other_pairs = 0;
};
shot_away_delta weigh_shot_away(const side_times& times, const auto_work& work,
                                const delta_line& line, std::int64_t tolerance);

// Whether a delta one shot interval either side of the segment's line pairs as many images within
// its tolerance (nine in ten of as many, at least). If so, marks the segment periodic, and moves
// its line to the delta that pairs more of them, the lower on a tie. Works on the images focused.
void check_periodic_delta(const side_times& times, clock_segment& segment, const auto_work& work);

// Lists into work.possible every lone left and lone right, outside the ambiguous stretches, that
// are each other's nearest within twice their segment's tolerance of its line (on whole-second
// file times twice the spread beyond the file-time step, at least a second beyond the
// tolerance). On capture times,
// where the two lie in a release with two pairs at least, its lag decides instead: within four
// hundredths of it they are paired (the count is returned), beyond it they stay lone.
std::int32_t find_possible_pairs(const side_times& times, auto_work& work);

// On capture times: says every release of a burst ambiguous where one of its pairs differs from
// the line otherwise than the rest (by more than four hundredths): every frame of a release
// carries one trigger lag, so such a pair is the leftover of a double miss, or a frame off.
void find_releases_apart(const side_times& times, auto_work& work);
