// The window check on arrays: it reads the walk's whole plan before the first change.
#include "model_tables.h"
#include "pair_matching.h"
#include "plan_checks.h"

#include <gtest/gtest.h>

#include <string>

using pairsift_test::catch_standard_error;

namespace {

constexpr std::int64_t t0 = 1531562400; // 2018-07-14 10:00:00 UTC

TEST(Plan, TheWindowCheckFindsLoneImagesWithACounterpartInsideTheWindow) {
  // Shots 6 seconds apart and the right camera missed the second: within a window of 10 each
  // left from the second on takes the next shot's right image, and the last left is lone with
  // its own counterpart 0 seconds away.
  const struct {
    const char* name;
    std::int32_t rename;
    std::int32_t verbose;
    std::int64_t threshold;
    int status;
    std::string printed;
  } cases[] = {
      {"rename", 1, 0, 10, 1,
       "pairsift: Nothing changed: 1 lone image(s) have a counterpart within the window (the "
       "first: Raw-Left/IMGP0004.PEF, 0 seconds from Raw-Right/IMGP0003.PEF), which is wider "
       "than the time between shots; try -a or a smaller -t\n"},
      {"verbose report", 0, 1, 10, keep_going,
       "pairsift: 1 lone image(s) have a counterpart within the window (the first: "
       "Raw-Left/IMGP0004.PEF, 0 seconds from Raw-Right/IMGP0003.PEF), which is wider than the "
       "time between shots; try -a or a smaller -t\n"},
      {"report", 0, 0, 10, keep_going, ""},
      {"a window under the gaps", 1, 0, 2, keep_going, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    run_state state;
    ASSERT_TRUE(load_times(
        state, {{t0, t0}, {t0 + 6, std::nullopt}, {t0 + 12, t0 + 12}, {t0 + 18, t0 + 18}}, 1));
    state.opt_rename = c.rename;
    state.opt_verbose = c.verbose;
    state.threshold = c.threshold;
    match_walk(state);
    int status = 0;
    EXPECT_EQ(catch_standard_error([&] { status = check_plan(state); }), c.printed);
    EXPECT_EQ(status, c.status);
  }
}

} // namespace
