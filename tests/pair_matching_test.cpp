// The match walk, lone images, renumbering, the summary and the debug listing, end to end: each
// test builds a tiny shoot, runs the real binary and looks at its lines and at the folders.
#include "test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

using namespace pairsift_test;

namespace {

// A camera that missed a shot (its next image takes the number), and one whose file of a shot is
// gone, its number left without a file. A time of 0 is a real file dated at the epoch.
const frame missed = std::nullopt;
const frame lost = frame::lost();

// As a number this is 1531562400. The debug lines print raw seconds, so 1531562581 in them is this
// time plus 181, or 10:03:01.
const std::int64_t t0 = utc("2018-07-14 10:00:00");

// The example shoot where the right camera missed its third shot.
void right_missed_third(shoot& s) {
  // A missed shot uses up no number, so the left folder holds 1 to 5 and the right folder 1 to 4.
  // Left 3 is the lone image, left 4 belongs to right 3 and left 5 to right 4.
  write_shoot(s, {{utc("2018-07-14 10:00:00"), utc("2018-07-14 10:00:02")},
                  {utc("2018-07-14 10:01:00"), utc("2018-07-14 10:01:01")},
                  {utc("2018-07-14 10:02:00"), missed},
                  {utc("2018-07-14 10:03:00"), utc("2018-07-14 10:03:01")},
                  {utc("2018-07-14 10:04:00"), utc("2018-07-14 10:04:02")}});
}

// The example shoot where the left camera missed its third shot.
void left_missed_third(shoot& s) {
  // The mirror image: right 3 is lone, and rights 4 and 5 belong to lefts 3 and 4.
  write_shoot(s, {{utc("2018-07-14 10:00:00"), utc("2018-07-14 10:00:02")},
                  {utc("2018-07-14 10:01:00"), utc("2018-07-14 10:01:01")},
                  {missed, utc("2018-07-14 10:02:01")},
                  {utc("2018-07-14 10:03:00"), utc("2018-07-14 10:03:01")},
                  {utc("2018-07-14 10:04:00"), utc("2018-07-14 10:04:02")}});
}

std::string left_name(std::int32_t number) {
  return image_name("Raw-Left", number);
}

std::string right_name(std::int32_t number) {
  return image_name("Raw-Right", number);
}

std::string bare_name(std::int32_t number) {
  // With an empty folder the name begins with the slash that follows the folder, and substr(1)
  // drops it, so the result compares equal to a name from a folder listing.
  return image_name("", number).substr(1);
}

// The time as the matching lines show it, in UTC like the runs.
std::string when(std::int64_t seconds) {
  // Times before the epoch work too: -3 is written as Wed 31-12-1969 23:59:57.
  const std::time_t value = static_cast<std::time_t>(seconds);
  std::tm parts{};
  gmtime_r(&value, &parts);
  char text[64];
  std::strftime(text, sizeof text, "%a %d-%m-%Y %T", &parts);
  return text;
}

// The difference is handed in, not computed from the two times. It is the absolute value after the
// clock offset is applied, so each test states the number it expects and the helper cannot hide a
// wrong sum.
std::string skipping(const std::string& lone, std::int64_t lone_time, const std::string& closest,
                     std::int64_t closest_time, std::int64_t difference) {
  return "pairsift: Skipping " + lone + " (" + when(lone_time) + "), Closest Match is " + closest +
         " (" + when(closest_time) + "), Differ by " + std::to_string(difference) +
         " seconds (adjusted)";
}

// The left image comes first in this line, whichever side is being renumbered. As in skipping, the
// caller supplies the adjusted difference.
std::string matching(const std::string& left, std::int64_t left_time, const std::string& right,
                     std::int64_t right_time, std::int64_t difference) {
  return "pairsift: Matching " + left + " (" + when(left_time) + ") to " + right + " (" +
         when(right_time) + "), Differ by " + std::to_string(difference) + " seconds";
}

// Bare file names with their modification times.
using folder = std::map<std::string, std::int64_t>;

// Keeping the time with each name is what reveals a rename: after left 4 becomes left 3, the name
// IMGP0003.PEF is still there but holds another time.
folder on_disk(const shoot& s, const std::string& name) {
  folder contents;
  for (const std::string& file : s.listing(name)) {
    contents[file] = s.modification_time(name + "/" + file);
  }
  return contents;
}

// Builds the expected folder in the same form as on_disk, so the two can be compared directly and
// a surplus file fails the test just as a missing one does.
folder files(std::initializer_list<std::pair<const std::int32_t, std::int64_t>> entries) {
  folder contents;
  for (const auto& [number, time] : entries) {
    contents[bare_name(number)] = time;
  }
  return contents;
}

// The lines of the walk, the summary and the listing, without the plan and the exif report
// that verbose runs print around them.
std::vector<std::string> matching_lines(const run_result& result) {
  // The part of a line after the program name decides whether it is kept. A new kind of line from
  // the walk, summary or listing has to be added here, or verbose tests will drop it unnoticed.
  static const char* const starts[] = {
      "Matching ", "Skipping ", "Delete ",  "Rename ",   "rename (", "unlink (",
      "DEBUG: ",   "ERROR: ",   "Renamed ", "No files ", "Left: "};
  const std::string prefix = "pairsift: ";
  std::vector<std::string> kept;
  for (const std::string& line : result.lines) {
    // Searching backwards from position 0 can match only at the very start, so this tests for the
    // prefix. It also ensures that the line is long enough for the compare below.
    if (line.rfind(prefix, 0) != 0) {
      continue;
    }
    for (const char* start : starts) {
      if (line.compare(prefix.size(), std::string(start).size(), start) == 0) {
        kept.push_back(line);
        // Stops at the first match so that a line is kept once. The kept lines stay in the order
        // printed, which the tests compare as well.
        break;
      }
    }
  }
  return kept;
}

// Written out in full, not built with skipping, so the date format is checked without help from
// when. Right 2 at 10:01:01 is 59 s from left 3, while right 3 at 10:03:01 is 61 s away, so right
// 2 is named.
const std::string example_skip_left_3 =
    "pairsift: Skipping Raw-Left/IMGP0003.PEF (Sat 14-07-2018 10:02:00), Closest Match is "
    "Raw-Right/IMGP0002.PEF (Sat 14-07-2018 10:01:01), Differ by 59 seconds (adjusted)";
const std::string example_match_1_1 =
    "pairsift: Matching Raw-Left/IMGP0001.PEF (Sat 14-07-2018 10:00:00) to "
    "Raw-Right/IMGP0001.PEF (Sat 14-07-2018 10:00:02), Differ by 2 seconds";
const std::string example_match_2_2 =
    "pairsift: Matching Raw-Left/IMGP0002.PEF (Sat 14-07-2018 10:01:00) to "
    "Raw-Right/IMGP0002.PEF (Sat 14-07-2018 10:01:01), Differ by 1 seconds";
// The first pair whose numbers differ: left 4 has to become 3 to agree with its partner.
const std::string example_match_4_3 =
    "pairsift: Matching Raw-Left/IMGP0004.PEF (Sat 14-07-2018 10:03:00) to "
    "Raw-Right/IMGP0003.PEF (Sat 14-07-2018 10:03:01), Differ by 1 seconds";
const std::string example_match_5_4 =
    "pairsift: Matching Raw-Left/IMGP0005.PEF (Sat 14-07-2018 10:04:00) to "
    "Raw-Right/IMGP0004.PEF (Sat 14-07-2018 10:04:02), Differ by 2 seconds";

} // namespace

// Pairs 1 and 2 already have equal numbers and therefore print nothing without -v. Only the lone
// image and the two pairs after it appear, and without -r both folders must keep their names and
// times.
TEST(MatchWalkExample, ReportsOnlyDifferingPairsAndTouchesNothing) {
  shoot s;
  s.silent_exiftool();
  right_missed_third(s);
  const folder left_before = on_disk(s, "Raw-Left");
  const folder right_before = on_disk(s, "Raw-Right");

  const run_result result = s.run({"1-5"});

  EXPECT_EQ(result.status, 0);
  const std::vector<std::string> expected = {example_skip_left_3, example_match_4_3,
                                             example_match_5_4};
  EXPECT_EQ(result.lines, expected);
  EXPECT_EQ(on_disk(s, "Raw-Left"), left_before);
  EXPECT_EQ(on_disk(s, "Raw-Right"), right_before);
}

// The two silent pairs of the plain run now appear at their places in the walk, ahead of the lone
// image. The lines go through matching_lines because -v prints more than the walk.
TEST(MatchWalkExample, VerbosePrintsEveryPairInPlace) {
  shoot s;
  s.silent_exiftool();
  right_missed_third(s);

  const run_result result = s.run({"-v", "1-5"});

  EXPECT_EQ(result.status, 0);
  const std::vector<std::string> expected = {example_match_1_1, example_match_2_2,
                                             example_skip_left_3, example_match_4_3,
                                             example_match_5_4};
  EXPECT_EQ(matching_lines(result), expected);
}

// The order of the changes matters. Left 3 is deleted first, which frees its name for left 4,
// whose move in turn frees the name for left 5. In any other order a rename would meet an existing
// file.
TEST(MatchWalkExample, RenameDeletesTheLoneLeftAndMovesTheRestDown) {
  shoot s;
  s.silent_exiftool();
  right_missed_third(s);
  const folder right_before = on_disk(s, "Raw-Right");

  const run_result result = s.run({"-r", "1-5"});

  EXPECT_EQ(result.status, 0);
  const std::vector<std::string> expected = {
      example_skip_left_3,
      "pairsift: Delete Raw-Left/IMGP0003.PEF",
      example_match_4_3,
      "pairsift: Rename Raw-Left/IMGP0004.PEF to Raw-Left/IMGP0003.PEF",
      example_match_5_4,
      "pairsift: Rename Raw-Left/IMGP0005.PEF to Raw-Left/IMGP0004.PEF",
      "pairsift: Renamed 2 Left and 0 Right Files. Deleted 1 Left and 0 Right Files.",
  };
  EXPECT_EQ(result.lines, expected);
  // The times travel with the files: number 3 now holds the shot of 10:03:00 and number 4 that of
  // 10:04:00, which are the shots of rights 3 and 4.
  EXPECT_EQ(on_disk(s, "Raw-Left"), files({{1, utc("2018-07-14 10:00:00")},
                                           {2, utc("2018-07-14 10:01:00")},
                                           {3, utc("2018-07-14 10:03:00")},
                                           {4, utc("2018-07-14 10:04:00")}}));
  EXPECT_EQ(on_disk(s, "Raw-Right"), right_before);
}

TEST(MatchWalkExample, DebugListingWithAndWithoutRename) {
  // Without -r, number 3 shows left time 0 although its file remains, and right time 1531562581,
  // which is right 3, paired with left 4. With -r the listing shows the numbers after the moves,
  // so 1 to 4 pair and 5 is empty on both sides.
  const struct {
    std::vector<std::string> arguments;
    std::vector<std::string> expected;
  } cases[] = {
      {{"-d", "1-5"},
       {example_skip_left_3, example_match_4_3, example_match_5_4, "pairsift: Left: 1, Right: 1",
        "pairsift: Left: 2, Right: 2",
        "pairsift: DEBUG: Left: 3, Right: 0, Left Time = 0, Right Time = 1531562581",
        "pairsift: Left: 4, Right: 3", "pairsift: Left: 5, Right: 4"}},
      {{"-d", "-r", "1-5"},
       {example_skip_left_3, "pairsift: Delete Raw-Left/IMGP0003.PEF", example_match_4_3,
        "pairsift: Rename Raw-Left/IMGP0004.PEF to Raw-Left/IMGP0003.PEF", example_match_5_4,
        "pairsift: Rename Raw-Left/IMGP0005.PEF to Raw-Left/IMGP0004.PEF",
        "pairsift: Renamed 2 Left and 0 Right Files. Deleted 1 Left and 0 Right Files.",
        "pairsift: Left: 1, Right: 1", "pairsift: Left: 2, Right: 2", "pairsift: Left: 3, Right: 3",
        "pairsift: Left: 4, Right: 4",
        "pairsift: DEBUG: Left: 5, Right: 0, Left Time = 0, Right Time = 0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments[1]);
    // Each case needs its own folders, because the run with -r changes them.
    shoot s;
    s.silent_exiftool();
    right_missed_third(s);
    const run_result result = s.run(c.arguments);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.lines, c.expected);
  }
}

// Here the right side is renumbered. Right 3 at 10:02:01 is 59 s from left 3 and 61 s from left 2,
// so left 3 is named as closest. Each debug line comes before its rename and shows the time moving
// from the old number to the new one.
TEST(RenumberExample, RightFilesMoveDownWithDebugLines) {
  shoot s;
  s.silent_exiftool();
  left_missed_third(s);
  const folder left_before = on_disk(s, "Raw-Left");

  const run_result result = s.run({"-r", "-d", "1-5"});

  EXPECT_EQ(result.status, 0);
  const std::vector<std::string> expected = {
      "pairsift: Skipping Raw-Right/IMGP0003.PEF (Sat 14-07-2018 10:02:01), Closest Match is "
      "Raw-Left/IMGP0003.PEF (Sat 14-07-2018 10:03:00), Differ by 59 seconds (adjusted)",
      "pairsift: Delete Raw-Right/IMGP0003.PEF",
      "pairsift: Matching Raw-Left/IMGP0003.PEF (Sat 14-07-2018 10:03:00) to "
      "Raw-Right/IMGP0004.PEF (Sat 14-07-2018 10:03:01), Differ by 1 seconds",
      "pairsift: DEBUG: about to rename Raw-Right/IMGP0004.PEF to Raw-Right/IMGP0003.PEF. "
      "Setting times_right [4] = 0. Setting times_right [3] = 1531562581",
      "pairsift: Rename Raw-Right/IMGP0004.PEF to Raw-Right/IMGP0003.PEF",
      "pairsift: Matching Raw-Left/IMGP0004.PEF (Sat 14-07-2018 10:04:00) to "
      "Raw-Right/IMGP0005.PEF (Sat 14-07-2018 10:04:02), Differ by 2 seconds",
      "pairsift: DEBUG: about to rename Raw-Right/IMGP0005.PEF to Raw-Right/IMGP0004.PEF. "
      "Setting times_right [5] = 0. Setting times_right [4] = 1531562642",
      "pairsift: Rename Raw-Right/IMGP0005.PEF to Raw-Right/IMGP0004.PEF",
      "pairsift: Renamed 0 Left and 2 Right Files. Deleted 0 Left and 1 Right Files.",
      "pairsift: Left: 1, Right: 1",
      "pairsift: Left: 2, Right: 2",
      "pairsift: Left: 3, Right: 3",
      "pairsift: Left: 4, Right: 4",
      "pairsift: DEBUG: Left: 5, Right: 0, Left Time = 0, Right Time = 0",
  };
  EXPECT_EQ(result.lines, expected);
  EXPECT_EQ(on_disk(s, "Raw-Left"), left_before);
  // The image of 10:02:01 is gone and the two after it have moved down by one, so the right folder
  // ends with numbers 1 to 4 like the left.
  EXPECT_EQ(on_disk(s, "Raw-Right"), files({{1, utc("2018-07-14 10:00:02")},
                                            {2, utc("2018-07-14 10:01:01")},
                                            {3, utc("2018-07-14 10:03:01")},
                                            {4, utc("2018-07-14 10:04:02")}}));
}

// Both pairs already share a number, so -r has nothing to delete or rename and one line replaces
// the summary of counts. The pairs show up only in the debug listing.
TEST(RunSummary, RenameWithNothingToDoSaysSo) {
  shoot s;
  s.silent_exiftool();
  write_shoot(s, {{t0, t0 + 1}, {t0 + 60, t0 + 61}});
  const run_result result = s.run({"-r", "-d", "1-2"});
  EXPECT_EQ(result.status, 0);
  const std::vector<std::string> expected = {"pairsift: No files renamed or deleted",
                                             "pairsift: Left: 1, Right: 1",
                                             "pairsift: Left: 2, Right: 2"};
  EXPECT_EQ(result.lines, expected);
}

// Exactly 10 s pairs under a threshold of 10 and 11 s does not, with the right clock either ahead
// or behind. A threshold of 0 still pairs equal times.
TEST(MatchTest, ThresholdIsInclusive) {
  const struct {
    const char* threshold;
    std::int64_t right_offset; // right time minus left time
    bool pairs;
  } cases[] = {
      {"10", 10, true},   {"10", -10, true}, {"10", 11, false},
      {"10", -11, false}, {"0", 0, true},    {"0", 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("threshold ") + c.threshold + ", offset " +
                 std::to_string(c.right_offset));
    shoot s;
    s.silent_exiftool();
    write_shoot(s, {{t0, t0 + c.right_offset}});
    const run_result result = s.run({"-t", c.threshold, "-d", "1-1"});
    EXPECT_EQ(result.status, 0);
    // The lines show the distance without its sign, so -11 is expected as 11.
    const std::int64_t difference = c.right_offset < 0 ? -c.right_offset : c.right_offset;
    // A pair with equal numbers prints no walk line, so the -d listing is what proves it. When the
    // images do not pair, each is lone and names the other as its closest match, since that search
    // is not bound by the threshold.
    const std::vector<std::string> expected =
        c.pairs ? std::vector<std::string>{"pairsift: Left: 1, Right: 1"}
                : std::vector<std::string>{
                      skipping(left_name(1), t0, right_name(1), t0 + c.right_offset, difference),
                      skipping(right_name(1), t0 + c.right_offset, left_name(1), t0, difference),
                      "pairsift: DEBUG: Left: 1, Right: 0, Left Time = 0, Right Time = 0"};
    EXPECT_EQ(result.lines, expected);
  }
}

TEST(MatchTest, SearchTakesTheLowestRightAboveTheLastPair) {
  {
    SCOPED_TRACE("two rights in the window: the lower is taken, not the closer");
    shoot s;
    s.silent_exiftool();
    // Left 2 at 60 s has right 2 at 52 s and right 3 at 59 s to choose from. It takes right 2, 8 s
    // away, because that is the first within the tolerance, and right 3 is left lone although it
    // is only 1 s away.
    write_shoot(s, {{t0, t0 - 5}, {missed, t0 + 52}, {t0 + 60, t0 + 59}});
    const run_result result = s.run({"-d", "1-3"});
    EXPECT_EQ(result.status, 0);
    const std::vector<std::string> expected = {
        skipping(right_name(3), t0 + 59, left_name(2), t0 + 60, 1),
        "pairsift: Left: 1, Right: 1",
        "pairsift: Left: 2, Right: 2",
        "pairsift: DEBUG: Left: 3, Right: 0, Left Time = 0, Right Time = 0",
    };
    EXPECT_EQ(result.lines, expected);
  }
  {
    SCOPED_TRACE("a right already paired is never offered again");
    shoot s;
    s.silent_exiftool();
    // Left 2 is 2 s from right 1, near enough to pair, but right 1 already belongs to left 1. It
    // may still be named as the closest match, because that search also looks at images already
    // paired.
    write_shoot(s, {{t0, t0 + 1}, {t0 + 3, missed}, {missed, t0 + 50}});
    const run_result result = s.run({"-d", "1-2"});
    EXPECT_EQ(result.status, 0);
    const std::vector<std::string> expected = {
        skipping(left_name(2), t0 + 3, right_name(1), t0 + 1, 2),
        skipping(right_name(2), t0 + 50, left_name(2), t0 + 3, 47),
        "pairsift: Left: 1, Right: 1",
        "pairsift: DEBUG: Left: 2, Right: 0, Left Time = 0, Right Time = 0",
    };
    EXPECT_EQ(result.lines, expected);
  }
}

// With -n an image pairs with the one of the same number or with none. A lost file keeps its
// number free, unlike a missed shot, so the later images stay aligned.
TEST(MatchByNumber, AMissingImageLeavesItsPartnerLone) {
  {
    SCOPED_TRACE("right 2 missing");
    shoot s;
    s.silent_exiftool();
    // Times far apart: matching by number consults none of them.
    write_shoot(s, {{t0, t0 + 500}, {t0 + 60, lost}, {t0 + 120, t0 + 620}});
    const run_result result = s.run({"-n", "-v", "-r", "-d", "1-3"});
    EXPECT_EQ(result.status, 0);
    // A right image that was never there pairs with nothing: left 2 is lone, and with -r it
    // goes, so that both folders end with the same numbers.
    const std::vector<std::string> expected = {
        matching(left_name(1), t0, right_name(1), t0 + 500, 500),
        skipping(left_name(2), t0 + 60, right_name(1), t0 + 500, 440),
        "pairsift: Delete Raw-Left/IMGP0002.PEF",
        matching(left_name(3), t0 + 120, right_name(3), t0 + 620, 500),
        "pairsift: Renamed 0 Left and 0 Right Files. Deleted 1 Left and 0 Right Files.",
        "pairsift: Left: 1, Right: 1",
        "pairsift: DEBUG: Left: 2, Right: 0, Left Time = 0, Right Time = 0",
        "pairsift: Left: 3, Right: 3",
    };
    EXPECT_EQ(matching_lines(result), expected);
    // Number 2 stays empty and left 3 is not moved down, since its partner is number 3 as well.
    EXPECT_EQ(on_disk(s, "Raw-Left"), files({{1, t0}, {3, t0 + 120}}));
  }
  {
    SCOPED_TRACE("left 2 missing");
    shoot s;
    s.silent_exiftool();
    // The mirror case: a right image without a left is deleted, and right 3 keeps its number.
    write_shoot(s, {{t0, t0 + 1}, {lost, t0 + 60}, {t0 + 120, t0 + 121}});
    const run_result result = s.run({"-n", "-r", "1-3"});
    EXPECT_EQ(result.status, 0);
    // Lefts 1 and 3 lie equally far from right 2: the lower number is named.
    const std::vector<std::string> expected = {
        skipping(right_name(2), t0 + 60, left_name(1), t0, 60),
        "pairsift: Delete Raw-Right/IMGP0002.PEF",
        "pairsift: Renamed 0 Left and 0 Right Files. Deleted 0 Left and 1 Right Files.",
    };
    EXPECT_EQ(result.lines, expected);
    EXPECT_EQ(on_disk(s, "Raw-Right"), files({{1, t0 + 1}, {3, t0 + 121}}));
  }
}

// Only an image less than 86400 s away can be named as closest. With none in reach the line shows
// image number 0, the epoch as its time and a difference of 86400. The cases stand on both sides
// of this bound.
TEST(ClosestMatch, OneDayBoundAndNoCandidate) {
  const std::string no_right = "Raw-Right/IMGP0000.PEF (Thu 01-01-1970 00:00:00)";
  const std::string no_left = "Raw-Left/IMGP0000.PEF (Thu 01-01-1970 00:00:00)";
  const std::string one_day = "Differ by 86400 seconds (adjusted)";
  // If the difference were cut to 32 bits, the two images would seem to be taken at the same
  // moment and would pair.
  const std::int64_t far = std::int64_t{1} << 32; // 0 if cut to 32 bits
  const struct {
    const char* name;
    frame right;
    std::vector<std::string> expected;
  } cases[] = {
      {"86399 after",
       t0 + 86399,
       {skipping(left_name(1), t0, right_name(1), t0 + 86399, 86399),
        skipping(right_name(1), t0 + 86399, left_name(1), t0, 86399)}},
      {"86399 before",
       t0 - 86399,
       {skipping(left_name(1), t0, right_name(1), t0 - 86399, 86399),
        skipping(right_name(1), t0 - 86399, left_name(1), t0, 86399)}},
      {"86400 after",
       t0 + 86400,
       {"pairsift: Skipping Raw-Left/IMGP0001.PEF (Sat 14-07-2018 10:00:00), Closest Match is " +
            no_right + ", " + one_day,
        "pairsift: Skipping Raw-Right/IMGP0001.PEF (Sun 15-07-2018 10:00:00), Closest Match is " +
            no_left + ", " + one_day}},
      {"2^32 after",
       t0 + far,
       {"pairsift: Skipping Raw-Left/IMGP0001.PEF (Sat 14-07-2018 10:00:00), Closest Match is " +
            no_right + ", " + one_day,
        "pairsift: Skipping Raw-Right/IMGP0001.PEF (" + when(t0 + far) + "), Closest Match is " +
            no_left + ", " + one_day}},
      {"no right image",
       missed,
       {"pairsift: Skipping Raw-Left/IMGP0001.PEF (Sat 14-07-2018 10:00:00), Closest Match is " +
        no_right + ", " + one_day}},
  };
  // Each case runs twice on fresh folders, first as a report and then with -r. The Skipping lines
  // must be the same in both runs.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      shoot s;
      s.silent_exiftool();
      write_shoot(s, {{t0, c.right}});
      const run_result result = s.run({"1-1"});
      EXPECT_EQ(result.status, 0);
      EXPECT_EQ(result.lines, c.expected);
      // Without -r a lone image is reported but stays on disk.
      EXPECT_TRUE(s.exists(left_name(1)));
    }
    {
      SCOPED_TRACE("with -r");
      shoot s;
      s.silent_exiftool();
      write_shoot(s, {{t0, c.right}});
      const run_result result = s.run({"-r", "1-1"});
      EXPECT_EQ(result.status, 0);
      // The lone images are deleted even without a counterpart within a day.
      std::vector<std::string> expected = {c.expected[0], "pairsift: Delete " + left_name(1)};
      std::string summary = "pairsift: Renamed 0 Left and 0 Right Files. Deleted 1 Left and 0 "
                            "Right Files.";
      // A second expected line exists only where the case has a right image. That image is lone as
      // well, so its deletion and a count of 1 for the right side are expected along with it.
      if (c.expected.size() > 1) {
        expected.push_back(c.expected[1]);
        expected.push_back("pairsift: Delete " + right_name(1));
        summary = "pairsift: Renamed 0 Left and 0 Right Files. Deleted 1 Left and 1 Right Files.";
      }
      expected.push_back(summary);
      EXPECT_EQ(result.lines, expected);
      // The left folder ends empty: having no counterpart on the other side does not spare the
      // last image in a folder.
      EXPECT_TRUE(s.listing("Raw-Left").empty());
      EXPECT_FALSE(s.exists(right_name(1)));
    }
  }
}

// A time before 1970 is a time like any other: only images that were found are ordered, paired
// and named as closest, so a missing file (which reads as the epoch) is never one of them.
TEST(ClosestMatch, ImagesBefore1970PairAndOrderAsAnyOthers) {
  // A negative number of seconds. A test for "greater than 0" as a sign that a file exists would
  // take every image of this shoot for missing.
  const std::int64_t t65 = utc("1965-05-01 12:00:00");
  // In the first case 1=1 sets the offset to 2 s, so left 3 lies 60 s from both right 2 and right
  // 3, and the lower number is named. In the second, a missing right 1 read as time 0 would lie 3
  // s from left 1 and could pair; instead left 1 is lone, 604 s from right 2.
  const struct {
    const char* name;
    shot_model shots;
    std::vector<std::string> arguments;
    std::vector<std::string> expected;
    folder left_after;
    folder right_after;
  } cases[] = {
      {"a shoot in 1965, the right camera missed the third shot",
       {{t65, t65 + 2}, {t65 + 60, t65 + 62}, {t65 + 120, missed}, {t65 + 180, t65 + 182}},
       {"-r", "1-4", "1=1"},
       {skipping(left_name(3), t65 + 120, right_name(2), t65 + 62, 60),
        "pairsift: Delete " + left_name(3),
        matching(left_name(4), t65 + 180, right_name(3), t65 + 182, 0),
        "pairsift: Rename " + left_name(4) + " to " + left_name(3),
        "pairsift: Renamed 1 Left and 0 Right Files. Deleted 1 Left and 0 Right Files."},
       files({{1, t65}, {2, t65 + 60}, {3, t65 + 180}}),
       files({{1, t65 + 2}, {2, t65 + 62}, {3, t65 + 182}})},
      {"a shot seconds before the epoch beside a missing right file",
       {{-3, lost}, {600, 601}},
       {"-r", "1-2"},
       {skipping(left_name(1), -3, right_name(2), 601, 604), "pairsift: Delete " + left_name(1),
        "pairsift: Renamed 0 Left and 0 Right Files. Deleted 1 Left and 0 Right Files."},
       files({{2, 600}}),
       files({{2, 601}})},
  };
  // The folders are compared after each run, because the lines alone would not show that the right
  // files were moved or deleted.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    shoot s;
    s.silent_exiftool();
    write_shoot(s, c.shots);
    const run_result result = s.run(c.arguments);
    EXPECT_EQ(result.status, 0) << result.standard_error;
    EXPECT_EQ(result.lines, c.expected);
    EXPECT_EQ(on_disk(s, "Raw-Left"), c.left_after);
    EXPECT_EQ(on_disk(s, "Raw-Right"), c.right_after);
  }
}

// Every distance here is exactly 30 s, beyond the default tolerance, so no pair forms and each
// image looks for its closest match. Between equal distances the lower number must win on both
// sides. With no pair to part them, the lone lefts are listed before the lone rights.
TEST(ClosestMatch, TiesGoToTheLowerNumber) {
  const struct {
    const char* name;
    shot_model shots;
    std::vector<std::string> expected;
  } cases[] = {
      {"lone left between rights 1 and 3",
       {{lost, t0 + 30}, {t0 + 60, lost}, {missed, t0 + 90}},
       {skipping(left_name(2), t0 + 60, right_name(1), t0 + 30, 30),
        skipping(right_name(1), t0 + 30, left_name(2), t0 + 60, 30),
        skipping(right_name(3), t0 + 90, left_name(2), t0 + 60, 30)}},
      {"lone right between lefts 1 and 3",
       {{t0, lost}, {lost, t0 + 30}, {t0 + 60, missed}},
       {skipping(left_name(1), t0, right_name(2), t0 + 30, 30),
        skipping(left_name(3), t0 + 60, right_name(2), t0 + 30, 30),
        skipping(right_name(2), t0 + 30, left_name(1), t0, 30)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    shoot s;
    s.silent_exiftool();
    // The lost entries hold a number open, which places the lone image's number between those of
    // its two neighbours.
    write_shoot(s, c.shots);
    const run_result result = s.run({"1-3"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.lines, c.expected);
  }
}

TEST(Renumbering, SeveralSkippedRightsBeforeOnePair) {
  shoot s;
  s.silent_exiftool();
  // The left camera has only two images, at 0 and 300 s. Right 2 at 100 s is nearer to left 1,
  // right 3 at 200 s is nearer to left 2, and each is 100 s from the one named.
  write_shoot(s, {{t0, t0 + 1}, {missed, t0 + 100}, {missed, t0 + 200}, {t0 + 300, t0 + 301}});

  const run_result result = s.run({"-r", "-d", "1-4"});

  EXPECT_EQ(result.status, 0);
  // Both deletions come before the pair that causes the move. Right 4 then goes straight to number
  // 2, two places down, and its time moves from entry 4 to entry 2 in one step, with no stop at
  // number 3.
  const std::vector<std::string> expected = {
      skipping(right_name(2), t0 + 100, left_name(1), t0, 100),
      "pairsift: Delete Raw-Right/IMGP0002.PEF",
      skipping(right_name(3), t0 + 200, left_name(2), t0 + 300, 100),
      "pairsift: Delete Raw-Right/IMGP0003.PEF",
      matching(left_name(2), t0 + 300, right_name(4), t0 + 301, 1),
      "pairsift: DEBUG: about to rename Raw-Right/IMGP0004.PEF to Raw-Right/IMGP0002.PEF. "
      "Setting times_right [4] = 0. Setting times_right [2] = " +
          std::to_string(t0 + 301),
      "pairsift: Rename Raw-Right/IMGP0004.PEF to Raw-Right/IMGP0002.PEF",
      "pairsift: Renamed 0 Left and 1 Right Files. Deleted 0 Left and 2 Right Files.",
      "pairsift: Left: 1, Right: 1",
      "pairsift: Left: 2, Right: 2",
      "pairsift: DEBUG: Left: 3, Right: 0, Left Time = 0, Right Time = 0",
      "pairsift: DEBUG: Left: 4, Right: 0, Left Time = 0, Right Time = 0",
  };
  EXPECT_EQ(result.lines, expected);
  EXPECT_EQ(on_disk(s, "Raw-Left"), files({{1, t0}, {2, t0 + 300}}));
  // Numbers 3 and 4 are now unused on both sides, which is why the listing shows them with both
  // times 0.
  EXPECT_EQ(on_disk(s, "Raw-Right"), files({{1, t0 + 1}, {2, t0 + 301}}));
}

TEST(Renumbering, SeveralLeftsMoveDownInARow) {
  // Seven shots a minute apart; the right camera missed shots 2 and 4.
  shoot s;
  s.silent_exiftool();
  // The right images are numbered 1 to 5 without a gap, so the left numbers run ahead by one after
  // shot 2 and by two after shot 4.
  write_shoot(s, {{t0, t0 + 1},
                  {t0 + 60, missed},
                  {t0 + 120, t0 + 121},
                  {t0 + 180, missed},
                  {t0 + 240, t0 + 241},
                  {t0 + 300, t0 + 301},
                  {t0 + 360, t0 + 361}});
  const folder right_before = on_disk(s, "Raw-Right");

  const run_result result = s.run({"-r", "1-7"});

  EXPECT_EQ(result.status, 0);
  // The distance moved grows with each lone image: left 3 goes down by one, lefts 5 to 7 by two.
  // Every target is free in time: name 3 was given up by the move to 2, name 4 by the deletion,
  // and name 5 by the move to 3.
  const std::vector<std::string> expected = {
      skipping(left_name(2), t0 + 60, right_name(1), t0 + 1, 59),
      "pairsift: Delete Raw-Left/IMGP0002.PEF",
      matching(left_name(3), t0 + 120, right_name(2), t0 + 121, 1),
      "pairsift: Rename Raw-Left/IMGP0003.PEF to Raw-Left/IMGP0002.PEF",
      skipping(left_name(4), t0 + 180, right_name(2), t0 + 121, 59),
      "pairsift: Delete Raw-Left/IMGP0004.PEF",
      matching(left_name(5), t0 + 240, right_name(3), t0 + 241, 1),
      "pairsift: Rename Raw-Left/IMGP0005.PEF to Raw-Left/IMGP0003.PEF",
      matching(left_name(6), t0 + 300, right_name(4), t0 + 301, 1),
      "pairsift: Rename Raw-Left/IMGP0006.PEF to Raw-Left/IMGP0004.PEF",
      matching(left_name(7), t0 + 360, right_name(5), t0 + 361, 1),
      "pairsift: Rename Raw-Left/IMGP0007.PEF to Raw-Left/IMGP0005.PEF",
      "pairsift: Renamed 4 Left and 0 Right Files. Deleted 2 Left and 0 Right Files.",
  };
  EXPECT_EQ(result.lines, expected);
  // Only the shots at 60 s and 180 s are gone. The five that remain line up with the untouched
  // right images, each 1 s apart.
  EXPECT_EQ(on_disk(s, "Raw-Left"),
            files({{1, t0}, {2, t0 + 120}, {3, t0 + 240}, {4, t0 + 300}, {5, t0 + 360}}));
  EXPECT_EQ(on_disk(s, "Raw-Right"), right_before);
}

TEST(FailedOperations, EpochFileAtTheRenameTargetSurvives) {
  // Left 1 is dated exactly at the epoch, so it would count as absent, but it is still a file:
  // the rename that would replace it is never tried.
  shoot s;
  s.silent_exiftool();
  // Left 2 pairs with right 1 and would have to become number 1, the name of the file dated at the
  // epoch. Carrying that out would replace a real image.
  write_shoot(s, {{0, missed}, {t0, t0 + 1}});

  const run_result result = s.run({"-r", "1-2"});

  // The refusal comes before any walk line and is the only output. It ends the run with status 1,
  // and both folders must be just as they were.
  EXPECT_EQ(result.status, 1);
  const std::vector<std::string> expected = {
      "pairsift: Nothing changed: Raw-Left/IMGP0001.PEF is dated at the epoch (time 0), which "
      "cannot be told from a missing file; set its time or leave it out of the range",
  };
  EXPECT_EQ(result.lines, expected);
  EXPECT_EQ(on_disk(s, "Raw-Left"), files({{1, 0}, {2, t0}}));
  EXPECT_EQ(on_disk(s, "Raw-Right"), files({{1, t0 + 1}}));
}

TEST(FailedOperations, LoneFolderCannotBeDeleted) {
  // Right 2 is a folder: the scan reads its time, the delete fails and the run stops there.
  shoot s;
  s.silent_exiftool();
  write_shoot(s, {{t0, t0 + 1}});
  const std::filesystem::path folder_path = s.root() / right_name(2);
  // Creating the folder gives it the current time, so a time has to be set afterwards. At 60 s
  // after left 1 it is beyond the tolerance and counts as a lone right image to be deleted.
  std::filesystem::create_directory(folder_path);
  const struct timespec times[2] = {{static_cast<time_t>(t0 + 60), 0},
                                    {static_cast<time_t>(t0 + 60), 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, folder_path.c_str(), times, 0), 0);

  const run_result result = s.run({"-r", "1-2"});

  // The Delete line is printed before the attempt, so it appears even though unlink refuses a
  // folder. No summary follows, because the run ends at the first failed change.
  EXPECT_EQ(result.status, 1);
  const std::vector<std::string> expected = {
      skipping(right_name(2), t0 + 60, left_name(1), t0, 60),
      "pairsift: Delete Raw-Right/IMGP0002.PEF",
      "pairsift: unlink (Raw-Right/IMGP0002.PEF) failed <Is a directory>",
      "pairsift: Stopped after a failed change; fix its cause, then give -r again to finish",
  };
  EXPECT_EQ(result.lines, expected);
  EXPECT_TRUE(std::filesystem::is_directory(folder_path));
  // A run that stopped in mid-plan leaves its journal in the left folder beside the image, and the
  // last line asks for -r again to finish.
  EXPECT_EQ(s.listing("Raw-Left"), (std::vector<std::string>{".pairsift-journal", "IMGP0001.PEF"}));
}

TEST(RealShoot, EachCameraMissedOneShot) {
  // Twelve shots; the right clock runs 37 seconds behind with a little jitter. The right camera
  // missed shot 3, the left camera shot 7. Both cameras number from 101.
  const std::int64_t base = utc("2019-05-04 14:00:00");
  // Seconds from the first shot. The shortest gap is 25 s and the jitter below is at most 2 s, so
  // with the right offset no image can be taken for its neighbour.
  const std::int64_t shot[] = {0, 25, 61, 90, 142, 170, 233, 260, 301, 355, 380, 444};
  const std::int64_t jitter[] = {0, 1, -2, 2, 0, -1, 1, 2, -2, 0, 1, -1};
  // Shots are counted from 1 here, as in the comments, while the arrays start at 0.
  const auto left_time = [&](int k) { return base + shot[k - 1]; };
  const auto right_time = [&](int k) { return base + shot[k - 1] - 37 + jitter[k - 1]; };
  const auto fresh_shoot = [&](shoot& s) {
    s.silent_exiftool();
    std::int32_t left_number = 101;
    std::int32_t right_number = 101;
    for (int k = 1; k <= 12; ++k) {
      // The numbers advance only for images taken. Left numbers equal 100 + k up to shot 6 and 99
      // + k from shot 8; right numbers change over after shot 2. From shot 8 on, both sides
      // therefore have equal numbers again.
      if (k != 7) {
        s.left(left_number++, left_time(k));
      }
      if (k != 3) {
        s.right(right_number++, right_time(k));
      }
    }
  };
  // Left 103 is shot 3 and right 106 is shot 7: the two lone images.
  const std::vector<std::string> lone_lines = {
      skipping(left_name(103), left_time(3), right_name(103), right_time(4), 31),
      skipping(right_name(106), right_time(7), left_name(107), left_time(8), 26),
  };

  {
    SCOPED_TRACE("report only");
    shoot s;
    fresh_shoot(s);
    const folder left_before = on_disk(s, "Raw-Left");
    const folder right_before = on_disk(s, "Raw-Right");
    const run_result result = s.run({"-f", "101-111"});
    EXPECT_EQ(result.status, 0);
    // Only the stretch between the two missed shots has pairs with differing numbers, so three
    // pairs are listed. The differences are just the jitter: 2, 0 and 1. Pairs from number 107 on
    // agree again and stay silent.
    const std::vector<std::string> expected = {
        lone_lines[0],
        matching(left_name(104), left_time(4), right_name(103), right_time(4), 2),
        matching(left_name(105), left_time(5), right_name(104), right_time(5), 0),
        matching(left_name(106), left_time(6), right_name(105), right_time(6), 1),
        lone_lines[1],
    };
    EXPECT_EQ(result.lines, expected);
    EXPECT_EQ(on_disk(s, "Raw-Left"), left_before);
    EXPECT_EQ(on_disk(s, "Raw-Right"), right_before);
  }
  {
    SCOPED_TRACE("with -r, then once more");
    shoot s;
    fresh_shoot(s);
    const folder left_before = on_disk(s, "Raw-Left");
    const folder right_before = on_disk(s, "Raw-Right");
    const run_result result = s.run({"-r", "-f", "101-111"});
    EXPECT_EQ(result.status, 0);
    // Reading the last element of an empty vector is undefined, so the test must stop here if the
    // run printed nothing.
    ASSERT_FALSE(result.lines.empty());
    EXPECT_EQ(result.lines.back(),
              "pairsift: Renamed 3 Left and 0 Right Files. Deleted 1 Left and 1 Right Files.");

    const folder left_after = on_disk(s, "Raw-Left");
    const folder right_after = on_disk(s, "Raw-Right");
    // Both folders hold the same numbers, and each number is one shot on both sides.
    std::vector<std::string> left_names;
    std::vector<std::string> right_names;
    for (const auto& [name, time] : left_after) {
      left_names.push_back(name);
      // Ends the test if the name is absent on the right, before at() would throw on it.
      ASSERT_TRUE(right_after.count(name)) << name;
      // Takes out the 37 s of clock error and leaves the jitter. The bound of 10 s is well below
      // the 25 s between neighbouring shots, so it can hold only if both files show the same shot.
      const std::int64_t off = time - right_after.at(name) - 37;
      EXPECT_LE(off < 0 ? -off : off, 10) << name;
    }
    for (const auto& entry : right_after) {
      right_names.push_back(entry.first);
    }
    EXPECT_EQ(left_names, right_names);
    // Number 106 is missing on both sides: left 106 moved down to 105 and right 106 was deleted.
    // The images from 107 on needed no move, so the gap stays.
    const std::vector<std::string> expected_names = {
        bare_name(101), bare_name(102), bare_name(103), bare_name(104), bare_name(105),
        bare_name(107), bare_name(108), bare_name(109), bare_name(110), bare_name(111)};
    EXPECT_EQ(left_names, expected_names);

    // Only the two lone files are gone: every other time is still on disk, once.
    const auto times_of = [](const folder& f) {
      // A multiset ignores the names but keeps repeated times, so a file that was overwritten or
      // doubled by a rename would change the result.
      std::multiset<std::int64_t> times;
      for (const auto& entry : f) {
        times.insert(entry.second);
      }
      return times;
    };
    std::multiset<std::int64_t> left_expected = times_of(left_before);
    // Erasing by iterator removes one entry. Erasing by value would remove every file with that
    // time and could hide a second loss.
    left_expected.erase(left_expected.find(left_time(3)));
    std::multiset<std::int64_t> right_expected = times_of(right_before);
    right_expected.erase(right_expected.find(right_time(7)));
    EXPECT_EQ(times_of(left_after), left_expected);
    EXPECT_EQ(times_of(right_after), right_expected);
    // The summary's counts: one deletion per side, three left names changed.
    EXPECT_EQ(left_before.size() - left_after.size(), 1u);
    EXPECT_EQ(right_before.size() - right_after.size(), 1u);
    int renamed_left = 0;
    for (const auto& [name, time] : left_after) {
      // A name counts as renamed if it is new or now holds another time. These are 103, 104 and
      // 105; the vacated 106 is not in the new folder and so is not counted. The lookup with at()
      // is reached only when the name existed before.
      renamed_left += left_before.count(name) == 0 || left_before.at(name) != time ? 1 : 0;
    }
    EXPECT_EQ(renamed_left, 3);

    // A second run over the same range must find nothing to do: each remaining pair has equal
    // numbers, and 106, absent on both sides, is no lone image.
    const run_result again = s.run({"-r", "-f", "101-111"});
    EXPECT_EQ(again.status, 0);
    const std::vector<std::string> nothing_left = {"pairsift: No files renamed or deleted"};
    EXPECT_EQ(again.lines, nothing_left);
  }
}
