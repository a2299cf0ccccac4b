// The match walk's searches stop early when the scan found every time in order. These tests
// check on random shoots that the early stops never change a single line or table entry.
#include "model_tables.h"
#include "pair_matching.h"
#include "plan_execution.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using pairsift_test::catch_standard_error;
using pairsift_test::frame;
using pairsift_test::shot_model;

namespace {

struct random_shoot {
  std::int32_t range_start;
  shot_model shots;
  std::int64_t expected_delta;
  std::int64_t threshold;
};

// Rising times with equal neighbours, lost files on both sides and a jittered offset.
random_shoot make_shoot(std::mt19937& random, std::int64_t base_time) {
  std::uniform_int_distribution<int> count_of(1, 60);
  std::uniform_int_distribution<int> gap_of(0, 40);
  std::uniform_int_distribution<int> jitter_of(-4, 4);
  std::uniform_int_distribution<int> percent(0, 99);
  std::uniform_int_distribution<int> offset_of(-30, 30);
  std::uniform_int_distribution<int> threshold_of(-1, 12);
  random_shoot shoot{1 + percent(random), {}, offset_of(random), threshold_of(random)};
  const int count = count_of(random);
  const std::int64_t offset = offset_of(random);
  std::int64_t time = base_time;
  std::int64_t right_floor = 0;
  for (int number = 0; number < count; ++number) {
    time += gap_of(random);
    const frame left = percent(random) < 10 ? frame::lost() : frame(time);
    // Right times must not fall either, or the scan would have counted an order error.
    std::int64_t right_time = time - offset + jitter_of(random);
    right_time = right_time < right_floor ? right_floor : right_time;
    right_floor = right_time;
    shoot.shots.add(left, percent(random) < 10 ? frame::lost() : frame(right_time));
  }
  return shoot;
}

void load(run_state& state, const random_shoot& shoot, std::int32_t serious_errors) {
  state.expected_delta = shoot.expected_delta;
  state.threshold = shoot.threshold;
  state.serious_errors = serious_errors;
  ASSERT_TRUE(load_times(state, shoot.shots, shoot.range_start));
}

// Plans and reports the walk, then lists it; returns what it printed.
std::string walk_and_catch_report(run_state& state) {
  return catch_standard_error([&] {
    match_walk(state);
    carry_out_plan(state);
    print_debug_listing(state);
  });
}

} // namespace

TEST(MatchingSearch, EarlyStopsGiveTheSameClosestMatches) {
  std::mt19937 random(20261218);
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    const random_shoot shoot = make_shoot(random, 1531562400);
    run_state ordered;
    run_state plain;
    load(ordered, shoot, 0);
    load(plain, shoot, 1);
    for (std::int32_t index = 0; index < ordered.range_count; ++index) {
      const std::int32_t number = ordered.range_start + index;
      for (side lone : {side::left, side::right}) {
        const closest_candidate fast = closest_match(ordered, lone, number);
        const closest_candidate full = closest_match(plain, lone, number);
        EXPECT_EQ(fast.number, full.number) << "number " << number;
        EXPECT_EQ(fast.difference, full.difference) << "number " << number;
      }
    }
  }
}

TEST(MatchingSearch, EarlyStopsGiveTheSameWalk) {
  std::mt19937 random(1812);
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    // Some shoots lie within a day of the epoch, where absent files can be the closest match.
    const random_shoot shoot = make_shoot(random, round % 5 == 0 ? 0 : 1531562400);
    run_state ordered;
    run_state plain;
    load(ordered, shoot, 0);
    load(plain, shoot, 1);
    ordered.opt_debug = plain.opt_debug = 1;
    ordered.opt_verbose = plain.opt_verbose = 1;
    EXPECT_EQ(walk_and_catch_report(ordered), walk_and_catch_report(plain));
    for (std::int32_t index = 0; index < ordered.range_count; ++index) {
      EXPECT_EQ(ordered.left_right_index[index], plain.left_right_index[index]);
      EXPECT_EQ(ordered.times_left[index], plain.times_left[index]);
      EXPECT_EQ(ordered.times_right[index], plain.times_right[index]);
    }
  }
}
