// The offset vote over left-minus-right differences of nearby numbers, and the pair counts.
#include "offset_vote.h"

#include "auto_times.h"
#include "delta_line.h"
#include "parallel_work.h"

#include <algorithm>
#include <array>
#include <cstdlib>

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

// Images side by side in their order that the numbering shift is the median of.
constexpr std::int32_t shift_samples = 1023;

} // namespace

std::int32_t numbering_shift(const side_times& times, const auto_work& work) {
  const std::int32_t side_by_side = std::min(work.all_left_present, work.all_right_present);
  if (side_by_side == 0) {
    return 0;
  }
  std::array<std::int32_t, shift_samples> shifts{};
  const std::int32_t samples = std::min(side_by_side, shift_samples);
  for (std::int32_t s = 0; s < samples; ++s) {
    const auto k = static_cast<std::int32_t>(static_cast<std::int64_t>(s) * side_by_side / samples);
    shifts[static_cast<std::size_t>(s)] = work.all_right_at[k] - work.all_left_at[k];
  }
  const std::int32_t shift = median_in_place(shifts.data(), samples);
  return std::abs(shift) > vote_reach(times.count) ? shift : 0;
}

std::size_t vote_capacity_for(std::int32_t count) {
  const std::size_t per_sample = 2 * static_cast<std::size_t>(vote_reach(count)) + 1;
  return std::min(vote_budget,
                  std::max<std::size_t>(1, static_cast<std::size_t>(count)) * per_sample);
}

namespace {

// Differences a share of the vote takes at the least: fewer are gathered and sorted quicker on
// one thread than a thread is started.
constexpr std::int64_t fewest_votes_per_share = 16384;

// The vote split among threads. Each share gathers the differences of its own samples and
// sorts them; the sorted runs are then cut at common values, each share merging one cut of
// every run into its place; last each share finds the densest window among the ends in its
// place. The answer is the serial one: the same sorted values, the earliest densest window.
struct vote_job {
  const side_times* times = nullptr;
  auto_work* work = nullptr;
  std::int64_t width = 0;
  std::int32_t reach = 0;
  std::size_t per_sample = 0;
  std::size_t samples = 0;
  std::int32_t shares = 1;
  std::array<std::size_t, max_shares> run_size{}; // differences each share gathered
  std::array<std::int64_t, max_shares> cut{};     // cut[j]: the least value of place j, j >= 1
  const std::int64_t* sorted = nullptr;
  std::size_t used = 0;
  struct window {
    std::size_t first = 0;
    std::size_t end = 0; // one past the last; first == end: none yet
  };
  std::array<window, max_shares> densest{};
};

std::int64_t* run_of(const vote_job& job, std::int32_t share) {
  return job.work->vote +
         share_of(static_cast<std::int64_t>(job.samples), job.shares, share).first *
             static_cast<std::int64_t>(job.per_sample);
}

// The differences of one share's samples: every present right image within reach of each.
void gather_and_sort(void* job_address, std::int32_t share) {
  vote_job& job = *static_cast<vote_job*>(job_address);
  const side_times& times = *job.times;
  const auto_work& work = *job.work;
  const auto lefts = static_cast<std::size_t>(work.left_present);
  const share_span span = share_of(static_cast<std::int64_t>(job.samples), job.shares, share);
  std::int64_t* run = run_of(job, share);
  // One share alone fills the vote in order up to its capacity, as a single pass would.
  const std::size_t room =
      std::min(static_cast<std::size_t>(span.end - span.first) * job.per_sample,
               work.vote_capacity - static_cast<std::size_t>(run - work.vote));
  std::size_t used = 0;
  for (auto s = static_cast<std::size_t>(span.first); s < static_cast<std::size_t>(span.end); ++s) {
    const std::int32_t k = static_cast<std::int32_t>(s * lefts / job.samples);
    const std::int32_t i = work.left_at[k];
    const std::int32_t centre = i + work.number_shift;
    const std::int32_t from = std::max(0, centre - job.reach);
    const std::int32_t to = std::min(times.count - 1, centre + job.reach);
    for (std::int32_t j = from; j <= to && used < room; ++j) {
      if (times.right[j] != 0) {
        run[used++] = minus(times.left[i], times.right[j]);
      }
    }
  }
  std::sort(run, run + used);
  job.run_size[share] = used;
}

// Where place j begins in a sorted run: its first value not below the cut.
std::size_t place_start(const vote_job& job, std::int32_t run, std::int32_t place) {
  if (place == 0) {
    return 0;
  }
  if (place == job.shares) {
    return job.run_size[run];
  }
  const std::int64_t* values = run_of(job, run);
  return static_cast<std::size_t>(
      std::lower_bound(values, values + job.run_size[run], job.cut[place]) - values);
}

// Place `share` of the merged order: the values from its cut to the next of every run, merged
// by taking the least of the runs' heads each time (no work space needed).
void merge_place(void* job_address, std::int32_t share) {
  const vote_job& job = *static_cast<vote_job*>(job_address);
  std::array<const std::int64_t*, max_shares> head{};
  std::array<const std::int64_t*, max_shares> stop{};
  std::size_t offset = 0;
  for (std::int32_t run = 0; run < job.shares; ++run) {
    const std::int64_t* values = run_of(job, run);
    offset += place_start(job, run, share);
    head[run] = values + place_start(job, run, share);
    stop[run] = values + place_start(job, run, share + 1);
  }
  std::int64_t* out = job.work->vote_merged + offset;
  for (;;) {
    std::int32_t least = -1;
    for (std::int32_t run = 0; run < job.shares; ++run) {
      if (head[run] != stop[run] && (least < 0 || *head[run] < *head[least])) {
        least = run;
      }
    }
    if (least < 0) {
      return;
    }
    *out++ = *head[least]++;
  }
}

// Cuts that split the sorted runs into places of about equal size: quantiles of quantiles.
void choose_cuts(vote_job& job) {
  std::array<std::int64_t, static_cast<std::size_t>(max_shares) * max_shares> candidates{};
  std::size_t count = 0;
  for (std::int32_t run = 0; run < job.shares; ++run) {
    const std::int64_t* values = run_of(job, run);
    const std::size_t size = job.run_size[run];
    for (std::int32_t q = 1; q < job.shares && size > 0; ++q) {
      candidates[count++] = values[static_cast<std::size_t>(q) * size / job.shares];
    }
  }
  std::sort(candidates.begin(), candidates.begin() + count);
  for (std::int32_t place = 1; place < job.shares; ++place) {
    job.cut[place] =
        count > 0 ? candidates[static_cast<std::size_t>(place) * count / job.shares] : 0;
  }
}

// The densest window of width among the windows ending in this share's part of the ends: the
// earliest one of the most values.
void find_densest(void* job_address, std::int32_t share) {
  vote_job& job = *static_cast<vote_job*>(job_address);
  const std::int64_t* values = job.sorted;
  const share_span span = share_of(static_cast<std::int64_t>(job.used), job.shares, share);
  vote_job::window best;
  if (span.first == span.end) {
    job.densest[share] = best;
    return;
  }
  // The window ending at the first end starts at the first value within width of it.
  const auto first_end = static_cast<std::size_t>(span.first) + 1;
  const std::int64_t* start = std::partition_point(values, values + first_end, [&](std::int64_t v) {
    return minus(values[first_end - 1], v) > job.width;
  });
  auto first = static_cast<std::size_t>(start - values);
  for (std::size_t end = first_end; end <= static_cast<std::size_t>(span.end); ++end) {
    while (minus(values[end - 1], values[first]) > job.width) {
      ++first;
    }
    if (end - first > best.end - best.first) {
      best = {first, end};
    }
  }
  job.densest[share] = best;
}

// Sorts values[0, count) with scratch of the same size by merging the stretches already in order,
// two by two, pass after pass; the result lies in values.
void merge_in_order(std::int64_t* values, std::int64_t* scratch, std::size_t count) {
  std::int64_t* from = values;
  std::int64_t* to = scratch;
  for (;;) {
    std::size_t stretches = 0;
    for (std::size_t first = 0; first < count;) {
      std::size_t middle = first + 1;
      while (middle < count && from[middle - 1] <= from[middle]) {
        ++middle;
      }
      std::size_t end = middle;
      while (end < count && (end == middle || from[end - 1] <= from[end])) {
        ++end;
      }
      if (from == values && stretches == 0 && middle == count) {
        return; // in order already
      }
      std::merge(from + first, from + middle, from + middle, from + end, to + first);
      first = end;
      stretches += 2;
    }
    std::swap(from, to);
    if (stretches <= 2) {
      break;
    }
  }
  if (from != values) {
    std::copy(from, from + count, values);
  }
}

// The vote on right times in order. A sample's differences then fall as its right images' numbers
// rise, so the merged order needs no sort of them, only merging; and its places can be cut before
// anything is gathered: each share takes from every sample the differences of its own place,
// found by binary search, and merges them where they belong. The same sorted values as the other
// way, in two steps instead of three.
struct sample_run {
  std::int64_t left = 0;  // the sample's left time
  std::int32_t first = 0; // its present rights, of work.all_right_at
  std::int32_t end = 0;
};

sample_run run_of_sample(const vote_job& job, std::size_t s) {
  const side_times& times = *job.times;
  const auto_work& work = *job.work;
  const auto lefts = static_cast<std::size_t>(work.left_present);
  const std::int32_t i = work.left_at[static_cast<std::int32_t>(s * lefts / job.samples)];
  const std::int32_t centre = i + work.number_shift;
  const std::int32_t from = std::max(0, centre - job.reach);
  const std::int32_t to = std::min(times.count - 1, centre + job.reach);
  const std::int32_t* rights = work.all_right_at;
  const std::int32_t* rights_end = rights + work.all_right_present;
  sample_run run;
  run.left = times.left[i];
  run.first = static_cast<std::int32_t>(std::lower_bound(rights, rights_end, from) - rights);
  run.end = static_cast<std::int32_t>(std::upper_bound(rights, rights_end, to) - rights);
  run.end = std::max(run.end, run.first);
  return run;
}

std::int64_t difference_at(const vote_job& job, const sample_run& run, std::int32_t m) {
  return minus(run.left, job.times->right[job.work->all_right_at[m]]);
}

// The first of a run's rights whose difference lies below `cut` (they fall along the run).
std::int32_t first_below(const vote_job& job, const sample_run& run, std::int64_t cut) {
  std::int32_t low = run.first;
  std::int32_t high = run.end;
  while (low < high) {
    const std::int32_t middle = low + (high - low) / 2;
    if (difference_at(job, run, middle) < cut) {
      high = middle;
    } else {
      low = middle + 1;
    }
  }
  return low;
}

// Place `share`: the differences from its cut (none below for the first) to the next.
void gather_place(void* job_address, std::int32_t share) {
  vote_job& job = *static_cast<vote_job*>(job_address);
  const bool bottom = share == 0;
  const bool top = share == job.shares - 1;
  std::size_t start = 0;
  for (std::size_t s = 0; s < job.samples && !bottom; ++s) {
    const sample_run run = run_of_sample(job, s);
    start += static_cast<std::size_t>(run.end - first_below(job, run, job.cut[share]));
  }
  std::int64_t* out = job.work->vote + start;
  std::size_t used = 0;
  for (std::size_t s = 0; s < job.samples; ++s) {
    const sample_run run = run_of_sample(job, s);
    const std::int32_t high = top ? run.first : first_below(job, run, job.cut[share + 1]);
    const std::int32_t low = bottom ? run.end : first_below(job, run, job.cut[share]);
    for (std::int32_t m = low - 1; m >= high; --m) {
      out[used++] = difference_at(job, run, m);
    }
  }
  merge_in_order(out, job.work->vote_merged + start, used);
  job.run_size[share] = used;
}

// Cuts from the differences of a few samples, each already in order.
void choose_place_cuts(vote_job& job) {
  constexpr std::size_t most_samples = 64;
  std::array<std::int64_t, most_samples * max_shares> candidates{};
  std::size_t count = 0;
  const std::size_t looked_at = std::min(job.samples, most_samples);
  for (std::size_t c = 0; c < looked_at; ++c) {
    const sample_run run = run_of_sample(job, c * job.samples / looked_at);
    const std::int32_t size = run.end - run.first;
    for (std::int32_t q = 1; q < job.shares && size > 0; ++q) {
      candidates[count++] = difference_at(job, run, run.first + q * size / job.shares);
    }
  }
  std::sort(candidates.begin(), candidates.begin() + count);
  for (std::int32_t place = 1; place < job.shares; ++place) {
    job.cut[place] =
        count > 0 ? candidates[count - 1 - static_cast<std::size_t>(place) * count / job.shares]
                  : 0;
  }
  std::sort(job.cut.begin() + 1, job.cut.begin() + job.shares);
}

bool rights_in_order(const side_times& times, const auto_work& work) {
  for (std::int32_t m = 1; m < work.all_right_present; ++m) {
    if (times.right[work.all_right_at[m - 1]] > times.right[work.all_right_at[m]]) {
      return false;
    }
  }
  return true;
}

} // namespace

offset_vote vote_offset(const side_times& times, std::int64_t vote_width, auto_work& work) {
  const std::int32_t lefts = work.left_present;
  if (lefts == 0 || work.right_present == 0) {
    return {};
  }
  vote_job job;
  job.times = &times;
  job.work = &work;
  job.width = vote_width;
  job.reach = vote_reach(times.count);
  job.per_sample = 2 * static_cast<std::size_t>(job.reach) + 1;
  job.samples = std::clamp<std::size_t>(work.vote_capacity / job.per_sample, 1,
                                        static_cast<std::size_t>(lefts));
  job.shares =
      std::min<std::int32_t>(share_count(static_cast<std::int64_t>(job.samples * job.per_sample),
                                         work.jobs, fewest_votes_per_share),
                             static_cast<std::int32_t>(job.samples));
  const bool by_places =
      job.samples * job.per_sample <= work.vote_capacity && rights_in_order(times, work);
  if (by_places) {
    choose_place_cuts(job);
    run_shares(job.shares, gather_place, &job);
  } else {
    run_shares(job.shares, gather_and_sort, &job);
  }
  for (std::int32_t run = 0; run < job.shares; ++run) {
    job.used += job.run_size[run];
  }
  if (job.used == 0) {
    return {};
  }
  if (job.shares == 1 || by_places) {
    job.sorted = work.vote;
  } else {
    choose_cuts(job);
    run_shares(job.shares, merge_place, &job);
    job.sorted = work.vote_merged;
  }
  run_shares(job.shares, find_densest, &job);
  vote_job::window best;
  for (std::int32_t share = 0; share < job.shares; ++share) {
    const vote_job::window& found = job.densest[share];
    if (found.end - found.first > best.end - best.first) {
      best = found;
    }
  }
  offset_vote result;
  result.found = true;
  result.delta = job.sorted[best.first + (best.end - best.first - 1) / 2];
  result.votes = static_cast<std::int32_t>(best.end - best.first);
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
