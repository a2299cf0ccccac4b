// The front of a run through the real binary: options, banner, usage listing, positional
// arguments, prompts and the program's own name.
#include "pairsift_version.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

using namespace pairsift_test;

namespace {

using lines = std::vector<std::string>;

lines banner(const std::string& name = "pairsift") {
  return {
      "pairsift Copyright (c) 2026 the pairsift developers",
      "Compare and match left and right images based upon exif data",
      "    using exiftool (https://exiftool.org/).",
      "Use " + name + " -h for more information.",
  };
}

// What the usage listing shows for each setting.
struct listing {
  std::string name = "pairsift";
  bool help = true; // false only for --help, which prints the listing without setting the flag
  bool csv = false;
  bool debug = false;
  bool automatic = false;
  bool exif_time = false;
  bool first = false;
  std::string picture = "<UNDEFINED>";
  bool ignore = false;
  std::string left = "Raw-Left";
  bool last = false;
  bool number = false;
  std::string pattern = "IMGP####.PEF";
  bool prompt = false;
  std::string right = "Raw-Right";
  bool rename = false;
  std::string threshold = "10";
  bool verbose = false;
  bool whole = false;
  bool settle = false;
  bool aside = false;
  bool undo = false;
};

std::string state(bool on) {
  return on ? "[enabled]" : "[disabled]";
}

lines usage(const listing& shown = {}) {
  return {
      shown.name + ": Compare Exif data to match stereoscopic pairs of photos",
      "pairsift Copyright (c) 2026 the pairsift developers",
      "Home page: https://pairsift.org/",
      "Published under the MIT License",
      "",
      "usage: " + shown.name + " -options start-end [left=right]",
      "options:",
      "  -?: Display these help messages " + state(shown.help),
      "  -h: Display these help messages " + state(shown.help),
      "  -a: Find the Clock Offset and Pair Automatically " + state(shown.automatic),
      "  -c: Write the Pairs as CSV to Standard Output " + state(shown.csv),
      "  -d: Debug Output " + state(shown.debug),
      "  -e: Use Capture Time from Exif rather than File Time " + state(shown.exif_time),
      "  -f: Use First Pair as Time Reference " + state(shown.first),
      "  -g value: Draw the Pairing as SVG to File [" + shown.picture + "]",
      "  -i: Ignore Errors " + state(shown.ignore),
      "  -lf value: Left Source Folder [" + shown.left + "]",
      "  -l: Use Last Pair as Time Reference " + state(shown.last),
      "  -n: Match Based on Image Number rather than Date/Time " + state(shown.number),
      "  -p value: Filename Pattern [" + shown.pattern + "]",
      "  -pr: Prompt for First, Last, and Match " + state(shown.prompt),
      "  -rf value: Right Source Folder [" + shown.right + "]",
      "  -r: Delete and Rename Files to Match Left and Right " + state(shown.rename),
      "  -t value: Time Difference Threshhold [" + shown.threshold + "]",
      "  -v: Verbose Output " + state(shown.verbose),
      "  -w: Take the Range from the Folders " + state(shown.whole),
      "  -s: Settle Doubts by Comparing the Previews " + state(shown.settle),
      "  -x: Set Lone Files Aside rather than Deleting them " + state(shown.aside),
      "  -u: Undo the Last Run " + state(shown.undo),
  };
}

lines then_usage(lines before, const listing& shown = {}) {
  const lines listed = usage(shown);
  before.insert(before.end(), listed.begin(), listed.end());
  return before;
}

std::string joined(const std::vector<std::string>& arguments) {
  std::string text;
  for (const std::string& argument : arguments) {
    text += "[" + argument + "]";
  }
  return text;
}

const std::string range_prompt = "pairsift: Enter Starting and Ending Range, for example 1-10";
const std::string pairing_prompt =
    "pairsift: Enter Numbers of Matching Left and Right Images, for example 3=5";
const std::string not_valid = "pairsift: Entry was not valid";
const std::string input_ended = "pairsift: Standard input ended before an answer was given";

run_options typed(const std::string& input) {
  run_options options;
  options.input = input;
  return options;
}

run_options closed_input() {
  run_options options;
  options.close_input = true;
  return options;
}

run_options started_as(const std::string& program) {
  run_options options;
  options.program = program;
  return options;
}

run_options named(const std::string& argv0) {
  run_options options;
  options.argv0 = argv0;
  return options;
}

bool starts_with(const std::string& text, const std::string& front) {
  return text.compare(0, front.size(), front) == 0;
}

// Runs in an empty shoot, so a command line that gets past the front touches no file.
class CommandLine : public ::testing::Test {
protected:
  // Every run that gets past the command line finds both folders and the images 1 to 10 that
  // the references of these tests name. Images 1 to 5 are pairs a minute apart; from 6 on the
  // gaps grow and the right clock runs a day and more further ahead each shot, so that no delta
  // pairs more than half of 1 to 10: ten pairs a minute apart would pair as well a shot away
  // from any reference, and the run would say so.
  CommandLine() {
    where.silent_exiftool();
    const std::int64_t start = utc("2018-07-14 10:00:00");
    constexpr std::int64_t ahead = 90000;
    for (std::int32_t number = 1; number <= 10; ++number) {
      const std::int64_t time = start + 60 * number + (number > 5 ? 7 * number * number : 0);
      where.left(number, time);
      where.right(number, time + (number > 5 ? ahead * (number - 5) : 0));
    }
  }
  run_result run(const std::vector<std::string>& arguments, const run_options& options = {}) {
    return where.run(arguments, options);
  }
  shoot where;
};

TEST_F(CommandLine, BannerWhenNothingIsAskedFor) {
  const std::vector<std::string> cases[] = {
      {},           {"-v"},
      {"-t", "5"},  {"-?", "-h"},
      {"-h", "-h"}, {"-lf", "a", "-rf", "b", "-p", "c", "-d", "-f", "-l", "-n", "-i", "-r"},
  };
  for (const auto& arguments : cases) {
    SCOPED_TRACE(joined(arguments));
    const run_result result = run(arguments);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.lines, banner());
    EXPECT_EQ(result.standard_output, "");
  }
}

TEST_F(CommandLine, UsageListingShowsTheSettingsAsGiven) {
  const struct {
    std::vector<std::string> arguments;
    lines before;
    listing shown;
  } cases[] = {
      {{"-h"}, {}, {}},
      {{"-?"}, {}, {}},
      {{"-?", "-?", "-h"}, {}, {}},
      {{"-d", "-i", "-l", "-r", "-v", "-lf", "L", "-rf", "R", "-p", "A#.JPG", "-t", "3", "-h"},
       {},
       {.debug = true,
        .ignore = true,
        .left = "L",
        .last = true,
        .pattern = "A#.JPG",
        .right = "R",
        .rename = true,
        .threshold = "3",
        .verbose = true}},
      {{"-f", "-h"}, {}, {.first = true}},
      {{"-c", "-h"}, {}, {.csv = true}},
      {{"-g", "day.svg", "-h"}, {}, {.picture = "day.svg"}},
      {{"-n", "-h"}, {}, {.number = true}},
      {{"-v", "-v", "-h"}, {}, {}},
      {{"-V", "-h"}, {}, {.verbose = true}},
      {{"-LF", "folder", "-h"}, {}, {.left = "folder"}},
      {{"-lf", "a", "-lf", "b", "-h"}, {}, {.left = "b"}},
      // A value is taken whatever it looks like.
      {{"-lf", "-v", "-t", "-5", "-h"}, {}, {.left = "-v", .threshold = "-5"}},
      {{"-p", "r", "-h"}, {}, {.pattern = "r"}},
      {{"-t", "", "-h"}, {}, {.threshold = ""}},
      {{"-v", "-t", "5", "-q"},
       {"Error: unrecognized option -q", "pairsift: Invalid Start-End Range: -q"},
       {.threshold = "5", .verbose = true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.arguments));
    const run_result result = run(c.arguments);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.lines, then_usage(c.before, c.shown));
    EXPECT_EQ(result.standard_output, "");
  }
}

std::string joined_lines(const lines& listed) {
  std::string text;
  for (const std::string& line : listed) {
    text += line + "\n";
  }
  return text;
}

// Three numbers joined by dots; std::regex is avoided, as g++ 12 warns inside it under -O2.
bool is_version_number(const std::string& text) {
  int numbers = 0;
  for (std::size_t at = 0; at <= text.size(); ++at) {
    const std::size_t end = std::min(text.find('.', at), text.size());
    const std::string part = text.substr(at, end - at);
    if (part.empty() || part.find_first_not_of("0123456789") != std::string::npos) {
      return false;
    }
    ++numbers;
    at = end;
  }
  return numbers == 3;
}

TEST(Version, ComesFromTheBuildAsThreeNumbers) {
  EXPECT_TRUE(is_version_number(pairsift_version)) << pairsift_version;
  for (const char* wrong : {"", "1.1", "1.1.0.0", "1..0", "@PROJECT_VERSION@", "1.1.0 "}) {
    EXPECT_FALSE(is_version_number(wrong)) << wrong;
  }
}

// Only the very first argument, typed exactly, is a long option; whatever follows is not read.
TEST_F(CommandLine, HelpAndVersionAsFirstArgumentGoToStandardOutput) {
  const std::string version_line = std::string("pairsift ") + pairsift_version + "\n";
  const struct {
    std::vector<std::string> arguments;
    std::string argv0;
    std::string output;
  } cases[] = {
      {{"--version"}, "", version_line},
      {{"--version", "-q", "1-10"}, "", version_line},
      // The version line names the program, not the name it was started under.
      {{"--version"}, "/opt/bin/stereo.sh", version_line},
      {{"--help"}, "", joined_lines(usage({.help = false}))},
      {{"--help", "-v", "-t", "5", "1-10", "3=5"}, "", joined_lines(usage({.help = false}))},
      {{"--help"}, "tools/stereo", joined_lines(usage({.name = "stereo", .help = false}))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.arguments) + " as " + c.argv0);
    const run_result result = run(c.arguments, named(c.argv0));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.standard_output, c.output);
    EXPECT_EQ(result.standard_error, "");
  }
}

TEST_F(CommandLine, LongOptionsElsewhereAreUnrecognized) {
  const struct {
    std::vector<std::string> arguments;
    lines before;
    listing shown;
  } cases[] = {
      {{"-v", "--help"},
       {"Error: unrecognized option --help", "pairsift: Invalid Start-End Range: --help"},
       {.verbose = true}},
      {{"-h", "--version"},
       {"Error: unrecognized option --version", "pairsift: Invalid Start-End Range: --version"},
       {}},
      {{"--HELP"},
       {"Error: unrecognized option --HELP", "pairsift: Invalid Start-End Range: --HELP"},
       {}},
      {{"--Version", "1-10"},
       {"Error: unrecognized option --Version", "pairsift: Invalid Parameter: --Version"},
       {}},
      {{"--help=all"},
       {"Error: unrecognized option --help=all", "pairsift: Invalid Start-End Range: --help=all"},
       {}},
      {{"1-10", "--version"}, {"pairsift: Invalid Left=Right Pairing: --version"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.arguments));
    const run_result result = run(c.arguments);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.lines, then_usage(c.before, c.shown));
    EXPECT_EQ(result.standard_output, "");
  }
}

TEST_F(CommandLine, LongOptionThatCannotBeWrittenFails) {
  for (const char* typed : {"--version", "--help"}) {
    SCOPED_TRACE(typed);
    run_options to_full_disk = started_as("/bin/sh");
    to_full_disk.argv0 = "sh";
    const run_result result =
        run({"-c", "exec \"$0\" \"$1\" >/dev/full", pairsift_binary(), typed}, to_full_disk);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.lines, lines{"pairsift: standard output: No space left on device"});
  }
}

TEST_F(CommandLine, OptionScannerMessages) {
  const struct {
    std::vector<std::string> arguments;
    lines before;
    listing shown;
  } cases[] = {
      {{"-t"},
       {"Error: required value missing for -t", "Error: required value missing for -t",
        "Error: unrecognized option -t", "pairsift: Invalid Start-End Range: -t"},
       {}},
      {{"-T"},
       {"Error: required value missing for -T", "Error: unrecognized option -T",
        "pairsift: Invalid Start-End Range: -T"},
       {}},
      {{"-v", "-lf"},
       {"Error: required value missing for -lf", "Error: required value missing for -lf",
        "Error: unrecognized option -lf", "pairsift: Invalid Start-End Range: -lf"},
       {.verbose = true}},
      {{"-q", "1-10"}, {"Error: unrecognized option -q", "pairsift: Invalid Parameter: -q"}, {}},
      {{"-q"}, {"Error: unrecognized option -q", "pairsift: Invalid Start-End Range: -q"}, {}},
      {{"-q", "1-10", "3=5"}, {"Error: unrecognized option -q"}, {}},
      // The scan ends at the unknown option: the -v after it is not read.
      {{"-q", "-v"}, {"Error: unrecognized option -q", "pairsift: Invalid Parameter: -q"}, {}},
      // Only the front is scanned: -v after the range is a pairing, and a bad one.
      {{"1-10", "-v"}, {"pairsift: Invalid Left=Right Pairing: -v"}, {}},
      {{"-t5"}, {"Error: unrecognized option -t5", "pairsift: Invalid Start-End Range: -t5"}, {}},
      {{"-vd"}, {"Error: unrecognized option -vd", "pairsift: Invalid Start-End Range: -vd"}, {}},
      {{"-"}, {"Error: unrecognized option -", "pairsift: Invalid Start-End Range: -"}, {}},
      {{"--v", "1-10", "3=5"}, {"Error: unrecognized option --v"}, {}},
      {{"-prx", "-v", "1-10"}, {"Error: unrecognized option -prx"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.arguments));
    const run_result result = run(c.arguments);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.lines, then_usage(c.before, c.shown));
  }
}

TEST_F(CommandLine, InvalidPositionalArgumentsAreAllReportedBeforeTheListing) {
  const struct {
    std::vector<std::string> arguments;
    lines before;
    listing shown;
  } cases[] = {
      {{"0-10"}, {"pairsift: Invalid Start-End Range: 0-10"}, {}},
      {{"1,10"}, {"pairsift: Invalid Start-End Range: 1,10"}, {}},
      {{"3=5"}, {"pairsift: Invalid Start-End Range: 3=5"}, {}},
      {{"1 - 10"}, {"pairsift: Invalid Start-End Range: 1 - 10"}, {}},
      {{"10"}, {"pairsift: Invalid Start-End Range: 10"}, {}},
      {{"2147483648-5"}, {"pairsift: Invalid Start-End Range: 2147483648-5"}, {}},
      {{"1-10", "3-5"}, {"pairsift: Invalid Left=Right Pairing: 3-5"}, {}},
      {{"1-10", "3=0"}, {"pairsift: Invalid Left=Right Pairing: 3=0"}, {}},
      {{"1-10", "=5"}, {"pairsift: Invalid Left=Right Pairing: =5"}, {}},
      {{"3=5", "1=10"}, {"pairsift: Invalid Start-End Range: 1=10"}, {}},
      {{"0-10", "0=5"},
       {"pairsift: Invalid Start-End Range: 0-10", "pairsift: Invalid Left=Right Pairing: 0=5"},
       {}},
      {{"0=5", "0-10"},
       {"pairsift: Invalid Left=Right Pairing: 0=5", "pairsift: Invalid Start-End Range: 0-10"},
       {}},
      {{"1,10", "3=5"}, {"pairsift: Invalid Parameter: 1,10"}, {}},
      {{"1,10", "0-0"}, {"pairsift: Invalid Parameter: 1,10"}, {}},
      {{"12", "3=5"}, {"pairsift: Invalid Parameter: 12"}, {}},
      {{"1-10", "3=5", "7"}, {"pairsift: Start-End Range Must be Specified"}, {}},
      {{"3=5", "1-10", "-pr"}, {"pairsift: Start-End Range Must be Specified"}, {}},
      {{"-h", "1-10", "3=5", "7"}, {}, {}},
      {{"-f", "3=5", "1-10"},
       {"pairsift: Options -f and -l and -n are not valid with Left=Right Pairing: 3=5"},
       {.first = true}},
      {{"-n", "3=5", "0-10"},
       {"pairsift: Options -f and -l and -n are not valid with Left=Right Pairing: 3=5",
        "pairsift: Invalid Start-End Range: 0-10"},
       {.number = true}},
      {{"-l", "0=5", "1-10"}, {"pairsift: Invalid Left=Right Pairing: 0=5"}, {.last = true}},
      {{"-f", "-l", "1-10"},
       {"pairsift: Options -f and -l and -n may not be specified together"},
       {.first = true, .last = true}},
      {{"-f", "-n", "3=5", "1-10"},
       {"pairsift: Options -f and -l and -n are not valid with Left=Right Pairing: 3=5",
        "pairsift: Options -f and -l and -n may not be specified together"},
       {.first = true, .number = true}},
      {{"-l", "-n", "0-10", "0=5"},
       {"pairsift: Invalid Start-End Range: 0-10", "pairsift: Invalid Left=Right Pairing: 0=5",
        "pairsift: Options -f and -l and -n may not be specified together"},
       {.last = true, .number = true}},
      {{"-q", "-f", "-l"}, {"Error: unrecognized option -q"}, {}},
      // Ranges larger than the tables take, in either order and in either position.
      {{"1-1000001"}, {"pairsift: Start-End Range Too Large: 1-1000001"}, {}},
      {{"1000001-1"}, {"pairsift: Start-End Range Too Large: 1000001-1"}, {}},
      {{"1-2147483647"}, {"pairsift: Start-End Range Too Large: 1-2147483647"}, {}},
      {{"1-1000001", "0=1"},
       {"pairsift: Start-End Range Too Large: 1-1000001",
        "pairsift: Invalid Left=Right Pairing: 0=1"},
       {}},
      {{"3=5", "1-1000001"}, {"pairsift: Start-End Range Too Large: 1-1000001"}, {}},
      // -w takes the range from the folders: a pairing may stand beside it, nothing else.
      {{"-w", "1-10"}, {"pairsift: Give a range or -w, not both"}, {.whole = true}},
      {{"-w", "3=5", "0-10"}, {"pairsift: Give a range or -w, not both"}, {.whole = true}},
      {{"-w", "1-10", "2-3"}, {"pairsift: Give a range or -w, not both"}, {.whole = true}},
      {{"-w", "1-"}, {"pairsift: Invalid Left=Right Pairing: 1-"}, {.whole = true}},
      {{"-w", "x"}, {"pairsift: Invalid Left=Right Pairing: x"}, {.whole = true}},
      {{"-w", "0=5"}, {"pairsift: Invalid Left=Right Pairing: 0=5"}, {.whole = true}},
      {{"-w", "3=5", "4=6"}, {"pairsift: Invalid Left=Right Pairing: 4=6"}, {.whole = true}},
      {{"-w", "-f", "3=5"},
       {"pairsift: Options -f and -l and -n are not valid with Left=Right Pairing: 3=5"},
       {.first = true, .whole = true}},
      {{"-W", "-f", "-l"},
       {"pairsift: Options -f and -l and -n may not be specified together"},
       {.first = true, .last = true, .whole = true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.arguments));
    const run_result result = run(c.arguments);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.lines, then_usage(c.before, c.shown));
  }
}

// The previews settle -a's doubts: without -a the run stops before it looks at a folder.
TEST_F(CommandLine, SettlingNeedsAutomaticPairing) {
  const struct {
    std::vector<std::string> arguments;
    listing shown;
  } cases[] = {
      {{"-s", "1-10"}, {.help = false, .settle = true}},
      {{"-s", "-w"}, {.help = false, .whole = true, .settle = true}},
      {{"-v", "-S", "-r", "1-10", "3=5"},
       {.help = false, .rename = true, .verbose = true, .settle = true}},
      {{"-s", "-n", "1-10"}, {.help = false, .number = true, .settle = true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.arguments));
    const run_result result = run(c.arguments);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.lines, then_usage({"pairsift: -s needs -a"}, c.shown));
  }
  // Given twice the toggle is off again, and the run goes on as without it.
  const run_result twice = run({"-s", "-s", "1-10"});
  EXPECT_TRUE(std::find(twice.lines.begin(), twice.lines.end(), "pairsift: -s needs -a") ==
              twice.lines.end());
}

std::string examine_line(std::int32_t start, std::int32_t end) {
  return "pairsift: Will examine files from " + image_name("", start).substr(1) + " to " +
         image_name("", end).substr(1);
}

// The reference line of a verbose run: matching by name (left 0), or the reference pair.
void expect_reference(const std::string& line, std::int32_t left, std::int32_t right) {
  if (left == 0) {
    EXPECT_EQ(line, "pairsift: Will match by filename");
    return;
  }
  EXPECT_TRUE(starts_with(line, "pairsift: Image " + image_name("Raw-Left", left) + " (")) << line;
  EXPECT_NE(line.find(" Image " + image_name("Raw-Right", right) + " ("), std::string::npos)
      << line;
}

// A verbose run names its range and its reference before matching anything.
TEST_F(CommandLine, ValidPositionalFormsReachTheRun) {
  const struct {
    std::vector<std::string> arguments;
    std::int32_t start, end, reference_left, reference_right;
  } cases[] = {
      {{"-v", "1-10"}, 1, 10, 0, 0},
      {{"-v", "10-1"}, 1, 10, 0, 0},
      {{"-v", "5-5"}, 5, 5, 0, 0},
      {{"-v", "007-010"}, 7, 10, 0, 0},
      {{"-v", "1-10", "3=5"}, 1, 10, 3, 5},
      {{"-v", "3=5", "1-10"}, 1, 10, 3, 5},
      {{"-v", "-f", "1-10", "3=5"}, 1, 10, 1, 1},
      {{"-v", "-l", "10-1"}, 1, 10, 10, 10},
      {{"-v", "-n", "1-3"}, 1, 3, 0, 0},
      {{"-V", "-t", "7", "2-4"}, 2, 4, 0, 0},
      {{"-v", "1000000-1"}, 1, 1000000, 0, 0},
      // -w alone is no call for the banner: the folders hold the range.
      {{"-v", "-w"}, 1, 10, 0, 0},
      {{"-v", "-W", "3=5"}, 1, 10, 3, 5},
      {{"-v", "-w", "-f"}, 1, 10, 1, 1},
      {{"-v", "-w", "-l"}, 1, 10, 10, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.arguments));
    const run_result result = run(c.arguments);
    EXPECT_EQ(result.status, 0);
    ASSERT_GE(result.lines.size(), 2u) << result.standard_error;
    EXPECT_EQ(result.lines[0], examine_line(c.start, c.end));
    expect_reference(result.lines[1], c.reference_left, c.reference_right);
  }
}

TEST_F(CommandLine, ToggleGivenTwiceIsOffAgain) {
  // -v -v runs quietly where -v alone describes the run.
  const run_result quiet = run({"-v", "-v", "1-5"});
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.lines, lines{});
  const run_result verbose = run({"-v", "1-5"});
  EXPECT_EQ(verbose.status, 0);
  ASSERT_FALSE(verbose.lines.empty());
  EXPECT_EQ(verbose.lines[0], examine_line(1, 5));
}

TEST_F(CommandLine, LargestImageNumbersWorkLikeAnyOther) {
  where.left(2147483646, utc("2018-07-14 10:00:00"));
  where.right(2147483646, utc("2018-07-14 10:00:02"));
  where.left(2147483647, utc("2018-07-14 10:01:00"));
  where.right(2147483647, utc("2018-07-14 10:01:03"));
  const run_result result = run({"-v", "2147483647-2147483600"});
  EXPECT_EQ(result.status, 0);
  ASSERT_GE(result.lines.size(), 6u) << result.standard_error;
  EXPECT_EQ(result.lines[0], examine_line(2147483600, 2147483647));
  EXPECT_EQ(result.lines[4],
            "pairsift: Matching Raw-Left/IMGP2147483646.PEF (Sat 14-07-2018 10:00:00) to "
            "Raw-Right/IMGP2147483646.PEF (Sat 14-07-2018 10:00:02), Differ by 2 seconds");
  EXPECT_EQ(result.lines[5],
            "pairsift: Matching Raw-Left/IMGP2147483647.PEF (Sat 14-07-2018 10:01:00) to "
            "Raw-Right/IMGP2147483647.PEF (Sat 14-07-2018 10:01:03), Differ by 3 seconds");
}

TEST_F(CommandLine, PromptsAreSkippedWhenTheCommandLineHasTheRange) {
  const run_result result = run({"-pr", "1-10", "3=5"}, typed("3\n"));
  EXPECT_EQ(result.status, 0);
  ASSERT_GE(result.lines.size(), 2u) << result.standard_error;
  EXPECT_EQ(result.lines[0], examine_line(1, 10));
  expect_reference(result.lines[1], 3, 5);
  EXPECT_EQ(result.lines.back(), "    3: Quit");
}

// Each flow answers the prompts and then quits at the action menu.
TEST_F(CommandLine, PromptedEntryAcceptsAndRejectsAnswers) {
  const struct {
    const char* label;
    std::vector<std::string> arguments;
    std::string input;
    lines asked;
    std::int32_t start, end, reference_left, reference_right;
  } cases[] = {
      {"plain", {"-pr"}, "1-10\n3=5\n", {range_prompt, pairing_prompt}, 1, 10, 3, 5},
      {"padded",
       {"-pr"},
       " \t10 - 1 \t\r\n  3 = 5 \n",
       {range_prompt, pairing_prompt},
       1,
       10,
       3,
       5},
      {"other separators", {"-PR"}, "1=10\n3,5\n", {range_prompt, pairing_prompt}, 1, 10, 3, 5},
      {"blank separator", {"-pr"}, "1 10\n3 5\n", {range_prompt, pairing_prompt}, 1, 10, 3, 5},
      {"bad ranges",
       {"-pr"},
       "0-10\n\n-5\n5-\nx\n1-0\n2147483648-1\n4-2\n3=4\n",
       {range_prompt, not_valid, range_prompt, not_valid, range_prompt, not_valid, range_prompt,
        not_valid, range_prompt, not_valid, range_prompt, not_valid, range_prompt, not_valid,
        range_prompt, pairing_prompt},
       2,
       4,
       3,
       4},
      {"bad pairings",
       {"-pr"},
       "1-10\n\n0=5\n3=\nx\n 3=5\n",
       {range_prompt, pairing_prompt, not_valid, pairing_prompt, not_valid, pairing_prompt,
        not_valid, pairing_prompt, not_valid, pairing_prompt},
       1,
       10,
       3,
       5},
      {"range too large",
       {"-pr"},
       "1-1000001\n1000001 1\n1-1000000\n3=5\n",
       {range_prompt, not_valid, range_prompt, not_valid, range_prompt, pairing_prompt},
       1,
       1000000,
       3,
       5},
      {"-n asks only the range", {"-pr", "-n"}, "1-3\n", {range_prompt}, 1, 3, 0, 0},
      {"-f asks only the range", {"-pr", "-f"}, "1-3\n", {range_prompt}, 1, 3, 1, 1},
      {"-l asks only the range", {"-pr", "-l"}, "1-3\n", {range_prompt}, 1, 3, 3, 3},
      {"-w asks only the pairing", {"-pr", "-w"}, "3=5\n", {pairing_prompt}, 1, 10, 3, 5},
      {"-w -n asks nothing", {"-pr", "-w", "-n"}, "", {}, 1, 10, 0, 0},
      {"-w with a pairing asks nothing", {"-pr", "-w", "2=4"}, "", {}, 1, 10, 2, 4},
      {"three arguments are ignored",
       {"-pr", "7-9", "1=1", "x"},
       "1-10\n3=5\n",
       {range_prompt, pairing_prompt},
       1,
       10,
       3,
       5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const run_result result = run(c.arguments, typed(c.input + "3\n"));
    EXPECT_EQ(result.status, 0);
    ASSERT_GE(result.lines.size(), c.asked.size() + 2) << result.standard_error;
    const auto answered = result.lines.begin() + static_cast<std::ptrdiff_t>(c.asked.size());
    EXPECT_EQ(lines(result.lines.begin(), answered), c.asked);
    EXPECT_EQ(answered[0], examine_line(c.start, c.end));
    expect_reference(answered[1], c.reference_left, c.reference_right);
    EXPECT_EQ(result.lines.back(), "    3: Quit");
  }
}

TEST_F(CommandLine, PromptsComeBeforeTheUsageListing) {
  const struct {
    std::vector<std::string> arguments;
    std::string input;
    lines before;
    listing shown;
  } cases[] = {
      {{"-h", "-pr"}, "1-10\n3=5\n", {range_prompt, pairing_prompt}, {.prompt = true}},
      {{"-PR", "-h"},
       "5 5\n\n1 1\n",
       {range_prompt, pairing_prompt, not_valid, pairing_prompt},
       {.prompt = true}},
      {{"-pr", "-q", "a", "b"},
       "1-2\n1=1\n",
       {"Error: unrecognized option -q", range_prompt, pairing_prompt},
       {.prompt = true}},
      {{"-pr", "-f", "-l"},
       "1-3\n",
       {range_prompt, "pairsift: Options -f and -l and -n may not be specified together"},
       {.first = true, .last = true, .prompt = true}},
      {{"-h", "-pr", "-w"}, "3=5\n", {pairing_prompt}, {.prompt = true, .whole = true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.arguments));
    const run_result result = run(c.arguments, typed(c.input));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.lines, then_usage(c.before, c.shown));
  }
}

// No answer can come: the run ends at once, without a usage listing, whatever came before.
TEST_F(CommandLine, EndOfInputAtAPromptEndsTheRun) {
  const struct {
    std::vector<std::string> arguments;
    std::string input;
    lines expected;
  } cases[] = {
      {{"-pr"}, "", {range_prompt, input_ended}},
      {{"-pr"}, "1-10\n", {range_prompt, pairing_prompt, input_ended}},
      {{"-pr"}, "1-10\n\n", {range_prompt, pairing_prompt, not_valid, pairing_prompt, input_ended}},
      {{"-pr"},
       "0-10\n\n",
       {range_prompt, not_valid, range_prompt, not_valid, range_prompt, input_ended}},
      {{"-pr", "-n"}, "", {range_prompt, input_ended}},
      {{"-pr", "-f", "-l"}, "", {range_prompt, input_ended}},
      {{"-h", "-pr"}, "1-10\n", {range_prompt, pairing_prompt, input_ended}},
      {{"-pr", "-q", "a", "b"}, "", {"Error: unrecognized option -q", range_prompt, input_ended}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.arguments) + " input \"" + c.input + "\"");
    for (bool closed : {false, true}) {
      if (closed && !c.input.empty()) {
        continue;
      }
      const run_result result = run(c.arguments, closed ? closed_input() : typed(c.input));
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(result.lines, c.expected);
    }
  }
}

TEST_F(CommandLine, ProgramNameThroughLinksWithOtherNames) {
  const struct {
    std::string link;
    std::string name;
  } cases[] = {
      {"pairsift.sh", "pairsift"},
      {"pairsift.old.sh", "pairsift.old"},
      {".pairsift", ""},
      {"pairsift.", "pairsift"},
      {"tools.d/pairsift", "pairsift"},
      {"tools.d/stereo-sort", "stereo-sort"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    const std::filesystem::path link = where.root() / "links" / c.link;
    std::filesystem::create_directories(link.parent_path());
    std::filesystem::create_symlink(pairsift_binary(), link);
    const run_result shown_banner = run({}, started_as(link.string()));
    EXPECT_EQ(shown_banner.status, 0);
    EXPECT_EQ(shown_banner.lines, banner(c.name));
    const run_result listed = run({"0-1"}, started_as(link.string()));
    EXPECT_EQ(listed.status, 1);
    EXPECT_EQ(listed.lines,
              then_usage({c.name + ": Invalid Start-End Range: 0-1"}, {.name = c.name}));
  }
}

TEST_F(CommandLine, LongProgramNameIsCut) {
  const std::string a1000(1000, 'a');
  const struct {
    std::string argv0;
    std::string name;
  } cases[] = {
      {std::string(1023, 'n'), std::string(1023, 'n')},
      {"dir.d/" + std::string(1023, 'n') + ".sh", std::string(1023, 'n')},
      {a1000 + std::string(100, 'b') + ".sh", a1000 + std::string(23, 'b')},
      {std::string(2000, 'c'), std::string(1023, 'c')},
      {std::string(2000, 'c') + ".x.y", std::string(1023, 'c')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argv0.size());
    const run_result result = run({"0-1"}, named(c.argv0));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.lines,
              then_usage({c.name + ": Invalid Start-End Range: 0-1"}, {.name = c.name}));
  }
}

} // namespace
