// The pair list of -c: the walk's pairs and lone images as CSV on standard output.
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace pairsift_test;

// Ten columns. The tests that compare the whole output start from this line, and csv_rows pads its
// rows to the same count, so a changed column has to be followed in both places.
const std::string header =
    "status,left_number,left_path,left_time,right_number,right_path,right_time,difference,"
    "left_path_after,right_path_after\n";

// The right camera missed shot 2 and runs a second behind.
void missed_second_shot(shoot& s) {
  // The left times are 22:14:20, 22:15:20 and 22:16:20.
  s.silent_exiftool();
  const std::int64_t first = utc("2023-11-14 22:14:20");
  for (std::int32_t number = 1; number <= 3; ++number) {
    s.left(number, first + 60 * (number - 1));
  }
  // Right number 2 gets no file at all, so shot 3 keeps number 3 on both sides. Its right time is
  // 120 s for the shot plus the 1 s of clock error.
  s.right(1, first + 1);
  s.right(3, first + 121);
}

// The same shoot is run without and with -c, and standard error must be identical, so the list may
// add to the output but not alter the report. The lone image's row leaves the right fields and the
// difference empty, yet still names the left file's path after the run.
TEST(PairList, WritesOneRowPerPairAndLoneImageAndLeavesTheReportAlone) {
  shoot s;
  missed_second_shot(s);
  const run_result plain = s.run({"1-3"});
  const run_result listed = s.run({"-c", "1-3"});
  EXPECT_EQ(listed.status, 0);
  EXPECT_EQ(listed.standard_output,
            header +
                "pair,1,Raw-Left/IMGP0001.PEF,2023-11-14T22:14:20+00:00,1,Raw-Right/IMGP0001.PEF,"
                "2023-11-14T22:14:21+00:00,1,Raw-Left/IMGP0001.PEF,Raw-Right/IMGP0001.PEF\n"
                "lone-left,2,Raw-Left/IMGP0002.PEF,2023-11-14T22:15:20+00:00,,,,,Raw-Left/"
                "IMGP0002.PEF,\n"
                "pair,3,Raw-Left/IMGP0003.PEF,2023-11-14T22:16:20+00:00,3,Raw-Right/IMGP0003.PEF,"
                "2023-11-14T22:16:21+00:00,1,Raw-Left/IMGP0003.PEF,Raw-Right/IMGP0003.PEF\n");
  EXPECT_EQ(listed.standard_error, plain.standard_error);
  EXPECT_EQ(plain.standard_output, "");
}

// The instants are those of the test above; only their written form changes with TZ. The argument
// 1=1 takes pair 1's own difference of 1 s as the clock offset, so both pairs show 0 instead of 1.
TEST(PairList, LocalTimesCarryTheZonesOffsetAndTheDifferenceIsAdjusted) {
  shoot s;
  missed_second_shot(s);
  run_options east;
  // In a POSIX TZ string the number is what must be added to local time to reach UTC, so -2 means
  // two hours east: 22:14:20 UTC is written 00:14:20+02:00 on the next day.
  east.environment = {"TZ=XYZ-2"};
  const run_result listed = s.run({"-c", "1-3", "1=1"}, east);
  EXPECT_EQ(listed.status, 0);
  EXPECT_EQ(listed.standard_output,
            header +
                "pair,1,Raw-Left/IMGP0001.PEF,2023-11-15T00:14:20+02:00,1,Raw-Right/IMGP0001.PEF,"
                "2023-11-15T00:14:21+02:00,0,Raw-Left/IMGP0001.PEF,Raw-Right/IMGP0001.PEF\n"
                "lone-left,2,Raw-Left/IMGP0002.PEF,2023-11-15T00:15:20+02:00,,,,,Raw-Left/"
                "IMGP0002.PEF,\n"
                "pair,3,Raw-Left/IMGP0003.PEF,2023-11-15T00:16:20+02:00,3,Raw-Right/IMGP0003.PEF,"
                "2023-11-15T00:16:21+02:00,0,Raw-Left/IMGP0003.PEF,Raw-Right/IMGP0003.PEF\n");
  run_options west;
  // West of UTC, with a half hour: 22:14:20 less 3:30 is 18:44:20, and the offset needs both its
  // minus sign and its minutes. Without 1=1 the difference is 1 again.
  west.environment = {"TZ=XYZ+3:30"};
  const run_result behind = s.run({"-c", "1-1"}, west);
  EXPECT_EQ(behind.standard_output, header +
                                        "pair,1,Raw-Left/IMGP0001.PEF,2023-11-14T18:44:20-03:30,1,"
                                        "Raw-Right/IMGP0001.PEF,2023-11-14T18:44:21-03:30,1,"
                                        "Raw-Left/IMGP0001.PEF,Raw-Right/IMGP0001.PEF\n");
}

// A field with a special character is wrapped in quotes and its inner quotes are doubled, while a
// line break stays as it is inside the quotes. Fields without such characters stay bare, as the
// numbers and times here show.
TEST(PairList, QuotesFieldsHoldingACommaAQuoteOrALineBreak) {
  shoot s;
  s.silent_exiftool();
  const std::int64_t first = utc("2023-11-14 22:14:20");
  s.image("Left, \"A\"/IMGP0001.PEF", first);
  s.image("Right\nB/IMGP0001.PEF", first);
  // A second right image a minute later has no partner, so the quoting is checked in a lone-right
  // row as well as in a pair.
  s.image("Right\nB/IMGP0002.PEF", first + 60);
  const run_result listed = s.run({"-c", "-lf", "Left, \"A\"", "-rf", "Right\nB", "1-2"});
  EXPECT_EQ(listed.status, 0);
  EXPECT_EQ(listed.standard_output,
            header + "pair,1,\"Left, \"\"A\"\"/IMGP0001.PEF\",2023-11-14T22:14:20+00:00,1,"
                     "\"Right\nB/IMGP0001.PEF\",2023-11-14T22:14:20+00:00,0,"
                     "\"Left, \"\"A\"\"/IMGP0001.PEF\",\"Right\nB/IMGP0001.PEF\"\n"
                     "lone-right,,,,2,\"Right\nB/IMGP0002.PEF\",2023-11-14T22:15:20+00:00,,,"
                     "\"Right\nB/IMGP0002.PEF\"\n");
}

// The left camera missed shot 2: its shot 3 is left number 2, the right camera's number 3.
TEST(PairList, UnderRenameTheRowsShowTheShootAsItWasAndWhereEachFileIsAfterTheRun) {
  // Right 2 is lone and is deleted, so both of its after fields are empty. Right 3 pairs with left
  // 2 and moves down: its row keeps number 3 and the old path, and only the last column names
  // IMGP0002.PEF.
  shoot s;
  s.silent_exiftool();
  const std::int64_t first = utc("2023-11-14 22:14:20");
  s.left(1, first);
  s.left(2, first + 120);
  for (std::int32_t number = 1; number <= 3; ++number) {
    s.right(number, first + 60 * (number - 1));
  }
  const run_result listed = s.run({"-c", "-r", "1-3", "1=1"});
  EXPECT_EQ(listed.status, 0) << listed.standard_error;
  EXPECT_EQ(listed.standard_output,
            header +
                "pair,1,Raw-Left/IMGP0001.PEF,2023-11-14T22:14:20+00:00,1,Raw-Right/IMGP0001.PEF,"
                "2023-11-14T22:14:20+00:00,0,Raw-Left/IMGP0001.PEF,Raw-Right/IMGP0001.PEF\n"
                "lone-right,,,,2,Raw-Right/IMGP0002.PEF,2023-11-14T22:15:20+00:00,,,\n"
                "pair,2,Raw-Left/IMGP0002.PEF,2023-11-14T22:16:20+00:00,3,Raw-Right/IMGP0003.PEF,"
                "2023-11-14T22:16:20+00:00,0,Raw-Left/IMGP0002.PEF,Raw-Right/IMGP0002.PEF\n");
  // This name existed before the run too; the file that now bears it is the former right 3. The
  // proof that a rename took place is that IMGP0003.PEF is gone.
  EXPECT_TRUE(s.exists("Raw-Right/IMGP0002.PEF"));
  EXPECT_FALSE(s.exists("Raw-Right/IMGP0003.PEF"));
}

// Capture times from a stand-in exiftool: the right camera 0.37 s behind, shot 2 missed.
TEST(PairList, CaptureTimesCarryHundredthsAndSoDoesTheDifference) {
  shoot s;
  // The empty for loop leaves the script's last argument in last, and the case picks the answer by
  // that path. The answer holds the time, its hundredths and a dash, parted by tabs. Any other
  // path gets no output.
  s.tool("exiftool", R"(#!/bin/sh
for last; do :; done
case $last in
*Left/IMGP0001.PEF) printf '2024:05:18 10:00:00\t50\t-\n' ;;
*Left/IMGP0002.PEF) printf '2024:05:18 10:00:01\t00\t-\n' ;;
*Right/IMGP0001.PEF) printf '2024:05:18 10:00:00\t13\t-\n' ;;
esac
)");
  // All three files carry the same modification time. If the run used those times instead of the
  // capture times, the first images would differ by 0 and pair at once.
  const std::int64_t copied = utc("2026-01-01 12:00:00");
  s.left(1, copied);
  s.left(2, copied);
  s.right(1, copied);
  run_options east;
  east.environment = {"TZ=XYZ-2"};
  // Left 1 at 0.50 s and right 1 at 0.13 s are 0.37 s apart, more than the tolerance of 0.2, so
  // nothing pairs. The capture time is taken as local time: 10:00:00 stays 10:00:00 and only gains
  // +02:00, unlike a file time, which is shifted.
  const run_result listed = s.run({"-c", "-e", "-t", "0.2", "1-2"}, east);
  EXPECT_EQ(listed.status, 0) << listed.standard_error;
  EXPECT_EQ(listed.standard_output,
            header + "lone-left,1,Raw-Left/IMGP0001.PEF,2024-05-18T10:00:00.50+02:00,,,,,"
                     "Raw-Left/IMGP0001.PEF,\n"
                     "lone-left,2,Raw-Left/IMGP0002.PEF,2024-05-18T10:00:01.00+02:00,,,,,"
                     "Raw-Left/IMGP0002.PEF,\n"
                     "lone-right,,,,1,Raw-Right/IMGP0001.PEF,2024-05-18T10:00:00.13+02:00,,,"
                     "Raw-Right/IMGP0001.PEF\n");
  // With 0.5 the same 0.37 s is within the tolerance. Left 2 stays lone, since the only right
  // image is taken.
  const run_result wider = s.run({"-c", "-e", "-t", "0.5", "1-2"}, east);
  EXPECT_EQ(wider.standard_output,
            header + "pair,1,Raw-Left/IMGP0001.PEF,2024-05-18T10:00:00.50+02:00,1,"
                     "Raw-Right/IMGP0001.PEF,2024-05-18T10:00:00.13+02:00,0.37,"
                     "Raw-Left/IMGP0001.PEF,Raw-Right/IMGP0001.PEF\n"
                     "lone-left,2,Raw-Left/IMGP0002.PEF,2024-05-18T10:00:01.00+02:00,,,,,"
                     "Raw-Left/IMGP0002.PEF,\n");
}

// Splits at every comma and line break and knows nothing of quotes, so it suits only lists whose
// paths need no quoting, such as those in the default folders.
std::vector<std::vector<std::string>> csv_rows(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(text);
  std::string line;
  std::getline(lines, line); // the header
  while (std::getline(lines, line)) {
    std::vector<std::string> fields;
    std::istringstream cells(line);
    std::string cell;
    while (std::getline(cells, cell, ',')) {
      fields.push_back(cell);
    }
    // Reading up to a comma yields no cell after a trailing one, so a lone-left row, whose last
    // field is empty, gives nine cells. Padding to ten lets callers index any column.
    fields.resize(10);
    rows.push_back(fields);
  }
  return rows;
}

// One reported stretch as image numbers, both ends included on each side.
struct stretch {
  int first_left, last_left, first_right, last_right;
};

// Two bursts of four frames within one second, the right camera 6 seconds behind and missing
// a frame of the first burst: -a cannot tell which frames of a burst go together.
TEST(PairList, AutomaticPairingMarksTheImagesOfAnAmbiguousStretchInTheListAndThePicture) {
  // Twelve gaps make thirteen shots. Shots 1 to 4 share one second, as do shots 5 to 8, and the
  // later gaps differ from one another enough to give -a a pattern to align.
  shoot s;
  s.silent_exiftool();
  const std::vector<std::int64_t> gaps = {0, 0, 0, 40, 0, 0, 0, 35, 30, 25, 40, 33};
  std::int64_t time = utc("2018-07-14 10:00:00");
  std::int32_t right = 0;
  for (std::size_t shot = 0; shot <= gaps.size(); ++shot) {
    time += shot > 0 ? gaps[shot - 1] : 0;
    s.left(static_cast<std::int32_t>(shot + 1), time);
    // The index counts from 0, so this is the third shot. Right numbers advance only for images
    // taken, so from the fourth shot on the right number is one less than the left: left 4 belongs
    // to right 3.
    if (shot != 2) {
      s.right(++right, time - 6);
    }
  }
  const run_result plain = s.run({"-a", "1-13"});
  const run_result listed = s.run({"-a", "-c", "1-13"});
  EXPECT_EQ(listed.standard_error, plain.standard_error);
  std::vector<stretch> stretches;
  for (const std::string& line : listed.lines) {
    stretch found{};
    // Only a line that yields all four numbers is a stretch; the form that names two single images
    // stops matching after the first. Leading zeros do no harm, as %d reads 0004 as 4.
    if (std::sscanf(line.c_str(),
                    "pairsift: Ambiguous: Raw-Left/IMGP%d.PEF to Raw-Left/IMGP%d.PEF and "
                    "Raw-Right/IMGP%d.PEF to Raw-Right/IMGP%d.PEF",
                    &found.first_left, &found.last_left, &found.first_right,
                    &found.last_right) == 4) {
      stretches.push_back(found);
    }
  }
  // Without a stretch the row checks below would only confirm plain pairs and lone images, so the
  // test ends here with the report shown.
  ASSERT_FALSE(stretches.empty()) << listed.standard_error;
  const auto rows = csv_rows(listed.standard_output);
  ASSERT_EQ(rows.size(), 13u) << listed.standard_output;
  std::int32_t ambiguous = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row[1] + "=" + row[4]);
    // An empty field means no image on that side. Zero can stand for it because the images are
    // numbered from 1, so 0 lies in no stretch.
    const int left = row[1].empty() ? 0 : std::stoi(row[1]);
    const int right_number = row[4].empty() ? 0 : std::stoi(row[4]);
    bool in_doubt = false;
    for (const stretch& each : stretches) {
      // One side inside a stretch is enough to put the whole row in doubt, so a row with a left
      // image only is caught as well.
      in_doubt = in_doubt || (left >= each.first_left && left <= each.last_left) ||
                 (right_number >= each.first_right && right_number <= each.last_right);
    }
    // The status the row would have if nothing were in doubt; ambiguous replaces whichever of the
    // three applies.
    const std::string walked = left == 0 ? "lone-right" : right_number == 0 ? "lone-left" : "pair";
    EXPECT_EQ(row[0], in_doubt ? "ambiguous" : walked);
    ambiguous += in_doubt ? 1 : 0;
  }
  EXPECT_GT(ambiguous, 0);

  // The picture marks and counts the same images: its title holds the list's rows, kind for kind.
  const run_result drawn = s.run({"-a", "-c", "-g", "day.svg", "1-13"});
  EXPECT_EQ(drawn.standard_error, plain.standard_error);
  EXPECT_EQ(drawn.standard_output, listed.standard_output);
  std::map<std::string, int> kinds;
  for (const auto& row : rows) {
    ++kinds[row[0]];
  }
  const std::string svg = read_file(s.root() / "day.svg");
  // Asking the map for a kind that never occurred gives 0, which the title prints too. The closing
  // < ties the match to the end of the title text.
  const std::string title = std::to_string(kinds["pair"]) + " pairs, " +
                            std::to_string(kinds["lone-left"]) + " lone left, " +
                            std::to_string(kinds["lone-right"]) + " lone right images, " +
                            std::to_string(ambiguous) + " ambiguous<";
  EXPECT_NE(svg.find(title), std::string::npos) << title;
  // Each right time was written 6 s below its left time, so the offset to add to the right clock
  // is +6.
  EXPECT_NE(svg.find("Found by -a: delta +6 s at the start"), std::string::npos);
}

// Two bursts -a cannot tell apart, a lone left and a lone right two seconds off the line (they
// may be one shot), and a left image whose partner the right camera missed: the pair list and
// the picture call every image in doubt ambiguous, and only the truly lone image lone.
TEST(PairList, EveryImageInDoubtIsAmbiguousInTheListAndInThePicture) {
  shoot s;
  s.silent_exiftool();
  // Twenty-eight gaps make twenty-nine shots, with the two bursts at the start as in the test
  // above.
  const std::vector<std::int64_t> gaps = {0,  0,  0,  40, 0,  0,  0,  35, 30, 41, 33, 38, 44, 31,
                                          36, 42, 39, 34, 37, 32, 43, 35, 40, 33, 38, 41, 36, 30};
  std::int64_t time = utc("2018-07-14 10:00:00");
  std::int32_t right = 0;
  for (std::size_t shot = 0; shot <= gaps.size(); ++shot) {
    time += shot > 0 ? gaps[shot - 1] : 0;
    s.left(static_cast<std::int32_t>(shot + 1), time);
    // The right camera lacks the third and the twenty-sixth shot. The twenty-first lies 8 s behind
    // instead of 6, so it is 2 s off the line. With one right image missing before it, it is right
    // 20 against left 21.
    if (shot != 2 && shot != 25) {
      s.right(++right, time - 6 - (shot == 20 ? 2 : 0));
    }
  }
  const run_result plain = s.run({"-a", "1-29"});
  const run_result drawn = s.run({"-a", "-c", "-g", "day.svg", "1-29"});
  EXPECT_EQ(drawn.status, 0) << drawn.standard_error;
  EXPECT_EQ(drawn.standard_error, plain.standard_error);
  // One line for each burst and one for the two images that may be one shot.
  EXPECT_EQ(lines_starting(drawn.standard_error, "pairsift: Ambiguous: "), 3u)
      << drawn.standard_error;
  EXPECT_NE(drawn.standard_error.find("pairsift: Ambiguous: Raw-Left/IMGP0021.PEF and "
                                      "Raw-Right/IMGP0020.PEF may be one shot"),
            std::string::npos);

  // Every row that is no plain pair, in the walk's order: both bursts, the two images that may
  // be one shot, and the one lone image.
  const auto rows = csv_rows(drawn.standard_output);
  std::vector<std::string> not_pairs;
  std::map<std::string, int> kinds;
  for (const auto& row : rows) {
    ++kinds[row[0]];
    if (row[0] != "pair") {
      // Written as status left=right, with nothing on the side that has no image: "ambiguous 4="
      // is the fourth left of a burst that has only three rights.
      not_pairs.push_back(row[0] + " " + row[1] + "=" + row[4]);
    }
  }
  const std::vector<std::string> expected = {"ambiguous 1=1", "ambiguous 2=2", "ambiguous 3=3",
                                             "ambiguous 4=",  "ambiguous 5=4", "ambiguous 6=5",
                                             "ambiguous 7=6", "ambiguous 8=7", "ambiguous 21=",
                                             "ambiguous =20", "lone-left 26="};
  EXPECT_EQ(not_pairs, expected) << drawn.standard_output;
  // Of 29 left images, 8 lie in the bursts, one may be one shot with right 20 and one is lone,
  // which leaves 19.
  EXPECT_EQ(kinds["pair"], 19);
  // So the recipe that picks the left images without a partner picks that one alone.
  for (const auto& row : rows) {
    if (row[0] == "lone-left") {
      EXPECT_EQ(row[2], "Raw-Left/IMGP0026.PEF");
    }
  }

  // The picture counts the rows kind for kind, hatches each doubt once with what it is, and
  // draws the lone image alone as lone.
  const std::string svg = read_file(s.root() / "day.svg");
  const std::string title = std::to_string(kinds["pair"]) + " pairs, " +
                            std::to_string(kinds["lone-left"]) + " lone left, " +
                            std::to_string(kinds["lone-right"]) + " lone right images, " +
                            std::to_string(kinds["ambiguous"]) + " ambiguous<";
  EXPECT_NE(svg.find(title), std::string::npos) << title;
  const char* const hatches[] = {
      "<g><title>ambiguous stretch: left 1 to 4, right 1 to 3 pair equally well",
      "<g><title>ambiguous stretch: left 5 to 8, right 4 to 7 pair equally well",
      ("<g><title>may be one shot: left 21 and right 20, 2 s apart, tolerance 1 s</title><rect "
       "class=\"h\""),
  };
  for (const char* hatch : hatches) {
    SCOPED_TRACE(hatch);
    EXPECT_EQ(lines_starting(svg, hatch), 1u);
  }
  EXPECT_EQ(lines_starting(svg, "<g><title>lone left: Raw-Left/IMGP0026.PEF"), 1u);
  // The shorter text matches a lone image of either side. A count of one therefore proves that
  // left 21 and right 20 are not also drawn as lone.
  EXPECT_EQ(lines_starting(svg, "<g><title>lone "), 1u);
  // The colon keeps the two stretch hatches out of this count, which must equal the ten ambiguous
  // rows.
  EXPECT_EQ(lines_starting(svg, "<g><title>ambiguous: "),
            static_cast<std::size_t>(kinds["ambiguous"]));
}

TEST(PairList, AFullStandardOutputIsAFailedOperationAndTheReportStaysWhole) {
  shoot s;
  missed_second_shot(s);
  const run_result plain = s.run({"1-3"});
  run_options full;
  // Writing to this Linux device fails with "No space left on device". The test expects the
  // complete report first, then one line for the failed list and status 1.
  full.output_path = "/dev/full";
  const run_result listed = s.run({"-c", "1-3"}, full);
  EXPECT_EQ(listed.status, 1);
  EXPECT_EQ(listed.standard_error,
            plain.standard_error + "pairsift: standard output: No space left on device\n");
}

TEST(PairList, ARunThatEndsBeforeTheWalkWritesNothing) {
  shoot s;
  missed_second_shot(s);
  // Three early ends: the help, a folder that does not exist and a tolerance that is no number.
  // Standard output must stay empty in each, so not even the header may be written before the
  // walk.
  const std::vector<std::vector<std::string>> ended = {
      {"-c", "-h"}, {"-c", "-lf", "Nowhere", "1-3"}, {"-c", "-t", "x", "1-3"}};
  for (const auto& arguments : ended) {
    SCOPED_TRACE(arguments[1]);
    const run_result result = s.run(arguments);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.standard_output, "");
  }
}

} // namespace
