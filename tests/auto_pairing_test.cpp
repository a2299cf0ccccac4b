// The automatic pairing on small arrays of times: offset, drift, tolerance, matching, ambiguity.
#include "auto_pairing.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace {

// A shoot drawn from a list of shots: each camera numbers the shots it took from 1 up.
struct shoot_plan {
  std::vector<std::int64_t>
      gaps; // seconds between consecutive shots; one entry per shot after the first
  std::set<int> left_missed; // shots (from 0) the left camera missed
  std::set<int> right_missed;
  std::int64_t right_behind = 0; // right clock behind the left one, seconds
  double drift_per_second = 0;   // right clock loses this much per second of the shoot
  std::int64_t step = 1;         // file time step in seconds
  bool right_test_frame = false; // a lone right frame ten minutes before the first shot
};

struct drawn_shoot {
  std::vector<std::int64_t> left; // per number - 1, 0 absent
  std::vector<std::int64_t> right;
  std::vector<std::int32_t> truth; // per left index: right index, -1 none
};

std::int64_t on_step(std::int64_t time, std::int64_t step) {
  return time / step * step;
}

drawn_shoot draw(const shoot_plan& plan) {
  constexpr std::int64_t start = 1531562400; // 2018-07-14 10:00:00 UTC
  drawn_shoot drawn;
  if (plan.right_test_frame) {
    drawn.right.push_back(start - plan.right_behind - 600);
  }
  std::int64_t time = start;
  const int shots = static_cast<int>(plan.gaps.size()) + 1;
  for (int shot = 0; shot < shots; ++shot) {
    if (shot > 0) {
      time += plan.gaps[static_cast<std::size_t>(shot - 1)];
    }
    const bool left = plan.left_missed.count(shot) == 0;
    const bool right = plan.right_missed.count(shot) == 0;
    const auto drift =
        static_cast<std::int64_t>(plan.drift_per_second * static_cast<double>(time - start));
    if (left) {
      drawn.left.push_back(on_step(time, plan.step));
      drawn.truth.push_back(right ? static_cast<std::int32_t>(drawn.right.size()) : -1);
    }
    if (right) {
      drawn.right.push_back(on_step(time - plan.right_behind - drift, plan.step));
    }
  }
  const std::size_t count = std::max(drawn.left.size(), drawn.right.size());
  drawn.left.resize(count, 0);
  drawn.right.resize(count, 0);
  drawn.truth.resize(count, -1);
  return drawn;
}

// The gaps of these shoots, the same for every run.
std::vector<std::int64_t> drawn_gaps(std::int64_t low, std::int64_t high, int count,
                                     std::uint32_t seed = 7) {
  return pairsift_test::evenly_drawn_gaps(low, high, count, seed);
}

struct run_outcome {
  auto_result result;
  std::vector<std::int32_t> partner;
  std::vector<ambiguous_stretch> stretches;
};

run_outcome run(const drawn_shoot& drawn, const auto_settings& settings,
                std::int64_t ticks_per_second = 1) {
  side_times times;
  times.left = drawn.left.data();
  times.right = drawn.right.data();
  times.count = static_cast<std::int32_t>(drawn.left.size());
  times.ticks_per_second = ticks_per_second;
  auto_work work;
  EXPECT_TRUE(allocate_auto_work(work, times.count));
  run_outcome outcome;
  outcome.result = pair_automatically(times, settings, work);
  outcome.partner.assign(work.partner, work.partner + times.count);
  outcome.stretches.assign(work.stretches, work.stretches + work.stretch_count);
  return outcome;
}

auto_settings window_of(std::int64_t seconds) {
  auto_settings settings;
  settings.window = seconds;
  return settings;
}

TEST(AutoPairing, PairsEveryShootOfTheTableExactly) {
  const struct {
    const char* name;
    shoot_plan plan;
    std::int64_t window;
  } cases[] = {
      // A window wider than the gap: the default walk would take the neighbour.
      {"left miss, neighbour inside the window", {drawn_gaps(4, 7, 40), {3, 17}, {25}, 2}, 10},
      // Each camera missed a shot next to the other's miss: both leftovers stay lone.
      {"double miss", {drawn_gaps(5, 8, 40), {10}, {11}, 0}, 10},
      {"double miss, other way round", {drawn_gaps(5, 9, 40, 3), {21}, {20}, 40}, 10},
      {"an hour off", {drawn_gaps(30, 80, 50), {7}, {30}, 3600}, 10},
      {"a wrong day", {drawn_gaps(30, 80, 50), {}, {2, 40}, -86400 + 12}, 10},
      {"lone right test frame first", {drawn_gaps(20, 35, 40), {}, {}, 3600, 0, 1, true}, 10},
      {"a week with 50 ppm drift",
       {drawn_gaps(200, 600, 1500), {100, 900}, {400, 1200}, 95, 50e-6},
       10},
      {"two-second file times", {drawn_gaps(20, 45, 60), {12}, {40}, 7, 0, 2}, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const drawn_shoot drawn = draw(c.plan);
    const run_outcome outcome = run(drawn, window_of(c.window));
    ASSERT_TRUE(outcome.result.trusted);
    EXPECT_EQ(outcome.partner, drawn.truth);
    EXPECT_TRUE(outcome.stretches.empty());
    EXPECT_LE(outcome.result.tolerance, c.window);
    EXPECT_GE(outcome.result.tolerance, outcome.result.step);
  }
}

TEST(AutoPairing, FollowsTheDriftAndLearnsATightTolerance) {
  const drawn_shoot drawn = draw({drawn_gaps(200, 600, 1500), {}, {}, 95, 50e-6});
  const run_outcome outcome = run(drawn, window_of(10));
  ASSERT_TRUE(outcome.result.trusted);
  EXPECT_NEAR(outcome.result.line.slope, 50e-6, 2e-6);
  EXPECT_NEAR(static_cast<double>(outcome.result.line.delta_at_origin), 95, 1);
  EXPECT_EQ(outcome.result.step, 1);
  EXPECT_EQ(outcome.result.tolerance, 1);
  EXPECT_EQ(outcome.result.best.pairs, 1501);
}

TEST(AutoPairing, CaptureTimesKeepPairsAtTheEdgeOfTheTriggerLag) {
  // Capture times in hundredths, slow shooting: the right trigger lags evenly up to 0.3 s either
  // way, and one release lagged 0.45 s. Nothing else lies within twenty seconds of it, so it is
  // a pair, though beyond 2.5 times the median deviation.
  constexpr std::int64_t hundredths = 100;
  constexpr int shots = 61;
  const std::vector<std::int64_t> gaps = drawn_gaps(20 * hundredths, 90 * hundredths, shots - 1);
  drawn_shoot drawn;
  std::int64_t time = std::int64_t{1531562400} * hundredths;
  for (int shot = 0; shot < shots; ++shot) {
    if (shot > 0) {
      time += gaps[static_cast<std::size_t>(shot - 1)];
    }
    const std::int64_t lag = shot == 30 ? 45 : (shot * 37) % shots - 30;
    drawn.left.push_back(time);
    drawn.right.push_back(time - 13375 + lag);
    drawn.truth.push_back(shot);
  }
  const run_outcome outcome = run(drawn, window_of(10 * hundredths), hundredths);
  ASSERT_TRUE(outcome.result.trusted);
  EXPECT_EQ(outcome.result.step, 1);
  EXPECT_EQ(outcome.partner, drawn.truth);
  EXPECT_TRUE(outcome.stretches.empty());
  EXPECT_LT(outcome.result.tolerance, 2 * hundredths);
}

TEST(AutoPairing, CaptureTimesLearnTheLagFromTheFirstFrameOfEachBurst) {
  // Bursts of four frames 0.25 s apart in hundredths; each release's lag is drawn evenly up to
  // 0.15 s either way. Frame by frame the nearest right is often the neighbouring frame, which
  // would teach a spread far below the lag; only the pairing frame for frame pairs every frame.
  constexpr std::int64_t hundredths = 100;
  constexpr int bursts = 24;
  constexpr int frames = 4;
  drawn_shoot drawn;
  std::int64_t time = std::int64_t{1531562400} * hundredths;
  for (int burst = 0; burst < bursts; ++burst) {
    const std::int64_t lag = (burst * 7) % 31 - 15;
    for (int frame = 0; frame < frames; ++frame) {
      drawn.truth.push_back(static_cast<std::int32_t>(drawn.left.size()));
      drawn.left.push_back(time + 25 * frame);
      drawn.right.push_back(time + 25 * frame - 4200 + lag);
    }
    time += 3000 + 100 * ((burst * 13) % 17);
  }
  const run_outcome outcome = run(drawn, window_of(10 * hundredths), hundredths);
  ASSERT_TRUE(outcome.result.trusted);
  EXPECT_EQ(outcome.partner, drawn.truth);
  EXPECT_TRUE(outcome.stretches.empty());
  EXPECT_GE(outcome.result.tolerance, 15);
}

TEST(AutoPairing, CaptureTimesSayABurstAmbiguousWhereAShiftFitsTheLagAsWell) {
  // Bursts of four frames 0.25 s apart, each release's lag drawn up to 0.2 s either way. In one
  // burst the lag is 0.20 s and the right camera missed the last frame: pairing that burst a
  // frame shifted pairs as many frames within the lag's spread, so the times cannot decide it,
  // though the shifted pairs lie nearer the line.
  constexpr std::int64_t hundredths = 100;
  constexpr int bursts = 24;
  constexpr int frames = 4;
  constexpr int undecided = 9;
  drawn_shoot drawn;
  std::int64_t time = std::int64_t{1531562400} * hundredths;
  for (int burst = 0; burst < bursts; ++burst) {
    const std::int64_t lag = burst == undecided ? 20 : (burst * 7) % 41 - 20;
    for (int frame = 0; frame < frames; ++frame) {
      const bool missed = burst == undecided && frame == frames - 1;
      const auto index = static_cast<std::int32_t>(drawn.left.size());
      drawn.truth.push_back(missed ? -1 : index);
      drawn.left.push_back(time + 25 * frame);
      drawn.right.push_back(missed ? 0 : time + 25 * frame - 4200 + lag);
    }
    time += 3000 + 100 * ((burst * 13) % 17);
  }
  const run_outcome outcome = run(drawn, window_of(10 * hundredths), hundredths);
  ASSERT_TRUE(outcome.result.trusted);
  const std::int32_t first = undecided * frames;
  const std::int32_t last = first + frames - 1;
  ASSERT_FALSE(outcome.stretches.empty());
  for (const ambiguous_stretch& stretch : outcome.stretches) {
    // Only the undecided burst is said ambiguous.
    EXPECT_LE(stretch.first_left, last);
    EXPECT_GE(stretch.last_left, first);
  }
  for (std::int32_t index = 0; index < static_cast<std::int32_t>(drawn.left.size()); ++index) {
    if (index < first || index > last) {
      EXPECT_EQ(outcome.partner[static_cast<std::size_t>(index)],
                drawn.truth[static_cast<std::size_t>(index)])
          << index;
    }
  }
}

TEST(AutoPairing, FileTimeStepIsFoundFromTheTimes) {
  const drawn_shoot fat = draw({drawn_gaps(20, 45, 30), {}, {}, 7, 0, 2});
  EXPECT_EQ(run(fat, window_of(10)).result.step, 2);
  const drawn_shoot whole = draw({drawn_gaps(20, 45, 30), {}, {}, 7});
  EXPECT_EQ(run(whole, window_of(10)).result.step, 1);
}

TEST(AutoPairing, AWrongReferenceGivesWayToTheImages) {
  const drawn_shoot drawn = draw({drawn_gaps(5, 7, 60), {}, {}, 30});
  auto_settings settings = window_of(10);
  settings.has_reference = true;
  settings.reference_delta = 30 + 300; // a stale pairing, shots apart
  const run_outcome outcome = run(drawn, settings);
  EXPECT_TRUE(outcome.result.used_images);
  EXPECT_EQ(outcome.result.evidence.vote.delta, 30);
  EXPECT_EQ(outcome.partner, drawn.truth);

  settings.reference_delta = 30; // right: kept
  EXPECT_FALSE(run(drawn, settings).result.used_images);
}

TEST(AutoPairing, AReferenceDecidesAShortShootTheImagesCannot) {
  const drawn_shoot drawn = draw({{40}, {}, {}, 5});
  EXPECT_FALSE(run(drawn, window_of(10)).result.trusted);
  auto_settings settings = window_of(10);
  settings.has_reference = true;
  settings.reference_delta = 5;
  const run_outcome outcome = run(drawn, settings);
  EXPECT_FALSE(outcome.result.trusted);
  EXPECT_EQ(outcome.partner, drawn.truth);
}

TEST(AutoPairing, BurstsOnWholeSecondsAreSaidAmbiguous) {
  // Bursts of four frames within one second of file time: a missed frame, or one missed by each
  // camera, cannot be placed, so every burst is one ambiguous stretch. The right camera missed
  // the third frame of the second burst.
  shoot_plan plan;
  for (int burst = 0; burst < 6; ++burst) {
    if (burst > 0) {
      plan.gaps.push_back(40);
    }
    for (int frame = 1; frame < 4; ++frame) {
      plan.gaps.push_back(0);
    }
  }
  plan.right_missed = {6};
  const drawn_shoot drawn = draw(plan);
  const run_outcome outcome = run(drawn, window_of(10));
  ASSERT_EQ(outcome.stretches.size(), 6u);
  const ambiguous_stretch& missed = outcome.stretches[1];
  EXPECT_EQ(missed.first_left, 4);
  EXPECT_EQ(missed.last_left, 7);
  EXPECT_EQ(missed.first_right, 4);
  EXPECT_EQ(missed.last_right, 6);
  const ambiguous_stretch& after = outcome.stretches[2];
  EXPECT_EQ(after.first_left, 8);
  EXPECT_EQ(after.last_left, 11);
  EXPECT_EQ(after.first_right, 7);
  EXPECT_EQ(after.last_right, 10);
}

TEST(AutoPairing, MatchingKeepsOrderAndPrefersLowerRightNumbersOnTies) {
  // Two lefts at one second, three rights at the same second: the two lower rights are taken.
  const std::vector<std::int64_t> left = {100, 100, 0};
  const std::vector<std::int64_t> right = {100, 100, 100};
  side_times times{left.data(), right.data(), 3, 1};
  auto_work work;
  ASSERT_TRUE(allocate_auto_work(work, 3));
  list_present_images(times, work);
  const dp_score best = match_in_order(times, delta_line{100, 0, 0}, 1, 1, work);
  EXPECT_EQ(best.pairs, 2);
  EXPECT_EQ(work.partner[0], 0);
  EXPECT_EQ(work.partner[1], 1);
  EXPECT_EQ(work.stretch_count, 1);
}

TEST(AutoPairing, ReferenceCheckNeedsClearEvidence) {
  const struct {
    const char* name;
    std::int32_t smaller, reference_pairs, image_pairs;
    bool contradicted;
  } cases[] = {
      {"clear", 40, 5, 38, true},
      {"too few images", 19, 0, 19, false},
      {"images pair under half", 40, 5, 19, false},
      {"not twice the reference", 40, 20, 39, false},
      {"exactly twice and half", 40, 10, 20, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reference_evidence evidence;
    evidence.smaller_side = c.smaller;
    evidence.reference_pairs = c.reference_pairs;
    evidence.image_pairs = c.image_pairs;
    evidence.vote.found = true;
    EXPECT_EQ(reference_contradicted(evidence), c.contradicted);
  }
}

TEST(AutoPairing, DeltaLineRoundsTheDrift) {
  const delta_line line{1000, 50, 1e-3};
  EXPECT_EQ(delta_at(line, 1000), 50);
  EXPECT_EQ(delta_at(line, 2000), 51);
  EXPECT_EQ(delta_at(line, 0), 49);
}

} // namespace
