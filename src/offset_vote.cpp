// The offset vote over left-minus-right differences of nearby numbers, and the pair counts.
#include "offset_vote.h"

#include "auto_times.h"

#include <algorithm>

namespace {

// Most left-minus-right differences one vote sorts, whatever the range.
constexpr std::size_t vote_budget = std::size_t{1} << 20;

// How far apart two numberings may have drifted: a few percent of the range, and a few dozen
// numbers in a short one.
constexpr std::int32_t shortest_reach = 32;
constexpr std::int32_t numbers_per_reach = 25;

std::int32_t vote_reach(std::int32_t count) {
  return std::max<std::int32_t>(shortest_reach, count / numbers_per_reach);
}

} // namespace

std::size_t vote_capacity_for(std::int32_t count) {
  const std::size_t per_sample = 2 * static_cast<std::size_t>(vote_reach(count)) + 1;
  return std::min(vote_budget,
                  std::max<std::size_t>(1, static_cast<std::size_t>(count)) * per_sample);
}

offset_vote vote_offset(const side_times& times, std::int64_t vote_width, auto_work& work) {
  const std::int32_t lefts = work.left_present;
  if (lefts == 0 || work.right_present == 0) {
    return {};
  }
  const std::int32_t reach = vote_reach(times.count);
  const std::size_t per_sample = 2 * static_cast<std::size_t>(reach) + 1;
  const std::size_t samples =
      std::clamp<std::size_t>(work.vote_capacity / per_sample, 1, static_cast<std::size_t>(lefts));
  std::size_t used = 0;
  for (std::size_t s = 0; s < samples; ++s) {
    const std::int32_t k = static_cast<std::int32_t>(s * static_cast<std::size_t>(lefts) / samples);
    const std::int32_t i = work.left_at[k];
    const std::int32_t from = std::max(0, i - reach);
    const std::int32_t to = std::min(times.count - 1, i + reach);
    for (std::int32_t j = from; j <= to && used < work.vote_capacity; ++j) {
      if (times.right[j] != 0) {
        work.vote[used++] = minus(times.left[i], times.right[j]);
      }
    }
  }
  if (used == 0) {
    return {};
  }
  std::sort(work.vote, work.vote + used);
  std::size_t best_first = 0;
  std::size_t best_end = 1;
  std::size_t first = 0;
  for (std::size_t end = 1; end <= used; ++end) {
    while (minus(work.vote[end - 1], work.vote[first]) > vote_width) {
      ++first;
    }
    if (end - first > best_end - best_first) {
      best_first = first;
      best_end = end;
    }
  }
  offset_vote result;
  result.found = true;
  result.delta = work.vote[best_first + (best_end - best_first - 1) / 2];
  result.votes = static_cast<std::int32_t>(best_end - best_first);
  return result;
}

std::int32_t count_pairs_at(const side_times& times, const auto_work& work, std::int64_t delta,
                            std::int64_t window) {
  return count_pairs_along(times, work, delta_line{0, static_cast<double>(delta), 0}, window);
}

std::int32_t count_pairs_along(const side_times& times, const auto_work& work,
                               const delta_line& line, std::int64_t window) {
  return count_pairs_leaving_out(times, work, line, window, -1, -1);
}

std::int32_t count_pairs_leaving_out(const side_times& times, const auto_work& work,
                                     const delta_line& line, std::int64_t window,
                                     std::int32_t left_index, std::int32_t right_index) {
  std::int32_t pairs = 0;
  std::int32_t r = 0;
  for (std::int32_t k = 0; k < work.left_present; ++k) {
    if (work.left_at[k] == left_index) {
      continue;
    }
    const std::int64_t target = target_of(times, work, line, k);
    while (r < work.right_present && (work.right_at[r] == right_index ||
                                      right_time(times, work, r) < minus(target, window))) {
      ++r;
    }
    if (r < work.right_present && right_time(times, work, r) <= saturating_sum(target, window)) {
      ++pairs;
      ++r;
    }
  }
  return pairs;
}
