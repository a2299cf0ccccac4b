// The automatic pairing on small arrays of times: offset, drift, tolerance, matching, ambiguity.
#include "auto_pairing.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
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
  pairsift_test::shot_model model;
  if (plan.right_test_frame) {
    model.add(std::nullopt, start - plan.right_behind - 600);
  }
  std::int64_t time = start;
  const int shots = static_cast<int>(plan.gaps.size()) + 1;
  for (int shot = 0; shot < shots; ++shot) {
    if (shot > 0) {
      time += plan.gaps[static_cast<std::size_t>(shot - 1)];
    }
    const auto drift =
        static_cast<std::int64_t>(plan.drift_per_second * static_cast<double>(time - start));
    std::optional<std::int64_t> left;
    std::optional<std::int64_t> right;
    if (plan.left_missed.count(shot) == 0) {
      left = on_step(time, plan.step);
    }
    if (plan.right_missed.count(shot) == 0) {
      right = on_step(time - plan.right_behind - drift, plan.step);
    }
    model.add(left, right);
  }
  return {model.left_times(), model.right_times(), model.truth()};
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
  std::int32_t possible = 0; // lone pairs that may be one shot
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
  outcome.possible = work.possible_count;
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

TEST(AutoPairing, CaptureTimesCutToHundredthsLearnTheirWholeSpread) {
  // Two makes: the right body fires 0.228 s late, each shot within 20 ms of that, and each
  // camera cuts its time to the hundredth, so the pairs lie -0.03 to +0.04 s off the line with
  // no gap: none of them may be left lone as "may be one shot".
  constexpr int shots = 300;
  const std::vector<std::int64_t> gaps = drawn_gaps(5000, 60000, shots - 1); // milliseconds
  drawn_shoot drawn;
  std::int64_t time = std::int64_t{1531562400} * 1000;
  for (int shot = 0; shot < shots; ++shot) {
    if (shot > 0) {
      time += gaps[static_cast<std::size_t>(shot - 1)] + (shot * 7) % 10;
    }
    const std::int64_t jitter = (shot * 53) % 39 - 19;
    drawn.left.push_back(time / 10);
    drawn.right.push_back((time - 40000 + 228 + jitter) / 10);
    drawn.truth.push_back(shot);
  }
  const run_outcome outcome = run(drawn, window_of(1000), 100);
  ASSERT_TRUE(outcome.result.trusted);
  EXPECT_EQ(outcome.partner, drawn.truth);
  EXPECT_TRUE(outcome.stretches.empty());
  EXPECT_EQ(outcome.possible, 0);
  EXPECT_LT(outcome.result.tolerance, 10);
}

// Whether each burst of `frames` frames is said ambiguous: some stretch reaches into it.
std::vector<bool> bursts_said(const run_outcome& outcome, int bursts, int frames) {
  std::vector<bool> said(static_cast<std::size_t>(bursts), false);
  for (const ambiguous_stretch& stretch : outcome.stretches) {
    for (int burst = 0; burst < bursts; ++burst) {
      const std::int32_t first = burst * frames;
      const std::int32_t last = first + frames - 1;
      if (stretch.first_left <= last && stretch.last_left >= first) {
        said[static_cast<std::size_t>(burst)] = true;
      }
    }
  }
  return said;
}

// Whether a burst whose pairs lie `deviation` ticks off the line pairs as well a frame of
// `frame` ticks along, every pair within the tolerance.
bool shift_fits(std::int64_t deviation, std::int64_t frame, std::int64_t tolerance) {
  return std::abs(deviation - frame) <= tolerance || std::abs(deviation + frame) <= tolerance;
}

TEST(AutoPairing, CaptureTimesLearnTheLagFromTheFirstFrameOfEachBurst) {
  // Bursts of four frames 0.25 s apart in hundredths; each release's lag is drawn evenly up to
  // 0.15 s either way. Frame by frame the nearest right is often the neighbouring frame, which
  // would teach a spread far below the lag; only the pairing frame for frame pairs every frame.
  // The lag spreads wider than a frame, so a burst whose pairs fit the tolerance a frame along
  // as well is said (each camera may have missed one end), and only such a burst.
  constexpr std::int64_t hundredths = 100;
  constexpr int bursts = 24;
  constexpr int frames = 4;
  constexpr std::int64_t frame_gap = 25;
  drawn_shoot drawn;
  std::vector<std::int64_t> lags;
  std::int64_t time = std::int64_t{1531562400} * hundredths;
  for (int burst = 0; burst < bursts; ++burst) {
    const std::int64_t lag = (burst * 7) % 31 - 15;
    lags.push_back(lag);
    for (int frame = 0; frame < frames; ++frame) {
      drawn.truth.push_back(static_cast<std::int32_t>(drawn.left.size()));
      drawn.left.push_back(time + frame_gap * frame);
      drawn.right.push_back(time + frame_gap * frame - 4200 + lag);
    }
    time += 3000 + 100 * ((burst * 13) % 17);
  }
  const run_outcome outcome = run(drawn, window_of(10 * hundredths), hundredths);
  ASSERT_TRUE(outcome.result.trusted);
  EXPECT_EQ(outcome.partner, drawn.truth);
  EXPECT_GE(outcome.result.tolerance, 15);
  const std::vector<bool> said = bursts_said(outcome, bursts, frames);
  std::int32_t shiftable = 0;
  for (int burst = 0; burst < bursts; ++burst) {
    SCOPED_TRACE(burst);
    const std::int64_t first_left = drawn.left[static_cast<std::size_t>(burst * frames)];
    const std::int64_t deviation =
        4200 - lags[static_cast<std::size_t>(burst)] - delta_at(outcome.result.line, first_left);
    const bool fits = shift_fits(deviation, frame_gap, outcome.result.tolerance);
    shiftable += fits ? 1 : 0;
    EXPECT_EQ(said[static_cast<std::size_t>(burst)], fits);
  }
  EXPECT_GT(shiftable, 0);
}

TEST(AutoPairing, CaptureTimesSayABurstAmbiguousWhereAShiftFitsTheLagAsWell) {
  // Bursts of four frames 0.25 s apart, each release's lag drawn up to 0.2 s either way. In one
  // burst the lag is 0.20 s and the right camera missed the last frame: pairing that burst a
  // frame shifted pairs as many frames within the lag's spread, so the times cannot decide it,
  // though the shifted pairs lie nearer the line. The other bursts are said where a frame along
  // fits the tolerance too, and paired as they were shot.
  constexpr std::int64_t hundredths = 100;
  constexpr int bursts = 24;
  constexpr int frames = 4;
  constexpr int undecided = 9;
  constexpr std::int64_t frame_gap = 25;
  drawn_shoot drawn;
  std::vector<std::int64_t> lags;
  std::int64_t time = std::int64_t{1531562400} * hundredths;
  for (int burst = 0; burst < bursts; ++burst) {
    const std::int64_t lag = burst == undecided ? 20 : (burst * 7) % 41 - 20;
    lags.push_back(lag);
    for (int frame = 0; frame < frames; ++frame) {
      const bool missed = burst == undecided && frame == frames - 1;
      const auto index = static_cast<std::int32_t>(drawn.left.size());
      drawn.truth.push_back(missed ? -1 : index);
      drawn.left.push_back(time + frame_gap * frame);
      drawn.right.push_back(missed ? 0 : time + frame_gap * frame - 4200 + lag);
    }
    time += 3000 + 100 * ((burst * 13) % 17);
  }
  const run_outcome outcome = run(drawn, window_of(10 * hundredths), hundredths);
  ASSERT_TRUE(outcome.result.trusted);
  const std::vector<bool> said = bursts_said(outcome, bursts, frames);
  EXPECT_TRUE(said[undecided]);
  for (int burst = 0; burst < bursts; ++burst) {
    if (burst == undecided) {
      continue;
    }
    SCOPED_TRACE(burst);
    const std::int64_t first_left = drawn.left[static_cast<std::size_t>(burst * frames)];
    const std::int64_t deviation =
        4200 - lags[static_cast<std::size_t>(burst)] - delta_at(outcome.result.line, first_left);
    EXPECT_EQ(said[static_cast<std::size_t>(burst)],
              shift_fits(deviation, frame_gap, outcome.result.tolerance));
    for (int frame = 0; frame < frames; ++frame) {
      const auto index = static_cast<std::size_t>(burst * frames + frame);
      EXPECT_EQ(outcome.partner[index], drawn.truth[index]) << frame;
    }
  }
}

TEST(AutoPairing, CaptureTimesOfTenFrameBurstsDecideTheirDelta) {
  // Forty releases of 10 to 15 frames at 10 frames a second, 10 to 59 s apart, each release's lag
  // up to 0.01 s either way. A delta one frame away pairs all the frames of a release but one,
  // nine in ten of as many: yet each release's start and end cost it a pair, which no
  // intervalometer's missed shot does, so the times decide the delta.
  constexpr std::int64_t hundredths = 100;
  drawn_shoot drawn;
  std::int64_t time = std::int64_t{1531562400} * hundredths;
  for (int release = 0; release < 40; ++release) {
    const int frames = 10 + (release * 7) % 6;
    const std::int64_t lag = release % 3 - 1;
    for (int frame = 0; frame < frames; ++frame) {
      // A frame comes a hundredth late now and then, as a shutter does.
      const std::int64_t left = time + 10 * frame + (frame % 5 == 4 ? 1 : 0);
      drawn.truth.push_back(static_cast<std::int32_t>(drawn.left.size()));
      drawn.left.push_back(left);
      drawn.right.push_back(left - 4200 + lag);
    }
    time += 1000 + 100 * ((release * 13) % 50);
  }
  const run_outcome outcome = run(drawn, window_of(10 * hundredths), hundredths);
  ASSERT_TRUE(outcome.result.trusted);
  EXPECT_FALSE(outcome.result.periodic);
  EXPECT_EQ(outcome.partner, drawn.truth);
  EXPECT_TRUE(outcome.stretches.empty());
  EXPECT_EQ(outcome.possible, 0);
}

TEST(AutoPairing, CaptureTimesPairLoneNeighboursByTheLagOfTheirRelease) {
  // Releases of six frames at 10 frames a second, each release's lag within 0.04 s of the line.
  // Release 6, at 4 frames a second, has every other frame 0.07 s off, beyond the tolerance: the
  // release's other pairs say its lag is 0.04 s, so they pair. In release 12 (lag -0.02 s) the left
  // camera missed frame 3 and the right camera frame 2: the two left over lie within twice the
  // tolerance, but a frame off their release's lag, so they are two lone images, no doubt.
  constexpr std::int64_t hundredths = 100;
  constexpr int releases = 24;
  constexpr int frames = 6;
  constexpr int late = 6;
  constexpr int double_miss = 12;
  drawn_shoot drawn;
  std::int64_t time = std::int64_t{1531562400} * hundredths;
  for (int release = 0; release < releases; ++release) {
    for (int frame = 0; frame < frames; ++frame) {
      std::int64_t lag = (release * 3) % 9 - 4;
      if (release == late) {
        lag = frame % 2 == 0 ? 4 : 7;
      } else if (release == double_miss) {
        lag = -2;
      }
      const std::int64_t left = time + (release == late ? 25 : 10) * frame + (release + frame) % 2;
      const bool left_took = release != double_miss || frame != 3;
      const bool right_took = release != double_miss || frame != 2;
      const auto index = static_cast<std::int32_t>(drawn.left.size());
      drawn.truth.push_back(left_took && right_took ? index : -1);
      drawn.left.push_back(left_took ? left : 0);
      drawn.right.push_back(right_took ? left - 4200 + lag : 0);
    }
    time += 3000 + 100 * ((release * 13) % 17);
  }
  const run_outcome outcome = run(drawn, window_of(10 * hundredths), hundredths);
  ASSERT_TRUE(outcome.result.trusted);
  EXPECT_LT(outcome.result.tolerance, 7);
  EXPECT_GT(2 * outcome.result.tolerance, 8);
  EXPECT_EQ(outcome.partner, drawn.truth);
  EXPECT_TRUE(outcome.stretches.empty());
  EXPECT_EQ(outcome.possible, 0);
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

namespace {

// A trip as the cameras saw it, in milliseconds of true time: each camera's clock may be set
// once (from a shot on, it reads `set_by` ms more), the right clock drifts, the right trigger
// lags, and each side cuts its times to its own step.
struct trip_plan {
  std::vector<std::int64_t> gaps; // ms between consecutive shots
  std::set<int> left_missed;
  std::set<int> right_missed;
  std::int64_t right_behind = 0; // ms
  double drift = 0;              // right clock's loss per ms of the trip
  std::int64_t lag_spread = 0;   // the right trigger lags up to this either way, ms
  int set_at = -1;               // shot from which one clock reads differently
  bool set_on_left = false;
  std::int64_t set_by = 0;        // ms
  std::int64_t left_step = 1000;  // ms per tick of the left times
  std::int64_t right_step = 1000; // ms per tick of the right times
  std::int64_t tick = 1000;       // ms per tick of the result (10 for hundredths)
};

// Lags spread over the whole range, the same for every run.
std::int64_t lag_of(int shot, std::int64_t spread) {
  return spread == 0 ? 0 : ((shot * 37) % 61 - 30) * spread / 30;
}

drawn_shoot draw_trip(const trip_plan& plan) {
  constexpr std::int64_t start = std::int64_t{1531562400} * 1000;
  drawn_shoot drawn;
  std::int64_t time = start;
  const auto cut = [&](std::int64_t ms, std::int64_t step) { return ms / step * step / plan.tick; };
  for (int shot = 0; shot <= static_cast<int>(plan.gaps.size()); ++shot) {
    if (shot > 0) {
      time += plan.gaps[static_cast<std::size_t>(shot - 1)];
    }
    const bool set = plan.set_at >= 0 && shot >= plan.set_at;
    const std::int64_t left_clock = time + (set && plan.set_on_left ? plan.set_by : 0);
    const auto drift = static_cast<std::int64_t>(plan.drift * static_cast<double>(time - start));
    const std::int64_t right_clock = time - plan.right_behind - drift +
                                     lag_of(shot, plan.lag_spread) +
                                     (set && !plan.set_on_left ? plan.set_by : 0);
    const bool left = plan.left_missed.count(shot) == 0;
    const bool right = plan.right_missed.count(shot) == 0;
    if (left) {
      drawn.left.push_back(cut(left_clock, plan.left_step));
      drawn.truth.push_back(right ? static_cast<std::int32_t>(drawn.right.size()) : -1);
    }
    if (right) {
      drawn.right.push_back(cut(right_clock, plan.right_step));
    }
  }
  const std::size_t count = std::max(drawn.left.size(), drawn.right.size());
  drawn.left.resize(count, 0);
  drawn.right.resize(count, 0);
  drawn.truth.resize(count, -1);
  return drawn;
}

std::vector<std::int64_t> gaps_ms(std::int64_t low, std::int64_t high, int count,
                                  std::uint32_t seed = 5) {
  std::vector<std::int64_t> gaps = drawn_gaps(low, high, count, seed);
  for (std::int64_t& gap : gaps) {
    gap *= 1000;
  }
  return gaps;
}

// Days of shooting: `per_day` shots `low` to `high` seconds apart, then a night of 14 hours.
std::vector<std::int64_t> days_ms(int days, int per_day, std::int64_t low, std::int64_t high) {
  std::vector<std::int64_t> gaps;
  for (int day = 0; day < days; ++day) {
    if (day > 0) {
      gaps.push_back(std::int64_t{14} * 3600 * 1000);
    }
    const std::vector<std::int64_t> today =
        gaps_ms(low, high, per_day - 1, static_cast<std::uint32_t>(day + 3));
    gaps.insert(gaps.end(), today.begin(), today.end());
  }
  return gaps;
}

std::set<int> run_of(int first, int count, std::set<int> more = {}) {
  for (int shot = first; shot < first + count; ++shot) {
    more.insert(shot);
  }
  return more;
}

TEST(AutoPairing, FollowsTheClocksOfEveryKindOfTrip) {
  constexpr std::int64_t hour = 3600 * 1000;
  const struct {
    const char* name;
    trip_plan plan;
    std::int32_t segments;
  } cases[] = {
      {"left clock set an hour on, mid-trip",
       {days_ms(4, 60, 20, 300), {7, 150}, {40}, 95000, 0, 300, 130, true, hour},
       2},
      {"right clock set back five minutes, brisk",
       {days_ms(3, 120, 4, 9), {30}, {200, 201}, -20000, 0, 300, 180, false, -300000},
       2},
      {"left clock set back two minutes, slow",
       {days_ms(3, 60, 20, 90), {}, {12}, 40000, 0, 300, 90, true, -120000},
       2},
      {"right clock reset to 2000 by a battery change overnight",
       {days_ms(2, 80, 10, 120),
        {5},
        {60},
        3000,
        0,
        300,
        80,
        false,
        -(std::int64_t{1531562400} - 946684800) * 1000},
       2},
      {"never set: years behind, 40 ppm",
       {days_ms(3, 80, 10, 200), {3}, {70}, std::int64_t{3} * 365 * 24 * hour, 40e-6, 300},
       1},
      {"15 days at 50 ppm, brisk",
       {days_ms(15, 150, 4, 9), {100, 900}, {400, 1700}, 20000, 50e-6, 300},
       1},
      {"runs of mono shots on each camera",
       {gaps_ms(5, 60, 299), run_of(40, 30, run_of(200, 28)), run_of(120, 35), 7000, 0, 300},
       1},
      {"left card 2 s beside right 1 s", {gaps_ms(3, 30, 199), {50}, {90}, 12000, 0, 300}, 1},
      {"shutters fired by hand, 0.6 s apart",
       {gaps_ms(5, 60, 199), {20}, {21, 150}, 5000, 0, 600},
       1},
      {"20 shots over a day", {gaps_ms(600, 3600, 19), {}, {}, -8000, 0, 300}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    trip_plan plan = c.plan;
    if (std::string(c.name).find("card") != std::string::npos) {
      plan.left_step = 2000;
    }
    const drawn_shoot drawn = draw_trip(plan);
    side_times times{drawn.left.data(), drawn.right.data(),
                     static_cast<std::int32_t>(drawn.left.size()), 1};
    auto_work work;
    ASSERT_TRUE(allocate_auto_work(work, times.count));
    const auto_result result = pair_automatically(times, window_of(10), work);
    ASSERT_TRUE(result.trusted);
    EXPECT_EQ(work.segment_count, c.segments);
    EXPECT_EQ(std::vector<std::int32_t>(work.partner, work.partner + times.count), drawn.truth);
    EXPECT_EQ(work.stretch_count, 0);
    EXPECT_EQ(work.possible_count, 0);
    EXPECT_FALSE(result.periodic);
    for (std::int32_t s = 0; s < work.segment_count; ++s) {
      EXPECT_GE(work.segments[s].tolerance, plan.left_step / 1000);
    }
  }
}

} // namespace

namespace {

run_outcome run_trip(const trip_plan& plan, const auto_settings& settings, drawn_shoot& drawn) {
  drawn = draw_trip(plan);
  return run(drawn, settings, 1000 / plan.tick);
}

TEST(AutoPairing, AnIntervalometerIsAmbiguousUnlessAReferenceDecides) {
  // Both fire every 5 s with one trigger lag; a few misses on each side. A delta a shot away
  // pairs about as many, so only a reference can say which is right.
  trip_plan plan;
  plan.gaps.assign(299, 5000);
  plan.left_missed = {17, 140};
  plan.right_missed = {60, 61, 220};
  plan.right_behind = 2400;
  drawn_shoot drawn;
  const run_outcome alone = run_trip(plan, window_of(10), drawn);
  ASSERT_TRUE(alone.result.trusted);
  EXPECT_TRUE(alone.result.periodic);

  auto_settings settings = window_of(10);
  settings.has_reference = true;
  settings.reference_delta = 2; // the first pair: 2.4 s cut to whole seconds
  const run_outcome decided = run_trip(plan, settings, drawn);
  EXPECT_FALSE(decided.result.periodic);
  EXPECT_EQ(decided.partner, drawn.truth);
}

TEST(AutoPairing, LoneNeighboursWithinTwiceTheToleranceMayBeOneShot) {
  // Slow shooting, exact clocks but for one shot, whose right image lies 2 s off: the two are
  // lone beside a tolerance of one second, and too close to delete.
  trip_plan plan;
  plan.gaps = gaps_ms(20, 90, 99);
  plan.right_behind = 3000;
  drawn_shoot drawn = draw_trip(plan);
  drawn.right[50] -= 2; // the pair lies 2 s off the delta
  const run_outcome outcome = run(drawn, window_of(10));
  ASSERT_TRUE(outcome.result.trusted);
  EXPECT_EQ(outcome.partner[50], -1);
  auto_work work;
  side_times times{drawn.left.data(), drawn.right.data(),
                   static_cast<std::int32_t>(drawn.left.size()), 1};
  ASSERT_TRUE(allocate_auto_work(work, times.count));
  const auto_result result = pair_automatically(times, window_of(10), work);
  ASSERT_EQ(work.possible_count, 1);
  EXPECT_EQ(work.possible[0].left, 50);
  EXPECT_EQ(work.possible[0].right, 50);
  EXPECT_EQ(work.possible[0].apart, 2);
  EXPECT_EQ(work.possible[0].tolerance, result.tolerance);

  drawn.right[50] -= 2; // 4 s off: two lone images
  ASSERT_TRUE(allocate_auto_work(work, times.count));
  pair_automatically(times, window_of(10), work);
  EXPECT_EQ(work.possible_count, 0);
}

TEST(AutoPairing, CaptureTimesFollowTenFramesASecondAlongARelease) {
  // Releases of 4 to 15 frames at 10 fps in hundredths; the right body runs 0.5 % slow, so its
  // later frames fall behind by up to 0.07 s, and each release lags up to 0.03 s.
  trip_plan plan;
  plan.tick = 10;
  plan.left_step = 10;
  plan.right_step = 10;
  plan.right_behind = 41230;
  std::vector<std::int64_t> right_extra;
  for (int release = 0; release < 40; ++release) {
    const int frames = 4 + (release * 7) % 12;
    for (int frame = 0; frame < frames; ++frame) {
      if (!plan.gaps.empty() || frame > 0 || release > 0) {
        plan.gaps.push_back(frame == 0 ? 20000 + 1010 * ((release * 13) % 30) : 100);
      }
      right_extra.push_back(frame * 100 / 200 + ((release * 11) % 7 - 3) * 10);
    }
  }
  plan.left_missed = {33, 90};
  plan.right_missed = {120};
  drawn_shoot drawn = draw_trip(plan);
  std::size_t right = 0;
  for (std::size_t shot = 0; shot < right_extra.size(); ++shot) {
    if (plan.right_missed.count(static_cast<int>(shot)) == 0) {
      drawn.right[right++] -= right_extra[shot] / 10;
    }
  }
  const run_outcome outcome = run(drawn, window_of(1000), 100);
  ASSERT_TRUE(outcome.result.trusted);
  EXPECT_EQ(outcome.partner, drawn.truth);
  EXPECT_TRUE(outcome.stretches.empty());
  EXPECT_GE(outcome.result.tolerance, 2);
  EXPECT_LT(outcome.result.tolerance, 10);
}

} // namespace

namespace {

TEST(AutoPairing, ARightReferenceStandsWhereTheTimesSpreadWide) {
  // The reference check counts a pair within the tolerance the images teach, along their drift:
  // a right first pair is never called contradicted, and one a shot off still is.
  trip_plan fine;
  fine.gaps = gaps_ms(4, 9, 299);
  fine.tick = 10;
  fine.left_step = 10;
  fine.right_step = 10;
  fine.lag_spread = 60;
  fine.right_behind = 5000;
  trip_plan drifting;
  drifting.gaps = gaps_ms(200, 280, 299);
  drifting.drift = 60e-6;
  drifting.lag_spread = 300;
  trip_plan by_hand;
  by_hand.gaps = gaps_ms(20, 60, 299);
  by_hand.lag_spread = 600;
  trip_plan cards;
  cards.gaps = gaps_ms(3, 9, 299);
  cards.left_step = 2000;
  cards.lag_spread = 300;
  const struct {
    const char* name;
    trip_plan plan;
  } cases[] = {
      {"capture times, lag 0.06 s", fine},
      {"60 ppm over a day", drifting},
      {"shutters by hand", by_hand},
      {"FAT beside exFAT", cards},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const drawn_shoot drawn = draw_trip(c.plan);
    side_times times{drawn.left.data(), drawn.right.data(),
                     static_cast<std::int32_t>(drawn.left.size()), 1000 / c.plan.tick};
    auto_work work;
    ASSERT_TRUE(allocate_auto_work(work, times.count));
    const std::int64_t window = 10 * times.ticks_per_second;
    const std::int64_t first_pair = drawn.left[0] - drawn.right[0];
    EXPECT_FALSE(reference_contradicted(weigh_reference(times, first_pair, window, work, 0, 0)));
    // The second right image taken for the first: a shot off.
    const std::int64_t shot_off = drawn.left[0] - drawn.right[1];
    EXPECT_TRUE(reference_contradicted(weigh_reference(times, shot_off, window, work, 0, 1)));
  }
}

} // namespace
