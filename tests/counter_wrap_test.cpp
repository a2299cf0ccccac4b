// A counter that wrapped from its highest number to its lowest within the range: said once where
// the order errors are said, no order error counted, and a run that would change files refused.
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace pairsift_test;

namespace {

const std::int64_t t0 = utc("2019-03-02 09:00:00");

std::vector<std::string> lines_starting(const run_result& result, const std::string& start) {
  std::vector<std::string> found;
  for (const std::string& line : result.lines) {
    if (line.rfind(start, 0) == 0) {
      found.push_back(line);
    }
  }
  return found;
}

// 25 shots 30 s apart; the left counter runs 9990 to 9999, then 0001 to 0015; the right one,
// apart from it, 0100 to 0124, its clock 40 s behind.
void make_wrapped(shoot& s) {
  for (int shot = 0; shot < 25; ++shot) {
    const std::int64_t time = t0 + 30 * shot;
    s.left(shot < 10 ? 9990 + shot : shot - 9, time);
    s.right(100 + shot, time - 40);
  }
}

TEST(CounterWrap, IsSaidWhereTheOrderErrorsStandAndStopsARename) {
  const std::string wrapped =
      "pairsift: The left counter wrapped: Raw-Left/IMGP9999.PEF is older than "
      "Raw-Left/IMGP0001.PEF; pair the numbers before and after the wrap in two runs";
  const struct {
    const char* name;
    std::vector<std::string> arguments;
  } cases[] = {
      {"-a over the whole folders", {"-a", "-w"}},
      {"the default mode with a reference", {"-w", "9990=100"}},
      {"by number over a range", {"-n", "1-9999"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    shoot s;
    s.silent_exiftool();
    make_wrapped(s);
    const auto left_before = s.listing("Raw-Left");
    const auto right_before = s.listing("Raw-Right");
    const run_result report = s.run(c.arguments);
    EXPECT_EQ(report.status, 0) << report.standard_error;
    EXPECT_EQ(lines_starting(report, "pairsift: The left counter"),
              std::vector<std::string>{wrapped})
        << report.standard_error;
    EXPECT_TRUE(lines_starting(report, "pairsift: ERROR").empty()) << report.standard_error;

    std::vector<std::string> renaming_arguments = c.arguments;
    renaming_arguments.insert(renaming_arguments.begin(), "-r");
    const run_result renaming = s.run(renaming_arguments);
    EXPECT_EQ(renaming.status, 1) << renaming.standard_error;
    EXPECT_EQ(lines_starting(renaming, "pairsift: The left counter"),
              std::vector<std::string>{wrapped});
    // Across the wrap -a may find doubts of its own; the wrap is said after them, and no order
    // error is.
    const auto refusals = lines_starting(renaming, "pairsift: Nothing changed");
    ASSERT_FALSE(refusals.empty()) << renaming.standard_error;
    EXPECT_EQ(refusals.back(), "pairsift: Nothing changed: the left counter wrapped");
    EXPECT_EQ(renaming.lines.back(), refusals.back());
    EXPECT_TRUE(lines_starting(renaming, "pairsift: Nothing changed: the image times").empty());
    EXPECT_EQ(s.listing("Raw-Left"), left_before);
    EXPECT_EQ(s.listing("Raw-Right"), right_before);
  }
}

TEST(CounterWrap, NumbersThatMerelyJumpAreNoWrap) {
  // The high numbers are the newest: a card renumbered on, whose step back is no wrap either way.
  shoot s;
  s.silent_exiftool();
  for (int shot = 0; shot < 20; ++shot) {
    const std::int64_t time = t0 + 30 * shot;
    s.left(shot < 10 ? shot + 1 : 9980 + shot, time);
    s.right(shot < 10 ? shot + 1 : 9980 + shot, time);
  }
  const run_result report = s.run({"-w", "-f"});
  EXPECT_EQ(report.status, 0) << report.standard_error;
  // Shots at even gaps also bring the intervalometer line; only a wrap line is wrong here.
  EXPECT_TRUE(lines_starting(report, "pairsift: The left counter").empty())
      << report.standard_error;
  EXPECT_TRUE(lines_starting(report, "pairsift: The right counter").empty())
      << report.standard_error;
  EXPECT_TRUE(lines_starting(report, "pairsift: ERROR").empty()) << report.standard_error;
}

} // namespace
