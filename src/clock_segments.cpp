// Clock segments: local votes along the range, the jumps between them, and their boundaries.
#include "clock_segments.h"

#include "auto_times.h"
#include "delta_line.h"

#include <algorithm>
#include <cmath>

namespace {

// Consecutive present lefts of one local vote: enough that their true pairs outvote chance in
// brisk shooting, few enough that a clock set by hand is placed within a block or two.
constexpr std::int32_t block_size = 32;
// Numbers the two numberings may move apart within one block (a run of shots one camera took
// alone, a few misses); the reach widens while blocks find nothing.
constexpr std::int32_t local_reach = 24;
// Lefts of a block checked against the delta it is expected to have, at least; more while the
// differences of all checks together stay within the budget.
constexpr std::int32_t fewest_checked = 16;
constexpr std::size_t check_budget = std::size_t{1} << 21;
// A block holds a delta of its own when at least this many of its images agree on it.
constexpr std::int32_t fewest_votes = 3;
// Clocks drift by parts per million: between two blocks the delta may move by this much per
// tick of left time before a jump counts as a clock set by hand.
constexpr double largest_drift = 1e-4;
constexpr double largest_slope = 1e-3;
// Left time a segment's blocks must span before their slope predicts ahead (two days).
constexpr std::int64_t slope_span_seconds = 2 * 24 * 3600;

std::int32_t lower_right(const auto_work& work, std::int32_t index) {
  return static_cast<std::int32_t>(
      std::lower_bound(work.all_right_at, work.all_right_at + work.all_right_present, index) -
      work.all_right_at);
}

std::int64_t all_left_time(const side_times& times, const auto_work& work, std::int32_t k) {
  return times.left[work.all_left_at[k]];
}

std::int64_t all_right_time(const side_times& times, const auto_work& work, std::int32_t q) {
  return times.right[work.all_right_at[q]];
}

// The delta expected of the next block: the median of the segment's latest three, moved along
// its slope once its blocks span long enough to know it. The median lets one block whose vote
// went astray pass without leading the segment off.
struct segment_track {
  bool open = false;
  std::int64_t first_time = 0;
  std::int64_t first_delta = 0;
  std::int64_t last_time = 0;
  std::int64_t last_delta = 0;
  std::int64_t recent[3] = {};
  std::int32_t recent_count = 0;
  std::int64_t span_for_slope = 0;

  double slope() const {
    const std::int64_t span = minus(last_time, first_time);
    if (span < span_for_slope || span <= 0) {
      return 0;
    }
    const double value =
        static_cast<double>(minus(last_delta, first_delta)) / static_cast<double>(span);
    return std::clamp(value, -largest_slope, largest_slope);
  }
  std::int64_t predicted(std::int64_t time) const {
    const double moved = slope() * static_cast<double>(minus(time, last_time));
    return saturating_sum(last_delta, static_cast<std::int64_t>(std::llround(moved)));
  }
  void start(std::int64_t time, std::int64_t delta) {
    open = true;
    first_time = last_time = time;
    first_delta = last_delta = delta;
    recent_count = 0;
    follow(time, delta);
  }
  void follow(std::int64_t time, std::int64_t delta) {
    last_time = time;
    if (recent_count < 3) {
      recent[recent_count++] = delta;
    } else {
      recent[0] = recent[1];
      recent[1] = recent[2];
      recent[2] = delta;
    }
    if (recent_count < 3) {
      last_delta = recent[0];
    } else {
      last_delta = std::max(std::min(recent[0], recent[1]),
                            std::min(std::max(recent[0], recent[1]), recent[2]));
    }
  }
};

struct block_walk {
  const side_times& times;
  std::int64_t agreement;
  std::int64_t jump;
  auto_work& work;
  std::int32_t widest_reach = 0;
  std::int32_t reach = 0;
  std::int32_t stride = 1;
  std::int32_t number_offset = 0;
  bool wide_check_tells = false; // shots lie ten jumps apart or more
  segment_track track;

  // The candidate rights of the left at present index k: those whose numbers lie within the
  // reach of its number moved by the numberings' offset.
  void candidates(std::int32_t k, std::int32_t& from, std::int32_t& to) const {
    const std::int32_t index = work.all_left_at[k];
    const std::int64_t centre = static_cast<std::int64_t>(index) + number_offset;
    const auto low = static_cast<std::int32_t>(
        std::clamp<std::int64_t>(centre - reach, 0, static_cast<std::int64_t>(times.count)));
    const auto high = static_cast<std::int32_t>(
        std::clamp<std::int64_t>(centre + reach + 1, 0, static_cast<std::int64_t>(times.count)));
    from = lower_right(work, low);
    to = lower_right(work, high);
  }

  // The candidate of left k whose difference lies nearest `delta`, -1 for none within `width`.
  std::int32_t nearest_candidate(std::int32_t k, std::int64_t delta, std::int64_t width,
                                 std::int64_t& residual) const {
    std::int32_t from = 0;
    std::int32_t to = 0;
    candidates(k, from, to);
    const std::int64_t left = all_left_time(times, work, k);
    std::int32_t best = -1;
    std::int64_t best_distance = width;
    for (std::int32_t q = from; q < to; ++q) {
      const std::int64_t off = minus(minus(left, all_right_time(times, work, q)), delta);
      const std::int64_t away = saturating_absolute(off);
      if (away <= best_distance && (best < 0 || away < best_distance)) {
        best = q;
        best_distance = away;
        residual = off;
      }
    }
    return best;
  }

  // How many checked lefts of the block pair within the agreement of `delta`; their residuals go
  // to work.fit_x and the numberings' offsets to work.fit_y.
  std::int32_t agreeing(const clock_block& block, std::int64_t delta, std::int32_t every) {
    return agreeing_within(block, delta, every, agreement);
  }
  std::int32_t agreeing_within(const clock_block& block, std::int64_t delta, std::int32_t every,
                               std::int64_t width) {
    std::int32_t count = 0;
    for (std::int32_t k = block.first_left; k <= block.last_left; k += every) {
      std::int64_t residual = 0;
      const std::int32_t q = nearest_candidate(k, delta, width, residual);
      if (q >= 0) {
        work.fit_x[count] = residual;
        work.fit_y[count] = work.all_right_at[q] - work.all_left_at[k];
        ++count;
      }
    }
    return count;
  }

  std::int32_t checked(const clock_block& block, std::int32_t every) const {
    return (block.last_left - block.first_left) / every + 1;
  }

  // Takes the delta for the block from the agreeing lefts found by `agreeing`.
  void settle(clock_block& block, std::int64_t delta, std::int32_t count) {
    block.found = true;
    block.votes = count;
    block.delta = saturating_sum(delta, median_in_place(work.fit_x, count));
    block.number_offset = static_cast<std::int32_t>(median_in_place(work.fit_y, count));
    number_offset = block.number_offset;
    reach = local_reach;
  }

  // The vote over every left of the block and its candidates: the delta the most differences
  // agree on within the agreement.
  struct block_vote {
    std::int64_t delta = 0;
    std::int32_t votes = 0;
  };
  block_vote vote(const clock_block& block) {
    std::size_t used = 0;
    for (std::int32_t k = block.first_left; k <= block.last_left; ++k) {
      std::int32_t from = 0;
      std::int32_t to = 0;
      candidates(k, from, to);
      const std::int64_t left = all_left_time(times, work, k);
      for (std::int32_t q = from; q < to && used < work.vote_capacity; ++q) {
        work.vote[used++] = minus(left, all_right_time(times, work, q));
      }
    }
    block_vote result;
    if (used == 0) {
      return result;
    }
    std::sort(work.vote, work.vote + used);
    std::size_t best_first = 0;
    std::size_t best_end = 1;
    std::size_t first = 0;
    for (std::size_t end = 1; end <= used; ++end) {
      while (minus(work.vote[end - 1], work.vote[first]) > agreement) {
        ++first;
      }
      if (end - first > best_end - best_first) {
        best_first = first;
        best_end = end;
      }
    }
    result.delta = work.vote[best_first + (best_end - best_first - 1) / 2];
    result.votes = static_cast<std::int32_t>(best_end - best_first);
    return result;
  }

  void open_segment(std::int32_t b, const clock_block& block) {
    clock_segment& segment = work.segments[work.segment_count++];
    segment = clock_segment{};
    segment.first_block = b;
    segment.last_block = b;
    segment.last_found_block = b;
    track.start(block.time, block.delta);
  }

  void join_segment(std::int32_t b, const clock_block& block) {
    if (work.segment_count == 0) {
      open_segment(b, block);
      return;
    }
    clock_segment& segment = work.segments[work.segment_count - 1];
    segment.last_found_block = b;
    track.follow(block.time, block.delta);
  }

  std::int64_t allowed_jump(const clock_block& block) const {
    if (!track.open) {
      return jump;
    }
    const double elapsed =
        static_cast<double>(saturating_absolute(minus(block.time, track.last_time)));
    return saturating_sum(jump, static_cast<std::int64_t>(largest_drift * elapsed));
  }

  bool confirmed_ahead(std::int32_t b, std::int64_t delta) {
    if (b + 1 >= work.block_count) {
      return true;
    }
    // The next block may hold the boundary itself: a quarter of its images will do.
    const clock_block& next = work.blocks[b + 1];
    return 4 * agreeing(next, delta, stride) >= checked(next, stride);
  }

  void walk_block(std::int32_t b, std::int64_t expected) {
    clock_block& block = work.blocks[b];
    // The delta expected of it: cheap to confirm, as it mostly is.
    const std::int32_t count = agreeing(block, expected, stride);
    if (5 * count >= 3 * checked(block, stride) && count >= fewest_votes) {
      settle(block, expected, count);
      join_segment(b, block);
      return;
    }
    // Where shots lie far apart beside the jump, pairs within the jump of the expected delta
    // are no chance: a spread wider than the agreement (a trigger lag of seconds) need not
    // take the vote.
    if (wide_check_tells) {
      const std::int32_t near = agreeing_within(block, expected, stride, jump);
      if (5 * near >= 3 * checked(block, stride) && near >= fewest_votes) {
        settle(block, expected, near);
        join_segment(b, block);
        return;
      }
    }
    block_vote found = vote(block);
    if (found.votes < fewest_votes && reach < widest_reach) {
      reach = widest_reach;
      found = vote(block);
    }
    const std::int32_t lefts = block.last_left - block.first_left + 1;
    if (found.votes < fewest_votes || 4 * found.votes < lefts) {
      reach = std::min(widest_reach, 2 * reach);
      return;
    }
    // Images, not differences, are counted: where one side's times repeat (a clock set back)
    // an image may agree with two deltas.
    const std::int32_t expected_votes = agreeing(block, expected, 1);
    const std::int32_t votes = agreeing(block, found.delta, 1);
    if (votes < fewest_votes) {
      return;
    }
    const std::int32_t offset_before = number_offset;
    settle(block, found.delta, votes);
    if (distance(block.delta, expected) <= allowed_jump(block)) {
      join_segment(b, block);
      return;
    }
    // A new delta starts a segment only where the images clearly prefer it: half the block's
    // images pair at it, far more than at the old one (shots at a fixed interval pair about as
    // well at both), and three in four of them do, or some of the next block's too: a run of
    // shots one camera took alone lets a chance delta win a block now and then, never by that
    // much. Else the block says nothing.
    const bool clearly = votes >= 2 * expected_votes + 2 && 2 * votes >= lefts;
    const bool strongly = 4 * votes >= 3 * lefts;
    if (clearly && (strongly || confirmed_ahead(b, block.delta))) {
      if (work.segment_count > 0) {
        work.segments[work.segment_count - 1].last_block = b - 1;
      }
      open_segment(b, block);
    } else {
      block.found = false;
      number_offset = offset_before;
    }
  }
};

void mark_blocks(const side_times& times, auto_work& work) {
  const std::int32_t lefts = work.all_left_present;
  work.block_count = std::min(work.block_capacity, (lefts + block_size - 1) / block_size);
  for (std::int32_t b = 0; b < work.block_count; ++b) {
    clock_block& block = work.blocks[b];
    block = clock_block{};
    block.first_left = b * block_size;
    block.last_left = b + 1 == work.block_count ? lefts - 1 : (b + 1) * block_size - 1;
    block.time = all_left_time(times, work, (block.first_left + block.last_left) / 2);
  }
}

// Present images of one side in a boundary's region that pair with a line within the agreement.
bool pairs_with(const side_times& times, const auto_work& work, bool left, std::int32_t at,
                std::int32_t other_from, std::int32_t other_to, const delta_line& line,
                std::int64_t agreement) {
  for (std::int32_t o = other_from; o <= other_to; ++o) {
    const std::int64_t l = left ? all_left_time(times, work, at) : all_left_time(times, work, o);
    const std::int64_t r = left ? all_right_time(times, work, o) : all_right_time(times, work, at);
    if (distance(minus(l, r), delta_at(line, l)) <= agreement) {
      return true;
    }
  }
  return false;
}

// Where a side's times step backwards in [from, to] (a clock set back, or reset): the image
// before the deepest such step, or -1 when they never do.
std::int32_t backward_cut(const side_times& times, const auto_work& work, bool left,
                          std::int32_t from, std::int32_t to) {
  std::int64_t deepest = 0;
  std::int32_t cut = -1;
  for (std::int32_t at = from; at < to; ++at) {
    const std::int64_t step =
        left ? minus(all_left_time(times, work, at + 1), all_left_time(times, work, at))
             : minus(all_right_time(times, work, at + 1), all_right_time(times, work, at));
    if (step < deepest) {
      deepest = step;
      cut = at;
    }
  }
  return cut;
}

// The images of the other side each of two neighbouring segments may pair with.
struct other_side {
  std::int32_t before_from;
  std::int32_t before_to;
  std::int32_t after_from;
  std::int32_t after_to;
};

// The cut (the last image before the boundary) in [from - 1, to] of one side where the most
// images pair with their own segment's line and its images of the other side.
std::int32_t scored_cut(const side_times& times, const auto_work& work, bool left,
                        std::int32_t from, std::int32_t to, const other_side& other,
                        const delta_line& before, const delta_line& after, std::int64_t agreement) {
  const auto pairs_before = [&](std::int32_t at) {
    return pairs_with(times, work, left, at, other.before_from, other.before_to, before, agreement)
               ? 1
               : 0;
  };
  const auto pairs_after = [&](std::int32_t at) {
    return pairs_with(times, work, left, at, other.after_from, other.after_to, after, agreement)
               ? 1
               : 0;
  };
  std::int32_t score = 0;
  for (std::int32_t at = from; at <= to; ++at) {
    score += pairs_after(at);
  }
  // A clock is set between two sessions more often than inside one: of equal cuts, the one
  // across the longest pause on this side.
  const std::int32_t present = left ? work.all_left_present : work.all_right_present;
  const auto pause_after = [&](std::int32_t at) -> std::int64_t {
    if (at < 0 || at + 1 >= present) {
      return 0;
    }
    return left ? minus(all_left_time(times, work, at + 1), all_left_time(times, work, at))
                : minus(all_right_time(times, work, at + 1), all_right_time(times, work, at));
  };
  std::int32_t best = from - 1;
  std::int32_t best_score = score;
  for (std::int32_t at = from; at <= to; ++at) {
    score += pairs_before(at) - pairs_after(at);
    if (score > best_score || (score == best_score && pause_after(at) > pause_after(best))) {
      best_score = score;
      best = at;
    }
  }
  return best;
}

// The median gap between consecutive lefts of the range, ticks; 0 for fewer than two.
std::int64_t shot_gap(const side_times& times, auto_work& work) {
  std::int32_t gaps = 0;
  for (std::int32_t k = 1; k < work.all_left_present; ++k) {
    const std::int64_t gap =
        minus(all_left_time(times, work, k), all_left_time(times, work, k - 1));
    if (gap > 0) {
      work.fit_x[gaps++] = gap;
    }
  }
  return gaps == 0 ? 0 : median_in_place(work.fit_x, gaps);
}

} // namespace

std::size_t block_capacity_for(std::int32_t count) {
  return static_cast<std::size_t>(std::max(count, 0)) / block_size + 2;
}

std::int32_t find_clock_segments(const side_times& times, std::int64_t first_delta,
                                 std::int64_t agreement, std::int64_t jump, auto_work& work) {
  work.segment_count = 0;
  mark_blocks(times, work);
  if (work.block_count == 0 || work.all_right_present == 0) {
    return 0;
  }
  block_walk walk{times, agreement, jump, work, 0, 0, 1, 0, false, {}};
  // Runs of shots one camera took alone move the numberings apart by dozens at a time.
  walk.widest_reach = std::max<std::int32_t>(4 * local_reach, times.count / 25);
  // The vote of one block must fit the work space even at the widest reach.
  const std::size_t per_left = 2 * static_cast<std::size_t>(walk.widest_reach) + 1;
  walk.widest_reach =
      static_cast<std::int32_t>(std::min(per_left, work.vote_capacity / block_size) / 2);
  walk.widest_reach = std::max(walk.widest_reach, 1);
  walk.reach = walk.widest_reach;
  const std::size_t checks = static_cast<std::size_t>(work.all_left_present) *
                             (2 * static_cast<std::size_t>(local_reach) + 1);
  const std::size_t wanted = std::max<std::size_t>(1, checks / check_budget);
  walk.stride = static_cast<std::int32_t>(
      std::min<std::size_t>(wanted, static_cast<std::size_t>(block_size / fewest_checked)));
  walk.track.span_for_slope = slope_span_seconds * times.ticks_per_second;
  constexpr std::int64_t jumps_between_shots = 10;
  walk.wide_check_tells = shot_gap(times, work) >= jumps_between_shots * jump;
  walk.track.last_delta = first_delta;
  walk.track.first_delta = first_delta;
  for (std::int32_t b = 0; b < work.block_count; ++b) {
    const std::int64_t expected = walk.track.predicted(work.blocks[b].time);
    walk.walk_block(b, expected);
  }
  if (work.segment_count > 0) {
    work.segments[work.segment_count - 1].last_block = work.block_count - 1;
    work.segments[0].first_block = 0;
  }
  return work.segment_count;
}

delta_line block_line(const side_times& times, auto_work& work, const clock_segment& segment) {
  std::int32_t count = 0;
  for (std::int32_t b = segment.first_block; b <= segment.last_block; ++b) {
    if (work.blocks[b].found) {
      work.fit_x[count] = work.blocks[b].time;
      work.fit_y[count] = work.blocks[b].delta;
      ++count;
    }
  }
  delta_line line{work.blocks[segment.first_block].time, 0, 0};
  if (count == 0) {
    return line;
  }
  // A block's delta is whole ticks of a vote: only blocks far apart in time tell a slope, so
  // the slopes of pairs half the list apart count where they span a day at least.
  const std::int64_t shortest_span = slope_span_seconds / 2;
  const std::int32_t half = (count + 1) / 2;
  std::int32_t slopes = 0;
  for (std::int32_t k = 0; k + half < count; ++k) {
    const std::int64_t span = minus(work.fit_x[k + half], work.fit_x[k]);
    if (span >= shortest_span * times.ticks_per_second) {
      work.slopes[slopes++] = static_cast<double>(minus(work.fit_y[k + half], work.fit_y[k])) /
                              static_cast<double>(span);
    }
  }
  if (slopes > 0) {
    line.slope = std::clamp(median_in_place(work.slopes, slopes), -largest_slope, largest_slope);
  }
  for (std::int32_t k = 0; k < count; ++k) {
    work.slopes[k] = static_cast<double>(work.fit_y[k]) -
                     line.slope * static_cast<double>(minus(work.fit_x[k], line.origin));
  }
  line.delta_at_origin = median_in_place(work.slopes, count);
  return line;
}

void place_boundaries(const side_times& times, std::int64_t agreement, auto_work& work) {
  const std::int32_t segments = work.segment_count;
  if (segments == 0) {
    return;
  }
  work.segments[0].first_left = 0;
  work.segments[0].first_right = 0;
  for (std::int32_t s = 1; s < segments; ++s) {
    clock_segment& before = work.segments[s - 1];
    clock_segment& after = work.segments[s];
    const clock_block& last_before = work.blocks[before.last_found_block];
    const clock_block& first_after = work.blocks[after.first_block];
    const std::int32_t from = std::max(last_before.first_left, before.first_left);
    const std::int32_t to = first_after.last_left;
    const std::int32_t reach = local_reach;
    const std::int32_t right_from = std::max(
        before.first_right,
        lower_right(work, std::max(0, work.all_left_at[from] + last_before.number_offset - reach)));
    const std::int32_t right_to = std::min(
        work.all_right_present - 1,
        lower_right(work, work.all_left_at[to] + first_after.number_offset + reach + 1) - 1);
    // A side whose times run backwards was set back there; the other side's cut follows from
    // it. Else the left cut from every right of the region, then each side's from the other's.
    std::int32_t left_cut = backward_cut(times, work, true, from, to);
    std::int32_t right_cut = backward_cut(times, work, false, right_from, right_to);
    const bool left_backwards = left_cut >= 0;
    const bool right_backwards = right_cut >= 0;
    const auto split_by = [](std::int32_t other_from, std::int32_t other_to, std::int32_t cut) {
      return other_side{other_from, cut, cut + 1, other_to};
    };
    const other_side all_rights{right_from, right_to, right_from, right_to};
    if (!left_backwards) {
      left_cut =
          scored_cut(times, work, true, from, to,
                     right_backwards ? split_by(right_from, right_to, right_cut) : all_rights,
                     before.line, after.line, agreement);
    }
    if (!right_backwards) {
      right_cut = scored_cut(times, work, false, right_from, right_to, split_by(from, to, left_cut),
                             before.line, after.line, agreement);
      if (!left_backwards) {
        left_cut =
            scored_cut(times, work, true, from, to, split_by(right_from, right_to, right_cut),
                       before.line, after.line, agreement);
      }
    }
    before.last_left = left_cut;
    after.first_left = left_cut + 1;
    before.last_right = right_cut;
    after.first_right = right_cut + 1;
    if (left_backwards != right_backwards) {
      after.left_changed = left_backwards;
    } else {
      // Nothing tells which clock was set: the one that went forward, by the delta's sign.
      const std::int64_t time = all_left_time(times, work, std::min(left_cut + 1, to));
      after.left_changed = delta_at(after.line, time) > delta_at(before.line, time);
    }
  }
  work.segments[segments - 1].last_left = work.all_left_present - 1;
  work.segments[segments - 1].last_right = work.all_right_present - 1;
}

void focus_on_segment(auto_work& work, const clock_segment& segment) {
  work.left_at = work.all_left_at + segment.first_left;
  work.right_at = work.all_right_at + segment.first_right;
  work.left_present = std::max(0, segment.last_left - segment.first_left + 1);
  work.right_present = std::max(0, segment.last_right - segment.first_right + 1);
}

void focus_on_all(auto_work& work) {
  work.left_at = work.all_left_at;
  work.right_at = work.all_right_at;
  work.left_present = work.all_left_present;
  work.right_present = work.all_right_present;
}

std::int32_t segment_of_left_time(const auto_work& work, std::int64_t left_time) {
  std::int32_t nearest = 0;
  std::int64_t nearest_distance = INT64_MAX;
  for (std::int32_t s = 0; s < work.segment_count; ++s) {
    const clock_segment& segment = work.segments[s];
    const std::int64_t away =
        left_time < segment.earliest_left ? minus(segment.earliest_left, left_time)
        : left_time > segment.latest_left ? minus(left_time, segment.latest_left)
                                          : 0;
    if (away < nearest_distance) {
      nearest = s;
      nearest_distance = away;
    }
  }
  return nearest;
}

std::int32_t segment_of_pair(const auto_work& work, std::int64_t left_time,
                             std::int64_t right_time) {
  std::int32_t chosen = segment_of_left_time(work, left_time);
  std::int64_t chosen_deviation = INT64_MAX;
  for (std::int32_t s = 0; s < work.segment_count; ++s) {
    const clock_segment& segment = work.segments[s];
    if (left_time < segment.earliest_left || left_time > segment.latest_left) {
      continue;
    }
    const std::int64_t deviation =
        distance(minus(left_time, right_time), delta_at(segment.line, left_time));
    if (deviation < chosen_deviation) {
      chosen = s;
      chosen_deviation = deviation;
    }
  }
  return chosen;
}
