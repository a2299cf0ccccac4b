// The plan on arrays: the walk fills it without a line printed or a file touched, and its file
// steps follow from its entries.
#include "model_tables.h"
#include "pair_matching.h"
#include "plan_steps.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using pairsift_test::catch_standard_error;

namespace {

constexpr std::int64_t t0 = 1531562400; // 2018-07-14 10:00:00 UTC

struct expected_entry {
  plan_kind kind;
  std::int32_t left_number;
  std::int32_t right_number;
  image_change change;
  std::int32_t old_number;
  std::int32_t new_number;
};

TEST(Plan, TheWalkPlansEveryPairLoneImageDeleteAndRenameAndPrintsNothing) {
  // The right camera missed the third of five shots a minute apart.
  run_state state;
  ASSERT_TRUE(load_times(state,
                         {{t0, t0 + 2},
                          {t0 + 60, t0 + 61},
                          {t0 + 120, std::nullopt},
                          {t0 + 180, t0 + 181},
                          {t0 + 240, t0 + 242}},
                         1));
  state.opt_rename = 1;
  EXPECT_EQ(catch_standard_error([&] { match_walk(state); }), "");
  const expected_entry expected[] = {
      {plan_kind::pair, 1, 1, image_change::none, 0, 0},
      {plan_kind::pair, 2, 2, image_change::none, 0, 0},
      {plan_kind::lone_left, 3, 0, image_change::remove, 3, 0},
      {plan_kind::pair, 4, 3, image_change::rename, 4, 3},
      {plan_kind::pair, 5, 4, image_change::rename, 5, 4},
  };
  ASSERT_EQ(state.plan.count, 5);
  for (std::int32_t index = 0; index < state.plan.count; ++index) {
    SCOPED_TRACE(index);
    const plan_entry& entry = state.plan.entries[index];
    const expected_entry& want = expected[index];
    EXPECT_EQ(entry.kind, want.kind);
    EXPECT_EQ(entry.left_number, want.left_number);
    EXPECT_EQ(entry.right_number, want.right_number);
    const planned_change change = change_of(state, entry);
    EXPECT_EQ(change.kind, want.change);
    EXPECT_EQ(change.old_number, want.old_number);
    EXPECT_EQ(change.new_number, want.new_number);
    EXPECT_EQ(change.which, side::left);
  }
  // The lone left 3 names right 2, 59 seconds off.
  EXPECT_EQ(state.plan.entries[2].closest_number, 2);
  EXPECT_EQ(state.plan.entries[2].difference, 59);
  // Its file steps: one delete and two renames of left images.
  std::vector<std::string> steps;
  for_each_step(state, [&](const file_step& step) {
    char old_path[companion_path_capacity];
    char new_path[companion_path_capacity];
    step_old_path(state, step, old_path);
    step_new_path(state, step, new_path);
    steps.push_back(std::to_string(step.group) +
                    (step.kind == step_kind::remove ? " delete " : " rename ") + old_path +
                    (step.kind == step_kind::rename ? std::string(" ") + new_path : ""));
  });
  EXPECT_EQ(steps, (std::vector<std::string>{
                       "0 delete Raw-Left/IMGP0003.PEF",
                       "1 rename Raw-Left/IMGP0004.PEF Raw-Left/IMGP0003.PEF",
                       "2 rename Raw-Left/IMGP0005.PEF Raw-Left/IMGP0004.PEF",
                   }));
}

} // namespace
