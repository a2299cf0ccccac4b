// What the matching cannot decide: candidates outside the best matching that pair as well,
// pairs that may hide a double miss, each widened over partners and close frames.
#include "stretch_solver.h"

#include <algorithm>
#include <climits>

void stretch_solver::add_to_stretch(std::int32_t a, std::int32_t r) {
  const std::int32_t left = work.left_at[a];
  const std::int32_t right = work.right_at[r];
  if (a > last_ambiguous + 1) {
    work.stretches[work.stretch_count++] = {left, left, right, right};
  } else {
    ambiguous_stretch& open = work.stretches[work.stretch_count - 1];
    open.first_left = std::min(open.first_left, left);
    open.last_left = std::max(open.last_left, left);
    open.first_right = std::min(open.first_right, right);
    open.last_right = std::max(open.last_right, right);
  }
  last_ambiguous = a;
}

// The smallest gap between an image and its neighbours on its own side.
std::int64_t stretch_solver::own_side_gap(std::int32_t a, std::int32_t r) const {
  std::int64_t gap = INT64_MAX;
  if (a > 0) {
    gap = std::min(gap, minus(left_time(times, work, a), left_time(times, work, a - 1)));
  }
  if (a + 1 < work.left_present) {
    gap = std::min(gap, minus(left_time(times, work, a + 1), left_time(times, work, a)));
  }
  if (r > 0) {
    gap = std::min(gap, minus(right_time(times, work, r), right_time(times, work, r - 1)));
  }
  if (r + 1 < work.right_present) {
    gap = std::min(gap, minus(right_time(times, work, r + 1), right_time(times, work, r)));
  }
  return gap;
}

// A pair of the best matching may be what is left over where each camera missed one of two
// shots that follow each other: then its deviation is the gap between those shots. Where
// the images lie closer together than that deviation and a step, the times cannot tell.
bool stretch_solver::may_hide_double_miss(std::int32_t a, std::int32_t r,
                                          std::int64_t deviation) const {
  return saturating_sum(deviation, step) > own_side_gap(a, r);
}

// Every candidate pair outside the best matching whose best matching through it is as good
// up to the step, and every pair of it that may hide a double miss, makes its images ambiguous.
bool stretch_solver::is_ambiguous(std::int32_t a, std::int32_t r, const dp_score& best) const {
  std::int64_t deviation = 0;
  if (!deviation_of(a, r, deviation)) {
    return false;
  }
  if ((work.choice[cell(a, r)] & in_best) != 0) {
    return may_hide_double_miss(a, r, deviation);
  }
  const dp_score through =
      combined(plus_pair(before(a - 1, r - 1), deviation), after(a + 1, r + 1));
  if (through.pairs != best.pairs) {
    return false;
  }
  // On file times a pair's deviation is noise around the line, so the smaller sum decides. On
  // capture times it is the release's own trigger lag, spread over the whole tolerance: a
  // matching as long as the best, every pair within the tolerance, is as likely to be true.
  return step < times.ticks_per_second || through.deviation_sum <= best.deviation_sum + step;
}

void stretch_solver::find_ambiguity(const dp_score& best) {
  for (std::int32_t a = first; a <= last; ++a) {
    for (std::int32_t r = low(a); r <= high(a); ++r) {
      if (is_ambiguous(a, r, best)) {
        add_to_stretch(a, r);
      }
    }
  }
}

// The present left, or right, at a table index inside this stretch of the matching.
std::int32_t stretch_solver::present_left(std::int32_t index) const {
  return static_cast<std::int32_t>(
      std::lower_bound(work.left_at + first, work.left_at + last + 1, index) - work.left_at);
}

std::int32_t stretch_solver::present_right(std::int32_t index) const {
  return static_cast<std::int32_t>(
      std::lower_bound(work.right_at + low(first), work.right_at + high(last) + 1, index) -
      work.right_at);
}

void stretch_solver::include(ambiguous_stretch& open, std::int32_t left, std::int32_t right) {
  open.first_left = std::min(open.first_left, left);
  open.last_left = std::max(open.last_left, left);
  open.first_right = std::min(open.first_right, right);
  open.last_right = std::max(open.last_right, right);
}

// The images of a stretch take their partners along, and so do the lefts next to it whose
// partners lie among its rights. Pairs never cross, so those lefts are its neighbours.
void stretch_solver::take_partners(ambiguous_stretch& open) const {
  const std::int32_t from = present_left(open.first_left);
  const std::int32_t to = present_left(open.last_left);
  for (std::int32_t a = from; a <= to; ++a) {
    const std::int32_t right = work.partner[work.left_at[a]];
    if (right >= 0) {
      include(open, work.left_at[a], right);
    }
  }
  take_neighbours(open, from - 1, -1);
  take_neighbours(open, to + 1, 1);
}

// From a, in one direction, the lefts whose partners lie among the stretch's rights; lone
// lefts between them are passed over, a few dozen at most.
void stretch_solver::take_neighbours(ambiguous_stretch& open, std::int32_t a,
                                     std::int32_t direction) const {
  std::int32_t lone = 0;
  for (; a >= first && a <= last; a += direction) {
    const std::int32_t right = work.partner[work.left_at[a]];
    if (right < 0) {
      if (++lone > largest_window) {
        return;
      }
      continue;
    }
    if (right < open.first_right || right > open.last_right) {
      return;
    }
    include(open, work.left_at[a], right);
    lone = 0;
  }
}

// Frames no more than a step apart on one side (a burst) cannot be told apart, so a stretch
// takes the whole run of them.
void stretch_solver::take_close_frames(ambiguous_stretch& open) const {
  std::int32_t from = present_left(open.first_left);
  std::int32_t to = present_left(open.last_left);
  while (from > first &&
         minus(left_time(times, work, from), left_time(times, work, from - 1)) <= step) {
    --from;
  }
  while (to < last && minus(left_time(times, work, to + 1), left_time(times, work, to)) <= step) {
    ++to;
  }
  std::int32_t right_from = present_right(open.first_right);
  std::int32_t right_to = present_right(open.last_right);
  while (right_from > low(first) && minus(right_time(times, work, right_from),
                                          right_time(times, work, right_from - 1)) <= step) {
    --right_from;
  }
  while (right_to < high(last) &&
         minus(right_time(times, work, right_to + 1), right_time(times, work, right_to)) <= step) {
    ++right_to;
  }
  include(open, work.left_at[from], work.right_at[right_from]);
  include(open, work.left_at[to], work.right_at[right_to]);
}

// Widened stretches may reach into each other: one line each for what is one stretch.
void stretch_solver::merge_overlapping(std::int32_t from_stretch) {
  std::int32_t kept = from_stretch;
  for (std::int32_t s = from_stretch; s < work.stretch_count; ++s) {
    const ambiguous_stretch next = work.stretches[s];
    if (kept > from_stretch) {
      ambiguous_stretch& previous = work.stretches[kept - 1];
      if (next.first_left <= previous.last_left || next.first_right <= previous.last_right) {
        include(previous, next.first_left, next.first_right);
        include(previous, next.last_left, next.last_right);
        continue;
      }
    }
    work.stretches[kept++] = next;
  }
  work.stretch_count = kept;
}

void stretch_solver::widen(std::int32_t from_stretch) {
  for (std::int32_t s = from_stretch; s < work.stretch_count; ++s) {
    // Twice: the partners of close frames may have close frames of their own.
    for (int round = 0; round < 2; ++round) {
      take_partners(work.stretches[s]);
      take_close_frames(work.stretches[s]);
    }
  }
}
