// Pairs given by hand: the doubts they settle, and the matching around them.
#include "hand_pairs.h"

#include "auto_times.h"
#include "delta_line.h"
#include "order_matching.h"

#include <algorithm>

namespace {

bool within(std::int32_t index, std::int32_t first, std::int32_t last) {
  return index >= first && index <= last;
}

bool present(const side_times& times, std::int32_t left, std::int32_t right) {
  return left >= 0 && right >= 0 && left < times.count && right < times.count &&
         times.left[left] != 0 && times.right[right] != 0;
}

delta_line moved(const delta_line& line, std::int64_t by) {
  return {line.origin, line.delta_at_origin + static_cast<double>(by), line.slope};
}

// The place of a table index among a side's present images.
std::int32_t present_index(const std::int32_t* at, std::int32_t count, std::int32_t index) {
  return static_cast<std::int32_t>(std::lower_bound(at, at + count, index) - at);
}

// Matches the present images [left_from, left_to) with [right_from, right_to) along the line,
// adding to the partners. What the times still cannot decide there (frames of one file time
// whose miss the given pair does not place) stays a doubt of its own, to be named in turn.
void match_between(const side_times& times, const delta_line& line, std::int64_t spread,
                   std::int64_t step, std::int32_t left_from, std::int32_t left_to,
                   std::int32_t right_from, std::int32_t right_to, auto_work& work) {
  if (left_to <= left_from || right_to <= right_from) {
    return;
  }
  work.left_at = work.all_left_at + left_from;
  work.left_present = left_to - left_from;
  work.right_at = work.all_right_at + right_from;
  work.right_present = right_to - right_from;
  add_matching_in_order(times, line, spread, step, work);
  focus_on_all(work);
}

// The frames of one release around a present index of a side, within [from, end): each no
// more than a second after the one before.
struct release_span {
  std::int32_t first = 0;
  std::int32_t end = 0; // one past the last
};

release_span release_around(const side_times& times, const auto_work& work, bool left,
                            std::int32_t at, std::int32_t from, std::int32_t end) {
  const auto time = [&](std::int32_t k) {
    return left ? times.left[work.all_left_at[k]] : times.right[work.all_right_at[k]];
  };
  release_span span{at, at + 1};
  while (span.first > from &&
         minus(time(span.first), time(span.first - 1)) <= times.ticks_per_second) {
    --span.first;
  }
  while (span.end < end && minus(time(span.end), time(span.end - 1)) <= times.ticks_per_second) {
    ++span.end;
  }
  return span;
}

void remove_stretch(auto_work& work, std::int32_t stretch) {
  std::copy(work.stretches + stretch + 1, work.stretches + work.stretch_count,
            work.stretches + stretch);
  --work.stretch_count;
}

void remove_possible(auto_work& work, std::int32_t possible) {
  std::copy(work.possible + possible + 1, work.possible + work.possible_count,
            work.possible + possible);
  --work.possible_count;
}

} // namespace

bool settle_segment_by_hand(const side_times& times, clock_segment& segment, const auto_work& work,
                            const hand_pair_list& pairs) {
  if ((segment.trusted && !segment.periodic) || segment.last_left < segment.first_left ||
      segment.last_right < segment.first_right) {
    return false;
  }
  const std::int32_t first_left = work.all_left_at[segment.first_left];
  const std::int32_t last_left = work.all_left_at[segment.last_left];
  const std::int32_t first_right = work.all_right_at[segment.first_right];
  const std::int32_t last_right = work.all_right_at[segment.last_right];
  for (std::int32_t p = 0; p < pairs.count; ++p) {
    const std::int32_t left = pairs.left[p];
    const std::int32_t right = pairs.right[p];
    if (pairs.verdict[p] != hand_verdict::hint || !present(times, left, right) ||
        !within(left, first_left, last_left)) {
      continue;
    }
    const std::int64_t left_time = times.left[left];
    const std::int64_t difference = minus(left_time, times.right[right]);
    if (!within(right, first_right, last_right)) {
      pairs.verdict[p] = hand_verdict::no_reading;
      return false;
    }
    if (!segment.trusted) {
      // Too few pairs to learn a delta from: the photographer's pair gives it.
      segment.line = {left_time, static_cast<double>(difference), 0};
      segment.trusted = true;
      pairs.verdict[p] = hand_verdict::settled;
      return true;
    }
    // A shot interval's doubt: of the two deltas, the one that pairs the given images.
    const std::int64_t here = delta_at(segment.line, left_time);
    const std::int64_t away =
        minus(segment.other_delta, delta_at(segment.line, segment.line.origin));
    const std::int64_t other = saturating_sum(here, away);
    if (distance(difference, here) <= segment.tolerance) {
      segment.periodic = false;
    } else if (distance(difference, other) <= segment.tolerance) {
      segment.other_delta = delta_at(segment.line, segment.line.origin);
      segment.line = moved(segment.line, away);
      segment.periodic = false;
    } else {
      pairs.verdict[p] = hand_verdict::no_reading;
      return false;
    }
    pairs.verdict[p] = hand_verdict::settled;
    return true;
  }
  return false;
}

bool settle_stretch(const side_times& times, std::int64_t spread, std::int64_t step,
                    std::int32_t stretch, std::int32_t left, std::int32_t right, auto_work& work) {
  const ambiguous_stretch doubt = work.stretches[stretch];
  if (!present(times, left, right) || !within(left, doubt.first_left, doubt.last_left) ||
      !within(right, doubt.first_right, doubt.last_right)) {
    return false;
  }
  const std::int64_t left_time = times.left[left];
  const clock_segment& segment = work.segments[segment_of_left_time(work, left_time)];
  const std::int64_t deviation =
      minus(minus(left_time, times.right[right]), delta_at(segment.line, left_time));
  if (!segment.trusted || saturating_absolute(deviation) > segment.tolerance) {
    return false;
  }
  for (std::int32_t index = doubt.first_left; index <= doubt.last_left; ++index) {
    work.partner[index] = -1;
  }
  work.partner[left] = right;
  // The frames around the given pair carry its lag: they follow it, each side of it.
  const delta_line lag = moved(segment.line, deviation);
  const std::int32_t lefts = work.all_left_present;
  const std::int32_t rights = work.all_right_present;
  const std::int32_t left_first = present_index(work.all_left_at, lefts, doubt.first_left);
  const std::int32_t left_at = present_index(work.all_left_at, lefts, left);
  const std::int32_t left_end = present_index(work.all_left_at, lefts, doubt.last_left + 1);
  const std::int32_t right_first = present_index(work.all_right_at, rights, doubt.first_right);
  const std::int32_t right_at = present_index(work.all_right_at, rights, right);
  const std::int32_t right_end = present_index(work.all_right_at, rights, doubt.last_right + 1);
  // Only the frames of the given pair's own release share its lag; the rest of the stretch is
  // matched along the segment's line again, its doubts said anew.
  const release_span on_left = release_around(times, work, true, left_at, left_first, left_end);
  const release_span on_right =
      release_around(times, work, false, right_at, right_first, right_end);
  remove_stretch(work, stretch);
  match_between(times, segment.line, segment.tolerance, step, left_first, on_left.first,
                right_first, on_right.first, work);
  match_between(times, lag, spread, step, on_left.first, left_at, on_right.first, right_at, work);
  match_between(times, lag, spread, step, left_at + 1, on_left.end, right_at + 1, on_right.end,
                work);
  match_between(times, segment.line, segment.tolerance, step, on_left.end, left_end, on_right.end,
                right_end, work);
  return true;
}

bool settle_possible(std::int32_t possible, std::int32_t left, std::int32_t right,
                     auto_work& work) {
  const possible_pair& doubt = work.possible[possible];
  if (doubt.left != left || doubt.right != right) {
    return false;
  }
  work.partner[left] = right;
  remove_possible(work, possible);
  return true;
}

void settle_doubts_by_hand(const side_times& times, std::int64_t spread, std::int64_t step,
                           auto_work& work, const hand_pair_list& pairs) {
  for (std::int32_t p = 0; p < pairs.count; ++p) {
    const std::int32_t left = pairs.left[p];
    const std::int32_t right = pairs.right[p];
    if (pairs.verdict[p] != hand_verdict::hint || left < 0 || right < 0) {
      continue;
    }
    for (std::int32_t s = 0; s < work.stretch_count; ++s) {
      const ambiguous_stretch& stretch = work.stretches[s];
      if (within(left, stretch.first_left, stretch.last_left) ||
          within(right, stretch.first_right, stretch.last_right)) {
        pairs.verdict[p] = settle_stretch(times, spread, step, s, left, right, work)
                               ? hand_verdict::settled
                               : hand_verdict::no_reading;
        break;
      }
    }
    if (pairs.verdict[p] != hand_verdict::hint) {
      continue;
    }
    for (std::int32_t q = 0; q < work.possible_count; ++q) {
      const possible_pair& doubt = work.possible[q];
      if (doubt.left == left || doubt.right == right) {
        pairs.verdict[p] = settle_possible(q, left, right, work) ? hand_verdict::settled
                                                                 : hand_verdict::no_reading;
        break;
      }
    }
  }
}
