// The timestamp scan: each side's order errors, a file dated at the epoch, and the file times read
// on many threads giving the same report, byte for byte, as one thread.
#include "test_support.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace pairsift_test;

// A shoot of count shots: each camera lost a few of its files, a few files sit out of order, one
// is dated at the epoch, the right clock runs a few seconds off.
shot_model random_shoot(std::int32_t count, std::mt19937& random) {
  // Gaps of at least 2 seconds keep the base time strictly rising, so disorder comes only from the
  // steps below.
  std::uniform_int_distribution<int> gap(2, 40);
  std::uniform_int_distribution<int> percent(0, 99);
  std::uniform_int_distribution<int> offset(-4, 4);
  shot_model model;
  std::int64_t time = utc("2018-07-14 08:00:00");
  for (std::int32_t number = 1; number <= count; ++number) {
    time += gap(random);
    const bool out_of_order = percent(random) < 1;
    // Only the shown time drops back; the running time keeps its place, so the next shot is in
    // sequence again. Twelve gaps of at most 40 seconds add up to 480, so a drop of 500 puts the
    // shot before at least the twelve preceding ones, on both sides.
    const std::int64_t shown = out_of_order ? time - 500 : time;
    // With 700 shots, number 350 gets time 0 on the left unless it is drawn as lost. With one
    // shot, count / 2 is 0 and no number matches, so that shoot has no epoch file.
    const frame left =
        percent(random) >= 3 ? frame(number == count / 2 ? 0 : shown) : frame::lost();
    // The offset is drawn anew for each kept file, so it can also reorder the right side alone: a
    // gap of 2 with offsets +4 then -4 leaves the later file 6 seconds earlier.
    const frame right = percent(random) >= 3 ? frame(shown + offset(random)) : frame::lost();
    model.add(left, right);
  }
  return model;
}

// No exiftool on PATH: the exif phase fails at once for every pair, the same way each time, so
// the runs stay quick and the report is all scan and walk.
run_options with_jobs(const shoot& s, const char* jobs) {
  run_options options;
  options.environment = {std::string("PAIRSIFT_JOBS=") + jobs};
  options.keep_path = false;
  options.path_override = s.bin().string();
  return options;
}

} // namespace

TEST(ParallelScan, SameReportAsOneThread) {
  // The fixed seed makes failures repeatable. All sizes draw from this one generator, so changing
  // or reordering them changes the later shoots too.
  std::mt19937 random(20261218);
  const std::int32_t sizes[] = {1, 700, 1600};
  const std::vector<std::string> runs[] = {
      {"-v", "-d", "-i", "1=1"},
      {"-v", "-i", "-t", "3", "-f"},
      {"-n", "-v", "-i"},
  };
  for (const std::int32_t count : sizes) {
    // The serial and parallel runs for a size all share this one directory, so comparing them
    // relies on each run leaving the files as it found them.
    shoot s;
    write_shoot(s, random_shoot(count, random));
    // Taken by value, because the range is inserted into the list and the table must stay
    // unchanged.
    for (std::vector<std::string> arguments : runs) {
      // The range goes last, except that a trailing 1=1 stays behind it: the first list becomes -v
      // -d -i 1-700 1=1.
      arguments.insert(arguments.end() - (arguments.back() == "1=1" ? 1 : 0),
                       "1-" + std::to_string(count));
      SCOPED_TRACE(std::to_string(count) + " numbers, " + arguments.front() + " " + arguments[1]);
      const run_result serial = s.run(arguments, with_jobs(s, "1"));
      for (const char* jobs : {"3", "16"}) {
        const run_result parallel = s.run(arguments, with_jobs(s, jobs));
        EXPECT_EQ(parallel.status, serial.status) << jobs;
        EXPECT_EQ(parallel.standard_error, serial.standard_error) << jobs;
      }
    }
  }
}

// Each file is compared with the closest existing one before it on its own side, not with the
// latest time so far. In 10 50 20 30 only 20 is reported, against 50; 30 then passes because it
// follows 20.
TEST(TimeScan, OrderErrorsNameTheNearestEarlierFile) {
  // A marker outside the table's real times is needed, since zero and negative values are dates
  // under test.
  constexpr std::int64_t absent = INT64_MIN;
  const std::int64_t t = utc("2018-03-10 14:05:40");
  const struct {
    const char* name;
    std::int32_t first_number;
    // Both lists must have the same length, with absent filling the holes: the loop below takes
    // its bound from left and indexes right with it.
    std::vector<std::int64_t> left, right;
    std::vector<std::string> errors;
  } cases[] = {
      {"one file older than its predecessor",
       30,
       {t, t + 1},
       {t, t - 38},
       {"pairsift: ERROR: Image Raw-Right/IMGP0031.PEF (Sat 2018-03-10 14:05:02) is Older than "
        "Image Raw-Right/IMGP0030.PEF (Sat 2018-03-10 14:05:40) by 38 seconds but MUST be NEWER"}},
      {"equal times pass", 1, {t, t, t}, {t, t, t}, {}},
      {"10 20 15 30",
       1,
       {10, 20, 15, 30},
       {10, 20, 30, 40},
       {"pairsift: ERROR: Image Raw-Left/IMGP0003.PEF (Thu 1970-01-01 00:00:15) is Older than "
        "Image Raw-Left/IMGP0002.PEF (Thu 1970-01-01 00:00:20) by 5 seconds but MUST be NEWER"}},
      {"10 50 20 30",
       1,
       {10, 20, 30, 40},
       {10, 50, 20, 30},
       {"pairsift: ERROR: Image Raw-Right/IMGP0003.PEF (Thu 1970-01-01 00:00:20) is Older than "
        "Image Raw-Right/IMGP0002.PEF (Thu 1970-01-01 00:00:50) by 30 seconds but MUST be NEWER"}},
      {"a gap is spanned",
       1,
       {20, absent, absent, 15},
       {10, 20, 30, 40},
       {"pairsift: ERROR: Image Raw-Left/IMGP0004.PEF (Thu 1970-01-01 00:00:15) is Older than "
        "Image Raw-Left/IMGP0001.PEF (Thu 1970-01-01 00:00:20) by 5 seconds but MUST be NEWER"}},
      {"left before right",
       1,
       {t, t - 2},
       {t, t - 3},
       {"pairsift: ERROR: Image Raw-Left/IMGP0002.PEF (Sat 2018-03-10 14:05:38) is Older than "
        "Image Raw-Left/IMGP0001.PEF (Sat 2018-03-10 14:05:40) by 2 seconds but MUST be NEWER",
        "pairsift: ERROR: Image Raw-Right/IMGP0002.PEF (Sat 2018-03-10 14:05:37) is Older than "
        "Image Raw-Right/IMGP0001.PEF (Sat 2018-03-10 14:05:40) by 3 seconds but MUST be NEWER"}},
      // The epoch file is checked and becomes the predecessor, so 5 after it passes.
      {"a file dated at the epoch",
       1,
       {10, 0, 5},
       {10, 20, 30},
       {"pairsift: ERROR: Image Raw-Left/IMGP0002.PEF (Thu 1970-01-01 00:00:00) is Older than "
        "Image Raw-Left/IMGP0001.PEF (Thu 1970-01-01 00:00:10) by 10 seconds but MUST be NEWER"}},
      {"the first file is compared with nothing, however early", 5, {-10, 20}, {10, 20}, {}},
      {"times before 1970 are ordered as any others",
       5,
       {-7200, -3600, -5000},
       {-7190, -3590, -3580},
       {"pairsift: ERROR: Image Raw-Left/IMGP0007.PEF (Wed 1969-12-31 22:36:40) is Older than "
        "Image Raw-Left/IMGP0006.PEF (Wed 1969-12-31 23:00:00) by 1400 seconds but MUST be "
        "NEWER"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new shoot for each case keeps one case's files out of the next.
    shoot s;
    s.silent_exiftool();
    for (std::size_t i = 0; i < c.left.size(); ++i) {
      const auto number = c.first_number + static_cast<std::int32_t>(i);
      if (c.left[i] != absent) {
        s.left(number, c.left[i]);
      }
      if (c.right[i] != absent) {
        s.right(number, c.right[i]);
      }
    }
    // Both ends are included: three files starting at 5 give 5-7.
    const std::string range = std::to_string(c.first_number) + "-" +
                              std::to_string(c.first_number + static_cast<int>(c.left.size()) - 1);
    const run_result result = s.run({"-v", range});
    if (c.errors.empty()) {
      EXPECT_EQ(result.status, 0);
      // Stops the test before lines[0] is read from an empty list; the remaining cases are then
      // skipped as well.
      ASSERT_FALSE(result.lines.empty());
      // Searching backwards from position 0 can match only at the start, so this is a prefix
      // check.
      EXPECT_EQ(result.lines[0].rfind("pairsift: Will examine files from ", 0), 0U)
          << result.lines[0];
      continue;
    }
    std::vector<std::string> expected = c.errors;
    // One closing line counts the errors of both sides together, so the case with one error on
    // each side expects 2.
    expected.push_back("pairsift: Quitting due to " + std::to_string(c.errors.size()) +
                       " serious error(s) found. To ignore errors, specify -i");
    EXPECT_EQ(result.status, 1);
    // The full list is compared, so order matters and the line about examining files must not
    // appear when there are errors.
    EXPECT_EQ(result.lines, expected);
  }
}

TEST(TimeScan, EpochFileLooksAbsentAfterTheScan) {
  shoot s;
  s.silent_exiftool();
  // Both calls are made with time 0, unlike an absent entry in the table above, for which no call
  // is made.
  s.left(1, 0);
  s.right(1, 0);
  const run_result result = s.run({"-v", "-f", "1-1"});
  EXPECT_EQ(result.status, 0);
  // Neither a Matching line nor an exif comparison: both files count as absent.
  const std::vector<std::string> expected = {
      "pairsift: Will examine files from IMGP0001.PEF to IMGP0001.PEF",
      "pairsift: Image Raw-Left/IMGP0001.PEF (Thu 1970-01-01 00:00:00) and Image "
      "Raw-Right/IMGP0001.PEF (Thu 1970-01-01 00:00:00) have Matching Creation Times",
      "pairsift: Expected Delta: 0, Time Threshhold: 10 (left file older than right file by 10 "
      "seconds TO left file newer than right file by 10 seconds)",
      "pairsift: Will NOT alter the contents of Raw-Left and Raw-Right (between IMGP0001.PEF and "
      "IMGP0001.PEF)",
  };
  // Comparing all lines makes an extra one fail the test just as a missing one does.
  EXPECT_EQ(result.lines, expected);
}
