// The offset vote over left-minus-right differences of nearby numbers, and the pair counts.
#include "offset_vote.h"

#include "auto_times.h"
#include "delta_line.h"
#include "parallel_work.h"

#include <algorithm>
#include <array>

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
    const std::int32_t from = std::max(0, i - job.reach);
    const std::int32_t to = std::min(times.count - 1, i + job.reach);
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
  run_shares(job.shares, gather_and_sort, &job);
  for (std::int32_t run = 0; run < job.shares; ++run) {
    job.used += job.run_size[run];
  }
  if (job.used == 0) {
    return {};
  }
  if (job.shares == 1) {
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
