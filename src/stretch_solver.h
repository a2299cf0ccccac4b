// The solver of one stretch of the order-keeping matching, shared by the matching itself
// (order_matching.cpp) and the search for what it cannot decide (matching_ambiguity.cpp).
// For those two files only. In: one stretch of present images, the line and the tolerance;
// out: its best matching's cells in work.forward, work.backward and work.choice.
#pragma once

#include "auto_times.h"
#include "auto_work.h"
#include "delta_line.h"

#include <cstddef>
#include <cstdint>

// Candidates one left image may have before its stretch counts as too dense to decide.
constexpr std::int32_t largest_window = 32;

inline bool better(const dp_score& a, const dp_score& b) {
  return a.pairs > b.pairs || (a.pairs == b.pairs && a.deviation_sum < b.deviation_sum);
}

inline dp_score plus_pair(dp_score score, std::int64_t deviation) {
  ++score.pairs;
  score.deviation_sum += deviation;
  return score;
}

inline dp_score combined(const dp_score& a, const dp_score& b) {
  return {a.pairs + b.pairs, a.deviation_sum + b.deviation_sum};
}

enum : std::uint8_t { skip_right = 0, skip_left = 1, take_pair = 2, in_best = 4 };

// One stretch of consecutive present lefts whose candidate windows overlap: pairs inside it
// never compete with pairs outside it, so each is solved on its own in the shared cells.
struct stretch_solver {
  const side_times& times;
  const delta_line& line;
  std::int64_t tolerance;
  std::int64_t step;
  auto_work& work;
  std::int32_t first; // present left indices, both included
  std::int32_t last;
  std::int32_t last_ambiguous = -2; // present left of the latest ambiguous candidate
  std::int32_t low(std::int32_t a) const {
    return work.window_low[a];
  }

  std::int32_t high(std::int32_t a) const {
    return work.window_high[a];
  }

  std::size_t cell(std::int32_t a, std::int32_t r) const {
    return static_cast<std::size_t>(work.cell_start[a]) + static_cast<std::size_t>(r - low(a));
  }

  bool deviation_of(std::int32_t a, std::int32_t r, std::int64_t& deviation) const {
    const std::int64_t left = left_time(times, work, a);
    deviation = distance(minus(left, right_time(times, work, r)), delta_at(line, left));
    return deviation <= tolerance;
  }

  // Best matching of lefts first..a with rights up to x. Callers never ask below low(a) - 1,
  // and the windows never fall, so every answer is one cell or one stored value away.
  dp_score before(std::int32_t a, std::int32_t x) const {
    if (a < first) {
      return {};
    }
    x = std::min(x, high(a));
    return x >= low(a) ? work.forward[cell(a, x)] : work.below[a];
  }

  // Best matching of lefts a..last with rights from x on; x never lies above high(a) + 1.
  dp_score after(std::int32_t a, std::int32_t x) const {
    if (a > last) {
      return {};
    }
    x = std::max(x, low(a));
    return x <= high(a) ? work.backward[cell(a, x)] : work.above[a];
  }

  bool fits() const;

  // Leaving the higher right unused is tried first, so ties keep the lower right numbers.
  void fill_forward_cell(std::int32_t a, std::int32_t r);

  void fill_forward();

  void fill_backward_cell(std::int32_t a, std::int32_t r);

  void fill_backward();

  // Writes the best matching into partner and marks its cells.
  void trace_back();

  void add_to_stretch(std::int32_t a, std::int32_t r);

  // The smallest gap between an image and its neighbours on its own side.
  std::int64_t own_side_gap(std::int32_t a, std::int32_t r) const;

  // A pair of the best matching may be what is left over where each camera missed one of two
  // shots that follow each other: then its deviation is the gap between those shots. Where
  // the images lie closer together than that deviation and a step, the times cannot tell.
  bool may_hide_double_miss(std::int32_t a, std::int32_t r, std::int64_t deviation) const;

  // Every candidate pair outside the best matching whose best matching through it is as good
  // up to the step, and every pair of it that may hide a double miss, makes its images ambiguous.
  bool is_ambiguous(std::int32_t a, std::int32_t r, const dp_score& best) const;

  void find_ambiguity(const dp_score& best);

  void mark_whole_stretch();

  dp_score solve();

  // The present left, or right, at a table index inside this stretch of the matching.
  std::int32_t present_left(std::int32_t index) const;

  std::int32_t present_right(std::int32_t index) const;

  static void include(ambiguous_stretch& open, std::int32_t left, std::int32_t right);

  // The images of a stretch take their partners along, and so do the lefts next to it whose
  // partners lie among its rights. Pairs never cross, so those lefts are its neighbours.
  void take_partners(ambiguous_stretch& open) const;

  // From a, in one direction, the lefts whose partners lie among the stretch's rights; lone
  // lefts between them are passed over, a few dozen at most.
  void take_neighbours(ambiguous_stretch& open, std::int32_t a, std::int32_t direction) const;

  // Frames no more than a step apart on one side (a burst) cannot be told apart, so a stretch
  // takes the whole run of them.
  void take_close_frames(ambiguous_stretch& open) const;

  // Widened stretches may reach into each other: one line each for what is one stretch.
  void merge_overlapping(std::int32_t from_stretch);

  void widen(std::int32_t from_stretch);
};
