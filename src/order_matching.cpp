// The order-keeping matching: candidate windows, stretches, and the dynamic programme over each.
#include "order_matching.h"

#include "stretch_solver.h"

#include <algorithm>

namespace {

// Cells of the largest stretch the matching solves at once: two per present left, and some over
// for a tiny range.
constexpr std::size_t spare_cells = 64;

// Candidate windows of present rights per present left, never falling as the lefts rise.
void find_windows(const side_times& times, const delta_line& line, std::int64_t tolerance,
                  auto_work& work) {
  // Both ends carry over from one left to the next and only move up, so the whole pass is linear
  // in lefts plus rights.
  std::int32_t low = 0;
  std::int32_t high = -1;
  for (std::int32_t k = 0; k < work.left_present; ++k) {
    const std::int64_t target = target_of(times, work, line, k);
    while (low < work.right_present && right_time(times, work, low) < minus(target, tolerance)) {
      ++low;
    }
    // An empty window is kept as high = low - 1, so its width is 0 and never negative. If low has
    // moved to 5 while high stood at 2, high becomes 4 and the scan goes on at right 5.
    high = std::max(high, low - 1);
    while (high + 1 < work.right_present &&
           right_time(times, work, high + 1) <= saturating_sum(target, tolerance)) {
      ++high;
    }
    work.window_low[k] = low;
    work.window_high[k] = high;
  }
}

} // namespace

std::size_t cell_capacity_for(std::int32_t count) {
  return 2 * static_cast<std::size_t>(count) + spare_cells;
}

// Lays out the rows of the tables from cell 0 for each stretch, so stretches reuse the same cells.
// On false the layout may be incomplete and the tables must not be filled.
bool stretch_solver::fits() const {
  std::size_t cells = 0;
  for (std::int32_t a = first; a <= last; ++a) {
    const std::int32_t width = high(a) - low(a) + 1;
    if (width > largest_window) {
      return false;
    }
    work.cell_start[a] = static_cast<std::int32_t>(cells);
    cells += static_cast<std::size_t>(width);
  }
  return cells <= work.cell_capacity;
}

// Leaving the higher right unused is tried first, so ties keep the lower right numbers.
void stretch_solver::fill_forward_cell(std::int32_t a, std::int32_t r) {
  // At the low end of the window there is no cell to the left, so the score comes from the earlier
  // lefts and the rights below it.
  dp_score best = r > low(a) ? work.forward[cell(a, r - 1)] : before(a - 1, r - 1);
  std::uint8_t step_taken = skip_right;
  const dp_score without_left = before(a - 1, r);
  if (better(without_left, best)) {
    best = without_left;
    step_taken = skip_left;
  }
  std::int64_t deviation = 0;
  if (deviation_of(a, r, deviation)) {
    const dp_score with_pair = plus_pair(before(a - 1, r - 1), deviation);
    if (better(with_pair, best)) {
      best = with_pair;
      step_taken = take_pair;
    }
  }
  work.forward[cell(a, r)] = best;
  work.choice[cell(a, r)] = step_taken;
}

void stretch_solver::fill_forward() {
  // Rows go upwards because each one reads the scores of the left before it.
  for (std::int32_t a = first; a <= last; ++a) {
    // Left a cannot use the rights below its window.
    work.below[a] = before(a - 1, low(a) - 1);
    for (std::int32_t r = low(a); r <= high(a); ++r) {
      fill_forward_cell(a, r);
    }
  }
}

// The mirror of the forward cell: the best score of the lefts from a on with the rights from r on.
// It records no choice, since only the forward table is traced.
void stretch_solver::fill_backward_cell(std::int32_t a, std::int32_t r) {
  dp_score best = r < high(a) ? work.backward[cell(a, r + 1)] : after(a + 1, r + 1);
  const dp_score without_left = after(a + 1, r);
  if (better(without_left, best)) {
    best = without_left;
  }
  std::int64_t deviation = 0;
  if (deviation_of(a, r, deviation)) {
    const dp_score with_pair = plus_pair(after(a + 1, r + 1), deviation);
    if (better(with_pair, best)) {
      best = with_pair;
    }
  }
  work.backward[cell(a, r)] = best;
}

void stretch_solver::fill_backward() {
  for (std::int32_t a = last; a >= first; --a) {
    work.above[a] = after(a + 1, high(a) + 1);
    for (std::int32_t r = high(a); r >= low(a); --r) {
      fill_backward_cell(a, r);
    }
  }
}

// Writes the best matching into partner and marks its cells.
void stretch_solver::trace_back() {
  std::int32_t a = last;
  std::int32_t x = high(last);
  while (a >= first) {
    // Rights above this window cannot pair with this left or an earlier one, because windows never
    // fall.
    if (x > high(a)) {
      x = high(a);
    }
    // No right remains for this left, so it stays without a partner and x is kept for the one
    // before.
    if (x < low(a)) {
      --a;
      continue;
    }
    const std::size_t at = cell(a, x);
    switch (work.choice[at] & 3) {
    case skip_right:
      --x;
      break;
    case skip_left:
      --a;
      break;
    default:
      work.choice[at] |= in_best;
      work.partner[work.left_at[a]] = work.right_at[x];
      --a;
      --x;
      break;
    }
  }
}

// A stretch too large to solve gets no pairs and is reported as ambiguous from end to end.
void stretch_solver::mark_whole_stretch() {
  work.stretches[work.stretch_count++] = {work.left_at[first], work.left_at[last],
                                          work.right_at[low(first)], work.right_at[high(last)]};
}

dp_score stretch_solver::solve() {
  if (!fits()) {
    mark_whole_stretch();
    return {};
  }
  fill_forward();
  fill_backward();
  const dp_score best = before(last, high(last));
  // Must come before the ambiguity search and the widening, which read the in_best marks and the
  // partners it writes.
  trace_back();
  const std::int32_t stretches_before = work.stretch_count;
  find_ambiguity(best);
  widen(stretches_before);
  merge_overlapping(stretches_before);
  return best;
}
dp_score match_in_order(const side_times& times, const delta_line& line, std::int64_t tolerance,
                        std::int64_t step, auto_work& work) {
  clear_matching(times, work);
  return add_matching_in_order(times, line, tolerance, step, work);
}

void clear_matching(const side_times& times, auto_work& work) {
  std::fill(work.partner, work.partner + times.count, -1);
  work.stretch_count = 0;
  work.possible_count = 0;
}

dp_score add_matching_in_order(const side_times& times, const delta_line& line,
                               std::int64_t tolerance, std::int64_t step, auto_work& work) {
  dp_score total;
  if (tolerance < 0) {
    return total;
  }
  find_windows(times, line, tolerance, work);
  std::int32_t a = 0;
  while (a < work.left_present) {
    // A left without candidates stays unpaired and ends the stretch before it.
    if (work.window_low[a] > work.window_high[a]) {
      ++a;
      continue;
    }
    // Lefts are chained while the next window shares a right with the last. Windows 0-2, 2-4 and
    // 5-6 give two stretches: the first two share right 2, the third stands alone. Stretches thus
    // have no image in common, and their scores can be added up.
    std::int32_t end = a;
    while (end + 1 < work.left_present && work.window_low[end + 1] <= work.window_high[end + 1] &&
           work.window_low[end + 1] <= work.window_high[end]) {
      ++end;
    }
    stretch_solver solver{times, line, tolerance, step, work, a, end};
    total = combined(total, solver.solve());
    a = end + 1;
  }
  return total;
}
