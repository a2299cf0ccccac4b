// The exif phase: the tool's command line, the comparison report and the difference texts, first
// with a stand-in exiftool that logs its arguments, then with the real one on real JPEG files.
#include "exif_comparison.h"
#include "image_catalogue.h"
#include "pair_matching.h"
#include "pairsift.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// POSIX leaves this declaration to the program. posix_spawn takes the child's environment as an
// argument, and run_exiftool passes this one so that the real tool inherits the test's own.
extern char** environ;

using namespace pairsift_test;

namespace {

using arguments = std::vector<std::string>;

const std::vector<std::string> tag_options = {
    "-ImageWidth",   "-ImageHeight",  "-LensFocalLength", "-FocusRangeIndex", "-ISO",
    "-ExposureTime", "-FNumber",      "-ExposureProgram", "-PictureMode",     "-PictureMode2",
    "-FocusMode",    "-MeteringMode", "-FlashMode"};

// What the tool must be given for one image.
arguments query_for(const std::string& path_argument) {
  arguments expected = {"-T"};
  expected.insert(expected.end(), tag_options.begin(), tag_options.end());
  expected.push_back(path_argument);
  return expected;
}

// Puts the separator between fields and not after the last, so empty fields keep their place: {"",
// "x"} joined by a tab gives a tab and then x. An empty list gives an empty text.
std::string join(const std::vector<std::string>& fields, const char* separator) {
  std::string text;
  for (std::size_t index = 0; index < fields.size(); ++index) {
    text += (index == 0 ? "" : separator) + fields[index];
  }
  return text;
}

// Thirteen values as exiftool -T prints them for one camera image, and a copy with some changed.
const std::vector<std::string> camera_values = {"4928",  "3264", "35.0 mm", "3",    "100",
                                                "1/250", "8.0",  "Manual",  "Auto", "-",
                                                "AF-S",  "Spot", "Off"};

// Builds one output line from camera_values with some values swapped. Positions count from 1 in
// the order of tag_options, so {{5, "1600"}} turns ISO 100 into 1600 and leaves the other twelve
// alone. No newline is added; a caller that wants one appends it.
std::string exif_line(const std::vector<std::pair<std::size_t, std::string>>& changes = {}) {
  std::vector<std::string> values = camera_values;
  for (const auto& [position, value] : changes) {
    // A position must lie between 1 and 13; the index is not checked, and 0 would wrap round to a
    // huge one.
    values[position - 1] = value;
  }
  return join(values, "\t");
}

// When there are fewer lines than asked for, what there is comes back. That avoids forming an
// iterator before the beginning, and the comparison that follows then fails with the real lines in
// its message.
std::vector<std::string> tail(const std::vector<std::string>& lines, std::size_t count) {
  if (lines.size() < count) {
    return lines;
  }
  return {lines.end() - static_cast<std::ptrdiff_t>(count), lines.end()};
}

// The stand-in's script; ROOT and AFTER_QUERY are filled in. It sets its own PATH so that it runs
// even when pairsift is given a PATH that holds only bin/.
constexpr const char* fake_script = R"(#!/bin/sh
PATH=/usr/bin:/bin
root='ROOT'
for arg in "$@"; do printf '%s\n' "$arg"; done >> "$root/exiftool.log"
echo '<end>' >> "$root/exiftool.log"
for last in "$@"; do :; done
if [ -f "$root/answers" ]; then
  while IFS= read -r key && IFS= read -r file; do
    if [ "$key" = "$last" ]; then cat "$root/$file"; break; fi
  done < "$root/answers"
fi
if [ "$1" = -T ]; then
  : AFTER_QUERY
fi
)";

// Replaces the first occurrence only. The searched text must be present: find would otherwise give
// npos, and replace would throw std::out_of_range.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  text.replace(text.find(from), from.size(), to);
  return text;
}

// A stand-in exiftool in the shoot's bin/: logs the arguments of every call, one per line with an
// end marker, and prints the bytes stored for its last argument (nothing for an unknown one).
class fake_exiftool {
public:
  // after_query: shell commands run once an exif query has been answered.
  explicit fake_exiftool(shoot& where, const std::string& after_query = "") : where_(where) {
    where.tool("exiftool", replaced(replaced(fake_script, "ROOT", where.root().string()),
                                    " AFTER_QUERY", "; " + after_query));
  }

  // The tool prints exactly these bytes when its last argument is path_argument.
  void answer(const std::string& path_argument, const std::string& output) {
    // The bytes go to a numbered file of their own, and the list gets two lines, the path and that
    // file's name. The script reads the list from the top and stops at the first match, so a
    // second answer for the same path would not take the place of the first.
    const std::string file = "answer-" + std::to_string(++answers_);
    // Binary mode keeps bytes such as CR LF as given. The stream is a temporary that closes at the
    // end of the statement, so the file is complete before a run can start the tool.
    std::ofstream(where_.root() / file, std::ios::binary) << output;
    std::ofstream(where_.root() / "answers", std::ios::app) << path_argument << '\n'
                                                            << file << '\n';
  }

  // The argument vectors of the exif queries, in the order the tool was called.
  std::vector<arguments> queries() const {
    // Reads the log from its start on each call, so the result covers all runs made so far in this
    // shoot and not just the latest. Arguments are told apart by line ends, which means that one
    // holding a newline would come back as two.
    std::ifstream log(where_.root() / "exiftool.log");
    std::vector<arguments> calls;
    arguments call;
    for (std::string line; std::getline(log, line);) {
      if (line != "<end>") {
        call.push_back(line);
        continue;
      }
      // Calls for some other purpose than an exif query are logged too; they are dropped here so
      // that tests can compare the exact list of queries.
      if (!call.empty() && call[0] == "-T") {
        calls.push_back(call);
      }
      // Needed after a dropped call as well, or its arguments would run into the next one.
      call.clear();
    }
    return calls;
  }

private:
  shoot& where_;
  int answers_ = 0;
};

const std::int64_t shot = utc("2018-03-10 14:02:07");

// One pair, left 1 and right 1 taken at the same second, with the tool's output for each.
struct one_pair {
  shoot s;
  fake_exiftool tool;
  one_pair(const std::string& left_output, const std::string& right_output,
           const std::string& after_query = "")
      : tool(s, after_query) {
    // Equal times make the pair's difference 0, which is what match_line expects.
    s.left(1, shot);
    s.right(1, shot);
    tool.answer("Raw-Left/IMGP0001.PEF", left_output);
    tool.answer("Raw-Right/IMGP0001.PEF", right_output);
  }
};

// Two blanks stand before the left path and one before the right, which lines up the ends of the
// default paths, Left being one letter shorter than Right. The gap does not depend on the folder
// names: the real exiftool test expects the same blanks with other folders.
const std::string left_prefix = "pairsift: Sat 10-03-2018 14:02:07  Raw-Left/IMGP0001.PEF";
const std::string right_prefix = "pairsift: Sat 10-03-2018 14:02:07 Raw-Right/IMGP0001.PEF";
const std::string match_line = "pairsift: Raw-Left/IMGP0001.PEF (Sat 10-03-2018 14:02:07) and "
                               "Raw-Right/IMGP0001.PEF (Sat 10-03-2018 14:02:07) Match (differ by "
                               "0 seconds)";

} // namespace

// Folder names with blanks, quotes, semicolons, dollar signs and backquotes have to reach the tool
// unchanged and in one piece. A name starting with a dash is expected with ./ in front, so that
// exiftool takes it for a path and not for an option.
TEST(ExifQuery, ImagePathReachesTheToolAsOneArgument) {
  const struct {
    const char* left_folder;
    const char* right_folder;
    const char* left_argument;
    const char* right_argument;
  } cases[] = {
      {"Raw-Left", "Raw-Right", "Raw-Left/IMGP0001.PEF", "Raw-Right/IMGP0001.PEF"},
      {"left  cam", "it's \"right\"", "left  cam/IMGP0001.PEF", "it's \"right\"/IMGP0001.PEF"},
      {"l;touch injected", "$HOME $(touch injected) `touch injected` *",
       "l;touch injected/IMGP0001.PEF", "$HOME $(touch injected) `touch injected` */IMGP0001.PEF"},
      {"-left", "-r x", "./-left/IMGP0001.PEF", "./-r x/IMGP0001.PEF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.left_folder);
    shoot s;
    fake_exiftool tool(s);
    s.image(image_name(c.left_folder, 1), shot);
    s.image(image_name(c.right_folder, 1), shot);
    const run_result result = s.run({"-lf", c.left_folder, "-rf", c.right_folder, "1-1"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.standard_error, "");
    // Comparing whole argument vectors shows a path that was split, altered or given twice, and
    // also fixes the order: left image first, then right.
    EXPECT_EQ(tool.queries(),
              (std::vector<arguments>{query_for(c.left_argument), query_for(c.right_argument)}));
    // This file would be there if a shell had run one of the touch commands hidden in the folder
    // names.
    EXPECT_FALSE(s.exists("injected"));
  }
}

// The shorter piece of a column is filled up after its comma: "ISO: 100" is one character shorter
// than "ISO: 1600", so ExposureTime follows it after two blanks instead of one. The last piece
// gets no filling.
TEST(ExifReport, DifferencesStandInAlignedColumns) {
  shoot s;
  fake_exiftool tool(s);
  // The two numbers differ, 12 against 13, so a report that used the left number for both sides
  // would show up.
  s.left(12, utc("2018-03-10 14:02:07"));
  s.right(13, utc("2018-03-10 14:02:09"));
  tool.answer("Raw-Left/IMGP0012.PEF", exif_line({{5, "100"}, {6, "1/250"}}) + "\n");
  tool.answer("Raw-Right/IMGP0013.PEF", exif_line({{5, "1600"}, {6, "1/60"}}) + "\n");
  const std::vector<std::string> report = {
      "pairsift: Sat 10-03-2018 14:02:07  Raw-Left/IMGP0012.PEF, ISO: 100,  ExposureTime: 1/250",
      "pairsift: Sat 10-03-2018 14:02:09 Raw-Right/IMGP0013.PEF, ISO: 1600, ExposureTime: 1/60",
  };

  // No reference pair: the expected delta is 0, so the pair differs by its 2 seconds.
  const run_result quiet = s.run({"12-13"});
  EXPECT_EQ(quiet.status, 0);
  const std::vector<std::string> quiet_lines = {
      "pairsift: Matching Raw-Left/IMGP0012.PEF (Sat 10-03-2018 14:02:07) to "
      "Raw-Right/IMGP0013.PEF (Sat 10-03-2018 14:02:09), Differ by 2 seconds",
      report[0], report[1]};
  // The full output is compared here, not just its end, so any further line in a run without -v
  // fails the test.
  EXPECT_EQ(quiet.lines, quiet_lines);

  const run_result verbose = s.run({"-v", "12-13"});
  EXPECT_EQ(verbose.status, 0);
  const std::vector<std::string> verbose_tail = {
      "pairsift: Raw-Left/IMGP0012.PEF (Sat 10-03-2018 14:02:07) and Raw-Right/IMGP0013.PEF "
      "(Sat 10-03-2018 14:02:09) Match (differ by 2 seconds)",
      report[0], report[1]};
  EXPECT_EQ(tail(verbose.lines, 3), verbose_tail);
  // Four queries, not two: the quiet and the verbose run share one shoot and therefore one log.
  EXPECT_EQ(tool.queries(), (std::vector<arguments>{query_for("Raw-Left/IMGP0012.PEF"),
                                                    query_for("Raw-Right/IMGP0013.PEF"),
                                                    query_for("Raw-Left/IMGP0012.PEF"),
                                                    query_for("Raw-Right/IMGP0013.PEF")}));
}

// Without -v a pair is reported as soon as its two trimmed lines differ as text, even when no
// field they share does: three fields against the first two of them give both prefixes with no
// setting after them. With -v equal lines give the prefixes too, after the Match line.
TEST(ExifReport, OnePairByWhatTheToolPrints) {
  // 4093 characters and a tab make 4094, so the next character is the 4095th. It is still read,
  // and a against b is a difference. In the last case b is the 4096th character of "ab" and is
  // lost, which leaves a against a.
  const std::string long_value(4093, 'x');
  const struct {
    const char* name;
    bool verbose;
    std::string left_output;
    std::string right_output;
    std::vector<std::string> expected; // all of standard error; with -v its last lines
  } cases[] = {
      {"equal lines print nothing", false, exif_line() + "\n", exif_line() + "\n", {}},
      {"verbose equal lines",
       true,
       exif_line() + "\n",
       exif_line() + "\n",
       {match_line, left_prefix, right_prefix}},
      {"only the first line counts", false, exif_line() + "\nsecond line\n", exif_line(), {}},
      {"CR LF and a trailing blank are trimmed",
       false,
       exif_line() + " \r\n",
       exif_line() + "\n",
       {}},
      {"a blank ending an inner value counts",
       false,
       exif_line({{5, "100 "}}),
       exif_line({{5, "100"}}),
       {left_prefix + ", ISO: 100 ", right_prefix + ", ISO: 100"}},
      {"letter case counts",
       false,
       exif_line({{12, "Spot"}}),
       exif_line({{12, "spot"}}),
       {left_prefix + ", MeteringMode: Spot", right_prefix + ", MeteringMode: spot"}},
      {"difference beyond the shorter line",
       false,
       "4928\t3264\t35.0 mm",
       "4928\t3264",
       {left_prefix, right_prefix}},
      {"nothing from the tool for one image",
       false,
       exif_line(),
       "",
       {left_prefix + ", ImageWidth: 4928", right_prefix + ", ImageWidth: "}},
      {"the 4095th character of a line is kept",
       false,
       long_value + "\ta\n",
       long_value + "\tb\n",
       {left_prefix + ", ImageHeight: a", right_prefix + ", ImageHeight: b"}},
      {"nothing after 4095 characters is read",
       false,
       long_value + "\tab\n",
       long_value + "\ta\n",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    one_pair pair(c.left_output, c.right_output);
    const run_result result = pair.s.run(c.verbose ? arguments{"-v", "1-1"} : arguments{"1-1"});
    EXPECT_EQ(result.status, 0);
    if (c.verbose) {
      // A verbose run prints other lines before the pair's own, so only the end is compared.
      // Without -v the expected lines are the complete output, and an empty list means silence.
      EXPECT_EQ(tail(result.lines, c.expected.size()), c.expected);
    } else {
      EXPECT_EQ(result.lines, c.expected);
    }
  }
}

// Pairing by number compares images however far apart their times are, and states the distance in
// the Match line instead of reporting a mismatch.
TEST(ExifReport, NumberMatchingComparesEveryPairWithBothTimes) {
  shoot s;
  fake_exiftool tool(s);
  // The pairing sets the expected delta to -30; pair 2 lies 270 seconds off it.
  s.left(1, utc("2018-03-10 14:00:00"));
  s.right(1, utc("2018-03-10 14:00:30"));
  s.left(2, utc("2018-03-10 14:05:00"));
  // Left minus right is -300 seconds here, and -300 lies 270 away from the expected -30.
  s.right(2, utc("2018-03-10 14:10:00"));
  s.left(3, utc("2018-03-10 14:06:00")); // right 3 is missing
  const run_result result = s.run({"-n", "-v", "1-3", "1=1"});
  EXPECT_EQ(result.status, 0);
  const std::vector<std::string> expected_tail = {
      "pairsift: Raw-Left/IMGP0001.PEF (Sat 10-03-2018 14:00:00) and Raw-Right/IMGP0001.PEF "
      "(Sat 10-03-2018 14:00:30) Match (differ by 0 seconds)",
      "pairsift: Sat 10-03-2018 14:00:00  Raw-Left/IMGP0001.PEF",
      "pairsift: Sat 10-03-2018 14:00:30 Raw-Right/IMGP0001.PEF",
      "pairsift: Raw-Left/IMGP0002.PEF (Sat 10-03-2018 14:05:00) and Raw-Right/IMGP0002.PEF "
      "(Sat 10-03-2018 14:10:00) Match (differ by 270 seconds)",
      "pairsift: Sat 10-03-2018 14:05:00  Raw-Left/IMGP0002.PEF",
      "pairsift: Sat 10-03-2018 14:10:00 Raw-Right/IMGP0002.PEF",
  };
  EXPECT_EQ(tail(result.lines, expected_tail.size()), expected_tail);
  EXPECT_EQ(result.standard_error.find("Mismatch"), std::string::npos);
  // Four queries for two pairs: left 3 has no partner, so the tool is not called for it.
  EXPECT_EQ(tool.queries(), (std::vector<arguments>{query_for("Raw-Left/IMGP0001.PEF"),
                                                    query_for("Raw-Right/IMGP0001.PEF"),
                                                    query_for("Raw-Left/IMGP0002.PEF"),
                                                    query_for("Raw-Right/IMGP0002.PEF")}));
}

// Expects three lines and two queries for each of the four pairs. The query list is compared
// whole, so a pair asked about twice, or a query for the unmatched left 3, would fail it.
TEST(ExifReport, VerboseRunComparesEveryPairOnce) {
  shoot s;
  fake_exiftool tool(s);
  // The right camera missed the third shot.
  const std::int64_t start = utc("2018-07-14 10:00:00");
  for (int number = 1; number <= 5; ++number) {
    s.left(number, start + 60 * (number - 1));
  }
  s.right(1, utc("2018-07-14 10:00:02"));
  s.right(2, utc("2018-07-14 10:01:01"));
  s.right(3, utc("2018-07-14 10:03:01"));
  s.right(4, utc("2018-07-14 10:04:02"));
  const run_result result = s.run({"-v", "-f", "1-5"});
  EXPECT_EQ(result.status, 0);
  // The differences are distances from an expected delta of -2 seconds. Pair 1 lies at -2 and
  // differs by 0; pair 2 lies at -1 and differs by 1. From the missed shot on, the right number is
  // one lower than the left.
  const struct {
    int left;
    int right;
    const char* left_time;
    const char* right_time;
    int difference;
  } pairs[] = {{1, 1, "10:00:00", "10:00:02", 0},
               {2, 2, "10:01:00", "10:01:01", 1},
               {4, 3, "10:03:00", "10:03:01", 1},
               {5, 4, "10:04:00", "10:04:02", 0}};
  std::vector<std::string> expected_tail;
  std::vector<arguments> expected_queries;
  for (const auto& pair : pairs) {
    const std::string left = image_name("Raw-Left", pair.left);
    const std::string right = image_name("Raw-Right", pair.right);
    const std::string left_time = std::string("Sat 14-07-2018 ") + pair.left_time;
    const std::string right_time = std::string("Sat 14-07-2018 ") + pair.right_time;
    expected_tail.push_back("pairsift: " + left + " (" + left_time + ") and " + right + " (" +
                            right_time + ") Match (differ by " + std::to_string(pair.difference) +
                            " seconds)");
    expected_tail.push_back("pairsift: " + left_time + "  " + left);
    expected_tail.push_back("pairsift: " + right_time + " " + right);
    expected_queries.push_back(query_for(left));
    expected_queries.push_back(query_for(right));
  }
  EXPECT_EQ(tail(result.lines, expected_tail.size()), expected_tail);
  EXPECT_EQ(tool.queries(), expected_queries);
}

// The exif phase comes after the renaming, so its queries and its report must use the names the
// files have by then, not those they were found under.
TEST(ExifReport, RenumberedPairsAreQueriedUnderTheirNewNames) {
  shoot s;
  fake_exiftool tool(s);
  // The right camera missed the third shot; left 3 is deleted, lefts 4 and 5 move down.
  for (int number = 1; number <= 5; ++number) {
    s.left(number, utc("2018-03-10 14:00:00") + 60 * number);
  }
  s.right(1, utc("2018-03-10 14:01:02"));
  s.right(2, utc("2018-03-10 14:02:01"));
  s.right(3, utc("2018-03-10 14:04:01"));
  s.right(4, utc("2018-03-10 14:05:02"));
  tool.answer("Raw-Left/IMGP0004.PEF", exif_line({{5, "100"}}));
  tool.answer("Raw-Right/IMGP0004.PEF", exif_line({{5, "200"}}));
  const run_result result = s.run({"-r", "1-5"});
  EXPECT_EQ(result.status, 0);
  const std::vector<std::string> expected_tail = {
      "pairsift: Renamed 2 Left and 0 Right Files. Deleted 1 Left and 0 Right Files.",
      "pairsift: Sat 10-03-2018 14:05:00  Raw-Left/IMGP0004.PEF, ISO: 100",
      "pairsift: Sat 10-03-2018 14:05:02 Raw-Right/IMGP0004.PEF, ISO: 200",
  };
  EXPECT_EQ(tail(result.lines, 3), expected_tail);
  std::vector<arguments> expected_queries;
  // Numbers 1 to 4 on both sides. A query for Raw-Left/IMGP0005.PEF would mean that an old name
  // was still in use.
  for (int number = 1; number <= 4; ++number) {
    expected_queries.push_back(query_for(image_name("Raw-Left", number)));
    expected_queries.push_back(query_for(image_name("Raw-Right", number)));
  }
  EXPECT_EQ(tool.queries(), expected_queries);
}

// A tool that fails to start makes the exit status 1 but does not end the run: the image counts as
// one with an empty line, and the comparison and the remaining pairs go on.
TEST(ExifQuery, ToolThatCannotBeStarted) {
  const std::string left_failure = "pairsift: popen (exif left) failed <No such file or directory>";
  const std::string right_failure =
      "pairsift: popen (exif right) failed <No such file or directory>";
  {
    SCOPED_TRACE("no exiftool on PATH, verbose");
    one_pair pair("", "");
    std::filesystem::remove(pair.s.bin() / "exiftool");
    run_options options;
    options.path_override = pair.s.bin().string();
    const run_result result = pair.s.run({"-v", "1-1"}, options);
    EXPECT_EQ(result.status, 1);
    const std::vector<std::string> expected = {left_failure, right_failure, match_line, left_prefix,
                                               right_prefix};
    EXPECT_EQ(tail(result.lines, expected.size()), expected);
  }
  {
    SCOPED_TRACE("the tool is gone after the left query");
    // The script deletes itself once it has answered the left query, so the right one finds no
    // tool. A full line against an empty one differs in the first field, and nothing is compared
    // beyond it.
    one_pair pair(exif_line() + "\n", exif_line() + "\n", "rm -f \"$0\"");
    run_options options;
    options.path_override = pair.s.bin().string();
    const run_result result = pair.s.run({"1-1"}, options);
    EXPECT_EQ(result.status, 1);
    const std::vector<std::string> expected = {right_failure, left_prefix + ", ImageWidth: 4928",
                                               right_prefix + ", ImageWidth: "};
    EXPECT_EQ(result.lines, expected);
  }
  {
    SCOPED_TRACE("every phase still runs");
    shoot s;
    for (int number = 1; number <= 3; ++number) {
      // Lefts lie at 60, 120 and 180 seconds, rights at 60 and 180. Left 2 has no partner and is
      // deleted, and left 3 becomes left 2.
      s.left(number, shot + 60 * number);
    }
    s.right(1, shot + 60);
    s.right(2, shot + 180);
    run_options options;
    options.path_override = s.bin().string();
    const run_result result = s.run({"-r", "1-3"}, options);
    EXPECT_EQ(result.status, 1);
    // The failures come in twos, left and right, once for each of the two pairs that remain. They
    // follow the renaming, which a missing exiftool does not hold up.
    const std::vector<std::string> expected_tail = {
        "pairsift: Renamed 1 Left and 0 Right Files. Deleted 1 Left and 0 Right Files.",
        left_failure, right_failure, left_failure, right_failure};
    EXPECT_EQ(tail(result.lines, expected_tail.size()), expected_tail);
    EXPECT_EQ(s.listing("Raw-Left"), (std::vector<std::string>{"IMGP0001.PEF", "IMGP0002.PEF"}));
    // The time tells which image now bears the number: 180 seconds belongs to the former left 3,
    // while the deleted left 2 was taken at 120.
    EXPECT_EQ(s.modification_time("Raw-Left/IMGP0002.PEF"), shot + 180);
  }
}

namespace {

// The process's PATH and TZ for the length of one test, put back afterwards.
class process_environment {
public:
  // Needed where a test calls compare_exif inside its own process, since run_options reaches only
  // a pairsift started by run.
  explicit process_environment(const std::string& first_on_path) {
    const char* path = std::getenv("PATH");
    saved_path_ = path != nullptr ? path : "";
    setenv("PATH", (first_on_path + ":" + saved_path_).c_str(), 1);
    setenv("TZ", "UTC", 1);
    // Makes the C library take up the new TZ; setting the variable alone need not affect its time
    // functions. The expected report texts are in UTC.
    tzset();
  }
  ~process_environment() {
    setenv("PATH", saved_path_.c_str(), 1);
  }
  // A copy would put PATH back when it was destroyed, while the original was still in use.
  process_environment(const process_environment&) = delete;
  process_environment& operator=(const process_environment&) = delete;

private:
  std::string saved_path_;
};

// A state as the match walk leaves it, for numbers 1 to 4 with the default folders.
void prepare_state(run_state& state) {
  std::strcpy(state.my_name, "pairsift");
  // The three range fields have to agree: 4 - 1 + 1 = 4. As the range starts at 1, number n sits
  // at index n - 1 of the time tables.
  state.range_start = 1;
  state.range_end = 4;
  state.range_count = 4;
  // ASSERT_EQ leaves the function with a plain return, which is why this helper returns void.
  ASSERT_EQ(allocate_tables(state), keep_going);
  ASSERT_EQ(allocate_plan(state), keep_going);
  create_sprintf_format(state.opt_format, state.opt_pattern);
}

} // namespace

// Pairs made by time always lie within the threshold when the walk made them, so the Mismatch
// line can only be seen on pairs planned by hand.
TEST(CompareExif, MismatchOnlyBeyondTheThreshold) {
  // The same pairs are reported in both modes. By time, a pair beyond the threshold gets one
  // Mismatch line and no setting lines; by number it is a Match like any other, with the distance
  // stated.
  const std::int64_t base = utc("2018-03-10 14:00:00");
  const struct {
    const char* name;
    std::int32_t number;
    std::string first_line;
  } cases[] = {
      {"by time", 0,
       "pairsift: Mismatch: Raw-Left/IMGP0001.PEF (Sat 10-03-2018 14:00:00) and "
       "Raw-Right/IMGP0001.PEF (Sat 10-03-2018 13:59:44) differ by 11 seconds\n"},
      {"by number", 1,
       "pairsift: Raw-Left/IMGP0001.PEF (Sat 10-03-2018 14:00:00) and Raw-Right/IMGP0001.PEF "
       "(Sat 10-03-2018 13:59:44) Match (differ by 11 seconds)\n"
       "pairsift: Sat 10-03-2018 14:00:00  Raw-Left/IMGP0001.PEF\n"
       "pairsift: Sat 10-03-2018 13:59:44 Raw-Right/IMGP0001.PEF\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    shoot s;
    fake_exiftool tool(s);
    process_environment environment(s.bin().string());
    run_state state;
    prepare_state(state);
    state.opt_verbose = 1;
    state.opt_number = c.number;
    state.threshold = 10;
    state.expected_delta = 5;
    // Pair 1 lies 11 seconds off the expected delta, pair 2 (left 2, right 3) exactly 10.
    state.times_left[0] = base;
    // Left minus right is 16, and 16 - 5 = 11 is more than the threshold of 10. For pair 2 it is
    // 60 - 45 = 15, and 15 - 5 = 10 still matches, so the threshold itself is within bounds.
    state.times_right[0] = base - 16;
    state.times_left[1] = base + 60;
    state.times_right[2] = base + 45;
    // Left 3 has no partner; left 4's partner, right 2, has time 0.
    state.times_left[3] = base + 120;
    // Both sets of times get the same values, so the outcome does not depend on which of them a
    // step reads.
    for (std::int32_t index = 0; index < state.range_count; ++index) {
      state.scanned_times_left[index] = state.times_left[index];
      state.scanned_times_right[index] = state.times_right[index];
    }
    // The pairs planned as found beforehand, whatever their times.
    plan_found_pair(state, 1, 1);
    plan_found_pair(state, 2, 3);
    // Planned, yet absent from the expected report and queries: a pair with a time of 0 on one
    // side is passed over.
    plan_found_pair(state, 4, 2);

    // Capturing has to start before the call and goes on until the text is fetched. The whole
    // report is then compared as one string, line ends included.
    testing::internal::CaptureStderr();
    compare_exif(state);
    const std::string report = testing::internal::GetCapturedStderr();
    EXPECT_EQ(report, c.first_line +
                          "pairsift: Raw-Left/IMGP0002.PEF (Sat 10-03-2018 14:01:00) and "
                          "Raw-Right/IMGP0003.PEF (Sat 10-03-2018 14:00:45) Match (differ by 10 "
                          "seconds)\n"
                          "pairsift: Sat 10-03-2018 14:01:00  Raw-Left/IMGP0002.PEF\n"
                          "pairsift: Sat 10-03-2018 14:00:45 Raw-Right/IMGP0003.PEF\n");
    // The pair reported as a mismatch was queried too.
    EXPECT_EQ(tool.queries(), (std::vector<arguments>{query_for("Raw-Left/IMGP0001.PEF"),
                                                      query_for("Raw-Right/IMGP0001.PEF"),
                                                      query_for("Raw-Left/IMGP0002.PEF"),
                                                      query_for("Raw-Right/IMGP0003.PEF")}));
    // A mismatch is something to report, not a failed operation.
    EXPECT_EQ(state.failed_operations, 0);
  }
}

namespace {

// Holds both texts so that one EXPECT_EQ checks them together and a failure shows the two sides
// next to each other.
struct differences {
  std::string left;
  std::string right;
  bool operator==(const differences&) const = default;
};

// GoogleTest uses this operator to print a value in a failure message; without it the message
// would show raw bytes.
std::ostream& operator<<(std::ostream& out, const differences& texts) {
  return out << "left \"" << texts.left << "\", right \"" << texts.right << "\"";
}

// build_differences is given no sizes, so both arrays must have difference_capacity characters.
// The returned strings copy the text up to its terminating zero, and their length therefore leaves
// the zero out.
differences differences_of(const std::string& left_line, const std::string& right_line) {
  char left[difference_capacity];
  char right[difference_capacity];
  build_differences(left_line.c_str(), right_line.c_str(), left, right);
  return {left, right};
}

} // namespace

// Fields are compared by position until the shorter line or the thirteenth field ends. An empty
// line still has one field, an empty one, so against a full line it differs in ImageWidth and in
// nothing more. Filling goes to whichever side is shorter in a column: "Spot" is 19 characters
// shorter than "Center-weighted average" and gets 19 extra blanks after its comma.
TEST(BuildDifferences, FieldsComparedInStep) {
  const struct {
    const char* name;
    std::string left_line;
    std::string right_line;
    differences expected;
  } cases[] = {
      {"equal lines", exif_line(), exif_line(), {"", ""}},
      {"two empty lines", "", "", {"", ""}},
      {"the left piece is padded",
       exif_line({{5, "100"}, {6, "1/250"}}),
       exif_line({{5, "1600"}, {6, "1/60"}}),
       {", ISO: 100,  ExposureTime: 1/250", ", ISO: 1600, ExposureTime: 1/60"}},
      {"the right piece is padded",
       exif_line({{1, "12"}, {12, "Center-weighted average"}, {13, "Off"}}),
       exif_line({{1, "1"}, {12, "Spot"}, {13, "On"}}),
       {", ImageWidth: 12, MeteringMode: Center-weighted average, FlashMode: Off",
        ", ImageWidth: 1,  MeteringMode: Spot,                    FlashMode: On"}},
      {"the third field is reported as FocalLength",
       exif_line({{3, "35.0 mm"}}),
       exif_line({{3, "50.0 mm"}}),
       {", FocalLength: 35.0 mm", ", FocalLength: 50.0 mm"}},
      {"empty fields", "\t\t", "\tx\t", {", ImageHeight: ", ", ImageHeight: x"}},
      {"an empty line against a full one",
       "",
       exif_line(),
       {", ImageWidth: ", ", ImageWidth: 4928"}},
      {"nothing beyond the shorter line", "4928\t3264", exif_line({{3, "50.0 mm"}}), {"", ""}},
      {"nothing beyond the thirteenth field",
       exif_line() + "\tleft",
       exif_line() + "\tright",
       {"", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(differences_of(c.left_line, c.right_line), c.expected);
  }
}

TEST(BuildDifferences, TextsAreCutAtTheirBounds) {
  // One character of each capacity belongs to the terminating zero, so the longest text or piece
  // is one shorter.
  const std::size_t text_bound = difference_capacity - 1;
  const std::size_t piece_bound = piece_capacity - 1;
  {
    SCOPED_TRACE("a piece stops at its bound");
    const std::string value(2000, 'a');
    const differences texts = differences_of(value + "\t1", "1\t2");
    // The bound applies to label and value together, not to the value alone.
    const std::string left_piece = ("ImageWidth: " + value).substr(0, piece_bound);
    EXPECT_EQ(texts.left, ", " + left_piece + ", ImageHeight: 1");
    // "ImageWidth: 1" has 13 characters, so the filling is the length of the left piece less 13.
    // It is measured against the piece after cutting, not against the 2000 characters of the
    // value.
    EXPECT_EQ(texts.right,
              ", ImageWidth: 1, " + std::string(left_piece.size() - 13, ' ') + "ImageHeight: 2");
  }
  {
    SCOPED_TRACE("a text stops at its bound");
    std::vector<std::string> left_values;
    std::vector<std::string> right_values;
    std::string uncut_left;
    std::string uncut_right;
    // Fills every labelled field with a difference. Both values have 1500 characters and share
    // their label, so the pieces are equally long and the expected texts need no filling. Each
    // piece is cut at its own bound first, and the joined text at the text's bound afterwards.
    for (const char* label : run_state::exif_labels) {
      left_values.emplace_back(1500, 'l');
      right_values.emplace_back(1500, 'r');
      uncut_left += ", " + (label + (": " + left_values.back())).substr(0, piece_bound);
      uncut_right += ", " + (label + (": " + right_values.back())).substr(0, piece_bound);
    }
    const differences texts = differences_of(join(left_values, "\t"), join(right_values, "\t"));
    EXPECT_EQ(texts.left, uncut_left.substr(0, text_bound));
    EXPECT_EQ(texts.right, uncut_right.substr(0, text_bound));
  }
  {
    SCOPED_TRACE("padding stops at the bound");
    const std::string value(2000, 'a');
    // Four long left pieces against short right ones make the right text grow mainly by filling,
    // which has to respect the bound just as values do.
    const differences texts = differences_of(join({value, value, value, value, "x"}, "\t"),
                                             join({"1", "2", "3", "4", "y"}, "\t"));
    EXPECT_EQ(texts.left.size(), text_bound);
    // The exact length of the right text is left open; it must stay within the bound and still
    // begin with its first piece, whose 15 characters include the leading comma and blank.
    EXPECT_LE(texts.right.size(), text_bound);
    EXPECT_EQ(texts.right.substr(0, 15), ", ImageWidth: 1");
  }
}

// With the real exiftool on small JPEG files whose settings exiftool itself has written.
namespace {

// Runs exiftool directly; true when it ended with status 0.
bool run_exiftool(std::vector<std::string> words) {
  // By convention the first argument is the program itself. The list is taken by value, so it can
  // be extended here and its strings offer the writable pointers that argv asks for.
  words.insert(words.begin(), real_exiftool);
  std::vector<char*> argv;
  for (auto& word : words) {
    // These pointers lead into words, which must not change from here until the spawn: an
    // insertion could move the strings.
    argv.push_back(word.data());
  }
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Sends the child's standard output to /dev/null; its error output stays visible, so a complaint
  // from exiftool shows in the test log.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t child = 0;
  // The error comes back as the return value, not in errno. The program is named by its path, and
  // PATH is not searched.
  const int error = posix_spawn(&child, real_exiftool, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    return false;
  }
  int status = 0;
  // Waits for the child to end, so the file is finished when the function returns, and collects
  // the child so that no zombie is left.
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A JPEG with the given settings written by exiftool, dated with -P kept by exiftool.
void camera_image(shoot& s, const std::string& relative_path, std::int64_t time,
                  const std::vector<std::string>& settings) {
  // The file gets its time before exiftool rewrites it. -P then keeps that time, and
  // -overwrite_original prevents a backup copy from being left in the image folder.
  s.image(relative_path, time, tiny_jpeg());
  std::vector<std::string> words = {"-q", "-P", "-overwrite_original"};
  words.insert(words.end(), settings.begin(), settings.end());
  words.push_back((s.root() / relative_path).string());
  ASSERT_TRUE(run_exiftool(words)) << relative_path;
  // A changed date would upset the pairing by time and the times in the report, so it is caught
  // here, where the cause is plain.
  ASSERT_EQ(s.modification_time(relative_path), time) << relative_path;
}

const std::vector<std::string> studio_settings = {"-ISO=100",           "-ExposureTime=1/250",
                                                  "-FNumber=8",         "-ExposureProgram=Manual",
                                                  "-MeteringMode=Spot", "-FlashMode=Off"};

// Works for one digit only: 12 would give IMGP00012.JPG, with five digits where the pattern
// IMGP####.JPG has four.
std::string jpeg_name(const std::string& folder, int number) {
  return folder + "/IMGP000" + std::to_string(number) + ".JPG";
}

} // namespace

TEST(RealExiftool, ReportNamesTheSettingsThatDiffer) {
  // Without the real tool the test fails instead of being skipped.
  ASSERT_EQ(access(real_exiftool, X_OK), 0) << "exiftool is needed";
  const struct {
    const char* left_folder;
    const char* right_folder;
  } cases[] = {
      {"Raw-Left", "Raw-Right"},
      {"-left cam", "it's $right"},
  };
  const std::int64_t first = utc("2018-07-14 10:00:03");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.left_folder);
    shoot s;
    // The right camera's clock is 3 seconds behind; pair 2 differs in four settings.
    camera_image(s, jpeg_name(c.left_folder, 1), first, studio_settings);
    camera_image(s, jpeg_name(c.right_folder, 1), first - 3, studio_settings);
    camera_image(s, jpeg_name(c.left_folder, 2), first + 60, studio_settings);
    std::vector<std::string> changed = studio_settings;
    // The studio settings stay in the list and the new values follow them; the later value for a
    // tag is the one that ends up in the file, as the expected report shows.
    changed.insert(changed.end(), {"-ISO=1600", "-ExposureTime=1/60", "-FNumber=5.6",
                                   "-MeteringMode=Center-weighted average"});
    // Left minus right is 60 - 57 = 3 seconds, the same as for pair 1, so the clocks stay a
    // constant distance apart.
    camera_image(s, jpeg_name(c.right_folder, 2), first + 57, changed);

    const run_result result =
        s.run({"-p", "IMGP####.JPG", "-lf", c.left_folder, "-rf", c.right_folder, "-f", "1-2"});
    EXPECT_EQ(result.status, 0);
    const std::vector<std::string> expected = {
        std::string("pairsift: Sat 14-07-2018 10:01:03  ") + jpeg_name(c.left_folder, 2) +
            ", ISO: 100,  ExposureTime: 1/250, FNumber: 8.0, MeteringMode: Spot",
        std::string("pairsift: Sat 14-07-2018 10:01:00 ") + jpeg_name(c.right_folder, 2) +
            ", ISO: 1600, ExposureTime: 1/60,  FNumber: 5.6, MeteringMode: Center-weighted average",
    };
    // Pair 1 has equal settings and prints nothing, so pair 2's two lines are the complete output.
    // ExposureProgram and FlashMode are the same on both sides and are left out.
    EXPECT_EQ(result.lines, expected);
  }
}
