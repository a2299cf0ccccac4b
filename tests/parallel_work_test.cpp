// Work shared among threads gives the answers of one thread: the offset vote and the report's
// lines, on shoots large enough that every thread gets a share.
#include "auto_pairing.h"
#include "auto_setup.h"
#include "delta_line.h"
#include "model_tables.h"
#include "pair_matching.h"
#include "plan_execution.h"
#include "report_lines.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using pairsift_test::catch_standard_error;

namespace {

using pairsift_test::frame;
using pairsift_test::shot_model;

// Rising times from base, gap_low to gap_high ticks apart, each side losing a few files, the right
// clock `behind` ticks behind with a jitter of up to `jitter` either way.
shot_model draw_times(std::int32_t count, std::int64_t base, std::int64_t gap_low,
                      std::int64_t gap_high, std::int64_t behind, std::int64_t jitter,
                      std::uint32_t seed, int lost_percent = 4) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<std::int64_t> gap_of(gap_low, gap_high);
  std::uniform_int_distribution<std::int64_t> jitter_of(-jitter, jitter);
  std::uniform_int_distribution<int> percent(0, 99);
  shot_model shots;
  std::int64_t time = base;
  std::int64_t right_floor = std::numeric_limits<std::int64_t>::min();
  for (std::int32_t index = 0; index < count; ++index) {
    time += gap_of(random);
    std::int64_t right = std::max(right_floor, time - behind + jitter_of(random));
    right_floor = right;
    const frame left = percent(random) < lost_percent ? frame::lost() : frame(time);
    shots.add(left, percent(random) < lost_percent ? frame::lost() : frame(right));
  }
  return shots;
}

offset_vote vote_on(const shot_model& shots, std::int64_t width, std::int32_t jobs) {
  const model_times drawn(shots);
  auto_work work;
  EXPECT_TRUE(allocate_auto_work(work, drawn.times().count));
  work.jobs = jobs;
  list_present_images(drawn.times(), work);
  return vote_offset(drawn.times(), width, work);
}

TEST(ParallelWork, OffsetVoteAsOnOneThread) {
  constexpr std::int64_t near_top = std::numeric_limits<std::int64_t>::max() - 5000000;
  const struct {
    const char* name;
    shot_model shots;
    std::int64_t width;
  } cases[] = {
      {"slow shooting, clocks 97 s apart", draw_times(6000, 1686384000, 20, 90, 97, 3, 1), 2},
      {"brisk shooting, 2-second file times", draw_times(9000, 1686384000, 2, 8, -3601, 2, 2), 4},
      // Runs of equal times: most cuts between the threads' shares fall on one value.
      {"bursts of equal times", draw_times(5000, 1686384000, 0, 1, 5, 0, 3), 2},
      // Every shot 10 s apart and none missed: many windows hold the most votes, in every share.
      {"equally dense windows", draw_times(4000, 1686384000, 10, 10, 0, 0, 6, 0), 2},
      {"times near the top of the range", draw_times(4000, near_top, 1, 900, -70, 4, 4), 2},
      {"a short range, one share", draw_times(60, 1686384000, 20, 90, 97, 3, 5), 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const offset_vote serial = vote_on(c.shots, c.width, 1);
    ASSERT_TRUE(serial.found);
    for (const std::int32_t jobs : {2, 3, 7, 16}) {
      const offset_vote shared = vote_on(c.shots, c.width, jobs);
      EXPECT_EQ(shared.found, serial.found) << jobs;
      EXPECT_EQ(shared.delta, serial.delta) << jobs;
      EXPECT_EQ(shared.votes, serial.votes) << jobs;
    }
  }
}

// A shoot's time tables, to be changed where a case needs a time no shot model draws.
struct time_tables {
  std::vector<std::int64_t> left; // per index, 0 absent
  std::vector<std::int64_t> right;
};

time_tables tables_of(const shot_model& shots) {
  return {shots.left_times(), shots.right_times()};
}

side_times side_times_of(const time_tables& tables) {
  side_times times;
  times.left = tables.left.data();
  times.right = tables.right.data();
  times.count = static_cast<std::int32_t>(tables.left.size());
  return times;
}

// The vote as its description says, the slow way: every left image of a short range (where the
// vote takes them all) against every present right within reach of its number, all the
// differences sorted, the earliest window of the most of them, and its middle value.
offset_vote vote_by_sorting(const time_tables& drawn, std::int64_t width) {
  const auto count = static_cast<std::int32_t>(drawn.left.size());
  const std::int32_t reach = std::max(32, count / 25);
  std::vector<std::int64_t> differences;
  for (std::int32_t i = 0; i < count; ++i) {
    for (std::int32_t j = std::max(0, i - reach); j <= std::min(count - 1, i + reach); ++j) {
      if (drawn.left[i] != 0 && drawn.right[j] != 0) {
        differences.push_back(drawn.left[i] - drawn.right[j]);
      }
    }
  }
  std::sort(differences.begin(), differences.end());
  offset_vote vote;
  std::size_t first = 0;
  std::size_t best_first = 0;
  std::size_t best_size = 0;
  for (std::size_t end = 1; end <= differences.size(); ++end) {
    while (differences[end - 1] - differences[first] > width) {
      ++first;
    }
    if (end - first > best_size) {
      best_first = first;
      best_size = end - first;
    }
  }
  vote.found = best_size > 0;
  vote.delta = vote.found ? differences[best_first + (best_size - 1) / 2] : 0;
  vote.votes = static_cast<std::int32_t>(best_size);
  return vote;
}

// Right times in order let the vote merge instead of sort; out of order they are sorted.
TEST(ParallelWork, OffsetVoteAsTheSortedDifferencesGiveIt) {
  time_tables crossed = tables_of(draw_times(2000, 1686384000, 20, 90, 97, 3, 7));
  // A right clock set back mid-shoot: its times fall once.
  for (std::size_t index = 1000; index < crossed.right.size(); ++index) {
    crossed.right[index] -= crossed.right[index] != 0 ? 40000 : 0;
  }
  const struct {
    const char* name;
    time_tables drawn;
    std::int64_t width;
  } cases[] = {
      {"slow shooting, clocks 97 s apart",
       tables_of(draw_times(3000, 1686384000, 20, 90, 97, 3, 1)), 2},
      {"brisk shooting, 2-second file times",
       tables_of(draw_times(2500, 1686384000, 2, 8, -3601, 2, 2)), 4},
      {"bursts of equal times", tables_of(draw_times(2000, 1686384000, 0, 1, 5, 0, 3)), 2},
      {"equally dense windows", tables_of(draw_times(1500, 1686384000, 10, 10, 0, 0, 6, 0)), 2},
      {"right times out of order", crossed, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const offset_vote expected = vote_by_sorting(c.drawn, c.width);
    for (const std::int32_t jobs : {1, 2, 3, 16}) {
      const side_times times = side_times_of(c.drawn);
      auto_work work;
      ASSERT_TRUE(allocate_auto_work(work, times.count));
      work.jobs = jobs;
      list_present_images(times, work);
      const offset_vote vote = vote_offset(times, c.width, work);
      EXPECT_EQ(vote.found, expected.found) << jobs;
      EXPECT_EQ(vote.delta, expected.delta) << jobs;
      EXPECT_EQ(vote.votes, expected.votes) << jobs;
    }
  }
}

struct fit_pairs {
  std::vector<std::int64_t> x;
  std::vector<std::int64_t> y;
};

fit_pairs collect_on(const time_tables& drawn, const delta_line& line, std::int64_t window,
                     std::int32_t jobs) {
  const side_times times = side_times_of(drawn);
  auto_work work;
  EXPECT_TRUE(allocate_auto_work(work, times.count));
  work.jobs = jobs;
  list_present_images(times, work);
  const std::int32_t count = collect_fit_pairs(times, line, window, 1, work);
  return {{work.fit_x, work.fit_x + count}, {work.fit_y, work.fit_y + count}};
}

// The confident pairs of a delta line are the same pairs in the same order on any number of
// threads: shares begin their walks mid-range, and times out of order go the single way.
TEST(ParallelWork, FitPairsAsOnOneThread) {
  constexpr std::int64_t base = 1686384000;
  // One time far ahead early on holds the single walk back from there on.
  time_tables left_ahead = tables_of(draw_times(40000, base, 20, 90, 97, 3, 8));
  left_ahead.left[5000] = base + 100000000;
  time_tables right_ahead = tables_of(draw_times(40000, base, 20, 90, 97, 3, 9));
  right_ahead.right[5000] = base + 100000000;
  const struct {
    const char* name;
    time_tables drawn;
    delta_line line;
    std::int64_t window;
  } cases[] = {
      {"slow shooting, clocks 97 s apart",
       tables_of(draw_times(40000, base, 20, 90, 97, 3, 1)),
       {base, 97, 0},
       10},
      {"a drifting line",
       tables_of(draw_times(30000, base, 20, 90, 97, 3, 2)),
       {base, 90, 2e-4},
       30},
      {"bursts of equal times", tables_of(draw_times(30000, base, 0, 1, 5, 0, 3)), {base, 5, 0}, 2},
      {"a line far off: few pairs",
       tables_of(draw_times(30000, base, 20, 90, 97, 3, 4)),
       {base, 9000, 0},
       5},
      {"a left time out of order", left_ahead, {base, 97, 0}, 10},
      {"a right time out of order", right_ahead, {base, 97, 0}, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fit_pairs serial = collect_on(c.drawn, c.line, c.window, 1);
    for (const std::int32_t jobs : {2, 3, 16}) {
      const fit_pairs shared = collect_on(c.drawn, c.line, c.window, jobs);
      EXPECT_EQ(shared.x, serial.x) << jobs;
      EXPECT_EQ(shared.y, serial.y) << jobs;
    }
  }
}

// The time zone of the process for the length of one case.
class time_zone {
public:
  explicit time_zone(const char* zone) {
    const char* before = std::getenv("TZ");
    had_ = before != nullptr;
    before_ = had_ ? before : "";
    setenv("TZ", zone, 1);
    tzset();
  }
  ~time_zone() {
    if (had_) {
      setenv("TZ", before_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  time_zone(const time_zone&) = delete;
  time_zone& operator=(const time_zone&) = delete;

private:
  bool had_ = false;
  std::string before_;
};

struct report_case {
  const char* name;
  const char* zone;
  std::int64_t ticks_per_second;
  shot_model shots; // in ticks
  std::int64_t expected_delta;
  std::int64_t threshold;
  const char* left_folder;
  std::int32_t verbose;
  const char* program = "pairsift";
};

void load(run_state& state, const report_case& c, std::int32_t jobs) {
  state.opt_left = c.left_folder;
  state.opt_verbose = c.verbose;
  state.ticks_per_second = c.ticks_per_second;
  state.expected_delta = c.expected_delta;
  state.threshold = c.threshold;
  state.jobs = jobs;
  ASSERT_TRUE(load_times(state, c.shots, 3, c.program));
}

// Plans and reports the walk; returns what it printed.
std::string walk_and_catch_report(run_state& state) {
  return catch_standard_error([&] {
    match_walk(state);
    carry_out_plan(state);
  });
}

TEST(ParallelWork, ReportLinesAsTheExecutorPrintsThem) {
  constexpr std::int64_t hundredths = 100;
  constexpr std::int64_t spring_2018 = 1521939600; // 2018-03-25 01:00 UTC, summer time begins
  constexpr std::int64_t autumn_2018 = 1541311200; // 2018-11-04, a western change
  const std::string long_folder(250, 'L');
  // A long program name makes long lines: fewer fit a thread's buffer, so the report takes
  // several rounds.
  const std::string long_name(1000, 'p');
  const report_case cases[] = {
      {"UTC", "UTC0", 1, draw_times(3000, 1531562400, 20, 90, 97, 12, 11), 97, 10, "Raw-Left", 1},
      {"summer time begins", "CET-1CEST,M3.5.0,M10.5.0/3", 1,
       draw_times(3000, spring_2018 - 30000, 5, 20, 3, 12, 12), 3, 10, "Raw-Left", 1},
      {"hundredths, half-hour zone, summer time ends", "NST+3:30NDT,M3.2.0,M11.1.0", hundredths,
       draw_times(3000, (autumn_2018 - 20000) * hundredths, 300, 1500, -250, 900, 13), -250, 1000,
       "Raw-Left", 1},
      // Lone images whose closest match is none (number 0) or a file dated at the epoch.
      {"near the epoch", "UTC0", 1, draw_times(3000, 10, 20, 90, 30, 40, 14), 30, 10, "Raw-Left",
       1},
      {"years beyond 9999 and before 1000", "UTC0", 1,
       draw_times(3000, 253402300000 - 60000, 20, 90, 0, 15, 15), 0, 10, "Raw-Left", 0},
      {"before the year 1000", "UTC0", 1, draw_times(3000, -31000000000, 20, 90, 0, 15, 16), 0, 10,
       "Raw-Left", 1},
      {"names too long to build", "UTC0", 1, draw_times(3000, 1531562400, 20, 90, 0, 15, 17), 0, 10,
       long_folder.c_str(), 1},
      {"only differing pairs", "UTC0", 1, draw_times(3000, 1531562400, 3, 9, 1, 6, 18), 1, 4,
       "Raw-Left", 0},
      {"several rounds", "UTC0", 1, draw_times(3000, 1531562400, 20, 90, 97, 12, 19), 97, 10,
       "Raw-Left", 1, long_name.c_str()},
  };
  for (const report_case& c : cases) {
    SCOPED_TRACE(c.name);
    const time_zone zone(c.zone);
    // The executor's own lines, one by one: the report without its work space.
    run_state executor;
    load(executor, c, 1);
    const std::string expected = walk_and_catch_report(executor);
    ASSERT_FALSE(expected.empty());
    for (const std::int32_t jobs : {1, 3, 16}) {
      run_state shared;
      load(shared, c, jobs);
      ASSERT_EQ(allocate_report_space(shared), keep_going);
      EXPECT_EQ(walk_and_catch_report(shared), expected) << jobs;
    }
  }
}

} // namespace
