// Automatic pairing: the steps in order, from the offset vote to the matching and its doubts.
#include "auto_pairing.h"

#include "auto_times.h"
#include "clock_segments.h"
#include "file_grain.h"
#include "pairing_doubts.h"

#include <algorithm>

namespace {

// Fewer than three pairs, or pairs for less than half of the smaller side, prove no offset.
constexpr std::int32_t fewest_pairs = 3;
// Found blocks, in twentieths, a line fitted from one seed may leave before the blocks' own line
// is fitted instead (drift the first fit could not follow).
constexpr std::int32_t strays_allowed_twentieths = 1;

bool enough_pairs(std::int32_t agreeing, std::int32_t smaller_side) {
  return agreeing >= fewest_pairs && 2 * agreeing >= smaller_side;
}

// Ticks within which a block's images agree on a delta, and the jump of the delta that starts a
// new clock segment.
struct clock_limits {
  std::int64_t floor = 0;
  std::int64_t agreement = 0;
  std::int64_t jump = 0;
};

clock_limits limits_of(const side_times& times, const auto_work& work) {
  clock_limits limits;
  limits.floor = tolerance_floor(times, work);
  // A trigger lag spreads capture times over some tenths of a second.
  limits.agreement = times.ticks_per_second > 1 ? std::max(limits.floor, times.ticks_per_second / 2)
                                                : limits.floor;
  limits.jump = 2 * limits.agreement + limits.floor;
  return limits;
}

// Two neighbouring segments whose lines meet at their boundary within the tolerance are one:
// a jump of the block votes that the fitted lines do not bear out.
bool merge_level_boundaries(const side_times& times, const auto_settings& settings,
                            std::int64_t step, std::int64_t floor, auto_work& work) {
  bool merged = false;
  std::int32_t kept = 1;
  for (std::int32_t s = 1; s < work.segment_count; ++s) {
    clock_segment& before = work.segments[kept - 1];
    const clock_segment& after = work.segments[s];
    const std::int64_t time = after.last_left >= after.first_left
                                  ? times.left[work.all_left_at[after.first_left]]
                                  : before.line.origin;
    focus_on_segment(work, before);
    const std::int64_t tolerance =
        learn_tolerance(times, before.line, step, floor, settings.window, work);
    focus_on_all(work);
    if (distance(delta_at(before.line, time), delta_at(after.line, time)) <= tolerance) {
      before.last_left = after.last_left;
      before.last_right = after.last_right;
      before.last_block = after.last_block;
      before.last_found_block = after.last_found_block;
      merged = true;
      continue;
    }
    work.segments[kept++] = after;
  }
  work.segment_count = kept;
  return merged;
}

delta_line fit_twice(const side_times& times, const delta_line& guess, std::int64_t window,
                     std::int64_t step, auto_work& work, std::int32_t& pairs_used) {
  // The first fit sees only pairs near the guess; the second follows the drift to the ends.
  const delta_line first = fit_delta_line(times, guess, window, step, work, pairs_used);
  return fit_delta_line(times, first, window, step, work, pairs_used);
}

// Whether a line passes within the jump of the deltas of nearly all found blocks.
bool follows_blocks(const auto_work& work, const delta_line& line, std::int64_t jump) {
  std::int32_t found = 0;
  std::int32_t strays = 0;
  for (std::int32_t b = 0; b < work.block_count; ++b) {
    const clock_block& block = work.blocks[b];
    if (!block.found) {
      continue;
    }
    ++found;
    strays += distance(block.delta, delta_at(line, block.time)) > jump ? 1 : 0;
  }
  return 20 * strays <= strays_allowed_twentieths * found;
}

// The whole range as one segment.
void one_segment(auto_work& work, const delta_line& line) {
  clock_segment& segment = work.segments[0];
  segment = clock_segment{};
  segment.first_left = 0;
  segment.last_left = work.all_left_present - 1;
  segment.first_right = 0;
  segment.last_right = work.all_right_present - 1;
  segment.first_block = 0;
  segment.last_block = std::max(0, work.block_count - 1);
  segment.line = line;
  work.segment_count = 1;
}

void note_left_span(const side_times& times, const auto_work& work, clock_segment& segment) {
  for (std::int32_t k = segment.first_left; k <= segment.last_left; ++k) {
    const std::int64_t time = times.left[work.all_left_at[k]];
    if (k == segment.first_left || time < segment.earliest_left) {
      segment.earliest_left = time;
    }
    if (k == segment.first_left || time > segment.latest_left) {
      segment.latest_left = time;
    }
  }
}

// Learns the tolerance of a trusted segment, checks its delta for a shot interval's doubt and
// matches its images; an untrusted one is one ambiguous stretch.
dp_score match_segment(const side_times& times, const auto_settings& settings,
                       const clock_limits& limits, std::int64_t step, clock_segment& segment,
                       auto_work& work) {
  focus_on_segment(work, segment);
  settle_segment_by_hand(times, segment, work, settings.hand);
  if (!segment.trusted) {
    if (work.left_present > 0 || work.right_present > 0) {
      const std::int32_t first_right =
          work.right_present > 0 ? work.right_at[0]
                                 : work.all_right_at[std::max(0, segment.first_right - 1)];
      const std::int32_t last_right =
          work.right_present > 0 ? work.right_at[work.right_present - 1] : first_right;
      const std::int32_t first_left = work.left_present > 0
                                          ? work.left_at[0]
                                          : work.all_left_at[std::max(0, segment.first_left - 1)];
      const std::int32_t last_left =
          work.left_present > 0 ? work.left_at[work.left_present - 1] : first_left;
      work.stretches[work.stretch_count++] = {first_left, last_left, first_right, last_right};
    }
    focus_on_all(work);
    return {};
  }
  // A stretch of one card's grain: never below its own sides' steps.
  const std::int64_t floor =
      segment.grain_part ? std::max(limits.floor, tolerance_floor(times, work)) : limits.floor;
  segment.tolerance = learn_tolerance(times, segment.line, step, floor, settings.window, work);
  if (!settings.has_reference) {
    check_periodic_delta(times, segment, work);
    settle_segment_by_hand(times, segment, work, settings.hand);
  }
  const dp_score score = add_matching_in_order(times, segment.line, segment.tolerance, step, work);
  segment.pairs = score.pairs;
  focus_on_all(work);
  return score;
}

// Fits the line of each of several segments from its blocks, and decides whether to trust it.
void fit_segments(const side_times& times, const auto_settings& settings, std::int64_t step,
                  auto_work& work) {
  for (std::int32_t s = 0; s < work.segment_count; ++s) {
    clock_segment& segment = work.segments[s];
    focus_on_segment(work, segment);
    segment.line = fit_twice(times, segment.line, settings.window, step, work, segment.fit_pairs);
    const std::int32_t agreeing = count_pairs_along(times, work, segment.line, settings.window);
    segment.trusted = enough_pairs(agreeing, std::min(work.left_present, work.right_present));
    segment.agreeing = agreeing;
    focus_on_all(work);
  }
}

// How far the frames of one release may lie from the lag of a pair given among them: on capture
// times a few hundredths (each camera cuts its own), on file times their step.
std::int64_t release_spread(const side_times& times, std::int64_t floor) {
  constexpr std::int64_t capture_spread = 4;
  return times.ticks_per_second > 1 ? std::max(floor, capture_spread) : floor;
}

// The pairs of each segment and of the whole range again, once given pairs changed the matching.
void recount_pairs(const side_times& times, auto_work& work, auto_result& result) {
  result.best = {};
  for (std::int32_t s = 0; s < work.segment_count; ++s) {
    clock_segment& segment = work.segments[s];
    segment.pairs = 0;
    for (std::int32_t k = segment.first_left; k <= segment.last_left; ++k) {
      const std::int32_t left = work.all_left_at[k];
      const std::int32_t right = work.partner[left];
      if (right < 0) {
        continue;
      }
      ++segment.pairs;
      ++result.best.pairs;
      result.best.deviation_sum += distance(minus(times.left[left], times.right[right]),
                                            delta_at(segment.line, times.left[left]));
    }
  }
}

} // namespace

auto_result pair_automatically(const side_times& times, const auto_settings& settings,
                               auto_work& work) {
  auto_result result;
  for (std::int32_t p = 0; p < settings.hand.count; ++p) {
    settings.hand.verdict[p] = hand_verdict::hint;
  }
  result.evidence = weigh_reference(times, settings.reference_delta, settings.window, work);
  const reference_evidence& evidence = result.evidence;
  result.step = file_time_step(times, work);
  work.segment_count = 0;
  work.stretch_count = 0;
  work.possible_count = 0;
  if (!evidence.vote.found && !settings.has_reference) {
    return result;
  }
  // The images' offset wins over a reference only when it pairs far more.
  const bool images_win = evidence.vote.found &&
                          2 * evidence.image_pairs >= evidence.smaller_side &&
                          evidence.image_pairs >= 2 * evidence.reference_pairs &&
                          evidence.image_pairs > evidence.reference_pairs;
  const std::int64_t seed =
      !settings.has_reference || images_win ? evidence.vote.delta : settings.reference_delta;
  const delta_line constant{work.left_present > 0 ? left_time(times, work, 0) : 0,
                            static_cast<double>(seed), 0};
  // One line through all the images first: where no clock was set it is the answer.
  delta_line fitted = constant;
  if (seed == evidence.vote.delta && evidence.images_line_fitted) {
    // The weighing fitted the same line from the same offset already.
    fitted = evidence.images_line;
    result.fit_pairs = evidence.images_fit_pairs;
  } else {
    fitted = fit_twice(times, constant, settings.window, result.step, work, result.fit_pairs);
  }
  const clock_limits limits = limits_of(times, work);
  const std::int64_t floor = limits.floor;
  const std::int32_t segments =
      find_clock_segments(times, seed, limits.agreement, limits.jump, work);
  if (segments > 1) {
    for (std::int32_t s = 0; s < segments; ++s) {
      work.segments[s].line = block_line(times, work, work.segments[s]);
    }
    place_boundaries(times, limits.agreement, work);
    fit_segments(times, settings, result.step, work);
    if (merge_level_boundaries(times, settings, result.step, floor, work)) {
      fit_segments(times, settings, result.step, work);
    }
  }
  if (work.segment_count <= 1) {
    if (segments >= 1 && !follows_blocks(work, fitted, limits.jump)) {
      // Drift the fit from one delta could not follow: start from the blocks' own line.
      fitted = fit_twice(times, block_line(times, work, work.segments[0]), settings.window,
                         result.step, work, result.fit_pairs);
    }
    one_segment(work, fitted);
    work.segments[0].fit_pairs = result.fit_pairs;
    const std::int32_t agreeing = count_pairs_along(times, work, fitted, settings.window);
    work.segments[0].trusted = enough_pairs(agreeing, evidence.smaller_side);
    work.segments[0].agreeing = agreeing;
  }
  split_at_grain_changes(times, work);
  for (std::int32_t s = 0; s < work.segment_count; ++s) {
    result.agreeing_pairs += work.segments[s].agreeing;
    note_left_span(times, work, work.segments[s]);
    result.trusted = result.trusted || work.segments[s].trusted;
  }
  if (!result.trusted && !settings.has_reference) {
    return result;
  }
  if (!result.trusted) {
    // Too few images to learn from: the reference's delta, and the whole window.
    clock_segment& segment = work.segments[0];
    one_segment(work, {constant.origin, static_cast<double>(settings.reference_delta), 0});
    segment.trusted = true;
    note_left_span(times, work, segment);
    segment.tolerance = settings.window;
    result.line = segment.line;
    result.tolerance = segment.tolerance;
    result.best = match_in_order(times, result.line, result.tolerance, result.step, work);
    segment.pairs = result.best.pairs;
    return result;
  }
  result.used_images = settings.has_reference && images_win;
  clear_matching(times, work);
  for (std::int32_t s = 0; s < work.segment_count; ++s) {
    clock_segment& segment = work.segments[s];
    const dp_score score = match_segment(times, settings, limits, result.step, segment, work);
    result.best.pairs += score.pairs;
    result.best.deviation_sum += score.deviation_sum;
    result.tolerance = std::max(result.tolerance, segment.tolerance);
    result.periodic = result.periodic || segment.periodic;
  }
  find_releases_apart(times, work);
  const std::int32_t paired_by_lag = find_possible_pairs(times, work);
  if (paired_by_lag > 0 && settings.hand.count == 0) {
    recount_pairs(times, work, result);
  }
  if (settings.hand.count > 0) {
    settle_doubts_by_hand(times, release_spread(times, limits.floor), result.step, work,
                          settings.hand);
    result.periodic = false;
    for (std::int32_t s = 0; s < work.segment_count; ++s) {
      result.periodic = result.periodic || work.segments[s].periodic;
    }
    recount_pairs(times, work, result);
  }
  result.line = work.segments[0].line;
  result.fit_pairs = work.segments[0].fit_pairs;
  return result;
}
