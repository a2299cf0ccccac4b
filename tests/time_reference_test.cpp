// The threshold, the reference report, the error gate and the two menus.
#include "test_support.h"
#include "time_reference.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

using namespace pairsift_test;

namespace {

// Checks what happens before images are matched: reading the threshold, announcing the reference
// and its time window, stopping on images out of order, and asking at the two menus. The threshold
// cases call set_threshold directly; the other tests build a small shoot, run the binary over it
// and compare its standard error with the texts kept here. missed_shot and out_of_order lay out
// the two recurring shoots, without and with an order error. Answers are fed in as standard input,
// and folder listings show whether files were changed. Image times are offsets from t0, and the
// expected texts spell those times out.
const std::int64_t t0 = utc("2018-07-14 10:00:00");

using lines_t = std::vector<std::string>;

// Keeps the order of the parts, so an expected output can be put together from menus and reports
// in the order they are printed.
lines_t join(std::initializer_list<lines_t> parts) {
  lines_t all;
  for (const lines_t& part : parts) {
    all.insert(all.end(), part.begin(), part.end());
  }
  return all;
}

// The first count lines, or all of them when there are fewer.
lines_t head(const lines_t& lines, std::size_t count) {
  // The smaller of the two counts keeps the end iterator inside the vector, so a run that printed
  // too little fails the comparison instead of reading past the end.
  return lines_t(lines.begin(),
                 lines.begin() + static_cast<std::ptrdiff_t>(std::min(count, lines.size())));
}

bool has_line_starting(const lines_t& lines, const std::string& start) {
  for (const std::string& line : lines) {
    if (line.rfind(start, 0) == 0) {
      return true;
    }
  }
  return false;
}

// Right image 2 is missing: with renaming, left 2 goes and left 3 becomes left 2.
void missed_shot(shoot& s) {
  // The fake exiftool comes first on PATH and hides an installed one, so results do not depend on
  // the machine.
  s.silent_exiftool();
  s.left(1, t0);
  s.left(2, t0 + 60);
  s.left(3, t0 + 120);
  s.right(1, t0);
  // Right 2 has the time of left 3, not of left 2, which leaves left 2 alone, 60 seconds from
  // either right image.
  s.right(2, t0 + 120);
}

// Left image 2 is older than left image 1: one order error. Left 2 is also lone.
void out_of_order(shoot& s) {
  s.silent_exiftool();
  s.left(1, t0 + 10);
  // Exactly 10 seconds before left 1 and right 1. A window of 10 seconds therefore still reaches
  // right 1 from here and one of 5 does not; some rename cases below depend on that.
  s.left(2, t0);
  s.right(1, t0 + 10);
  s.right(2, t0 + 30);
}

// Spells out the times out_of_order gives its two left images, so the two have to change together.
const std::string order_error =
    "pairsift: ERROR: Image Raw-Left/IMGP0002.PEF (Sat 2018-07-14 10:00:00) is Older than Image "
    "Raw-Left/IMGP0001.PEF (Sat 2018-07-14 10:00:10) by 10 seconds but MUST be NEWER";
// The count of 1 fits out_of_order, which holds a single order error.
const std::string continue_line = "pairsift: 1 serious error(s) found. Continue at your own risk";
const lines_t error_menu = {"pairsift: Enter 1 or 2:", "    1: Ignore errors and Continue",
                            "    2: Quit"};
const std::string not_valid = "pairsift: Entry was not valid";
const std::string input_ended = "pairsift: Standard input ended before an answer was given";

// The report when no reference pair is given: a delta of 0 and the window of 10 seconds that
// applies without -t. The texts are compared letter by letter, including the spelling of
// "Threshhold". The first name is fixed, so this fits only ranges that start at 1.
lines_t report_by_filename(const char* last_name) {
  const std::string last = last_name;
  return {"pairsift: Will examine files from IMGP0001.PEF to " + last,
          "pairsift: Will match by filename",
          "pairsift: Expected Delta: 0, Time Threshhold: 10 (left file older than right file by "
          "10 seconds TO left file newer than right file by 10 seconds)"};
}

// Like the report above, this fits ranges that start at 1. The menu is printed anew after a wrong
// answer, so a test may expect it twice.
lines_t action_menu(const char* last_name) {
  const std::string last = last_name;
  return {"pairsift: Enter 1, 2, or 3:",
          "    1: Delete and Rename files as necessary to make contents of Raw-Left and Raw-Right "
          "match (between IMGP0001.PEF and " +
              last + ")",
          "    2: Report differences between the contents of Raw-Left and Raw-Right (between "
          "IMGP0001.PEF and " +
              last + ") but make NO changes",
          "    3: Quit"};
}

// Printed in place of the rename announcement when a verbose run has no -r.
std::string will_not_alter(const char* last_name) {
  return std::string("pairsift: Will NOT alter the contents of Raw-Left and Raw-Right (between "
                     "IMGP0001.PEF and ") +
         last_name + ")";
}

// With close_input set, standard input is /dev/null and the text is not used, which gives an end
// of input before any answer.
run_options typed(const std::string& input, bool close_input = false) {
  run_options options;
  options.input = input;
  options.close_input = close_input;
  return options;
}

// The left folder before any change. Finding this list again after a run shows that nothing was
// deleted or renamed.
const lines_t missed_shot_files = {"IMGP0001.PEF", "IMGP0002.PEF", "IMGP0003.PEF"};
const lines_t out_of_order_files = {"IMGP0001.PEF", "IMGP0002.PEF"};

} // namespace

// Blanks, tabs and one plus sign may come before the digits; a line feed, a minus sign, or
// anything after the digits is refused. Values above 2147483647, the largest 32-bit signed number,
// are cut to it, even where they have too many digits for 64 bits. Leading zeros do not count
// towards the size.
TEST(ReferenceThreshold, OnlyWholeSecondsAreTakenAndLargeValuesSaturate) {
  const struct {
    const char* text;
    bool taken;
    std::int64_t expected; // when taken
  } cases[] = {
      {"5", true, 5},
      {"0", true, 0},
      {"   12", true, 12},
      {" \t3", true, 3},
      {"+7", true, 7},
      {"2147483647", true, 2147483647},
      {"2147483648", true, 2147483647},
      {"99999999999999999999999", true, 2147483647},
      {"0000000000000000000000042", true, 42},
      {"", false, 0},
      {"-1", false, 0},
      {"-0", false, 0},
      {"O", false, 0},
      {"abc", false, 0},
      {"12abc", false, 0},
      {"8 9", false, 0},
      {"10 ", false, 0},
      {"+", false, 0},
      {"++3", false, 0},
      {"+-3", false, 0},
      {"\n3", false, 0},
      {"1.5", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.text + "\"");
    run_state state;
    state.opt_threshold = c.text;
    // set_threshold answers keep_going when it takes the text and 1 when it refuses it. What a
    // refusal leaves in state.threshold is not checked.
    EXPECT_EQ(set_threshold(state), c.taken ? keep_going : 1);
    if (c.taken) {
      EXPECT_EQ(state.threshold, c.expected);
    }
  }
}

TEST(ReferenceReport, ThreeLinesForEachKindOfReference) {
  // -f takes the first pair of the range and -l the last, and a range given backwards counts as
  // the same range. A pairing such as 1=2 names the reference itself, but -f wins over it. For 1=2
  // the delta is 2 - 60 = -58, and the window of 10 runs from -68 to -48.
  const struct {
    std::vector<std::string> arguments;
    std::string sentence;
    std::string delta_line;
  } cases[] = {
      {{"-l", "1-3"},
       "Image Raw-Left/IMGP0003.PEF (Sat 2018-07-14 10:02:03) is Newer than Image "
       "Raw-Right/IMGP0003.PEF (Sat 2018-07-14 10:02:00) by 3 seconds",
       "Expected Delta: 3, Time Threshhold: 10 (left file older than right file by 7 seconds TO "
       "left file newer than right file by 13 seconds)"},
      {{"-l", "3-1"},
       "Image Raw-Left/IMGP0003.PEF (Sat 2018-07-14 10:02:03) is Newer than Image "
       "Raw-Right/IMGP0003.PEF (Sat 2018-07-14 10:02:00) by 3 seconds",
       "Expected Delta: 3, Time Threshhold: 10 (left file older than right file by 7 seconds TO "
       "left file newer than right file by 13 seconds)"},
      {{"-f", "1-3"},
       "Image Raw-Left/IMGP0001.PEF (Sat 2018-07-14 10:00:02) is Newer than Image "
       "Raw-Right/IMGP0001.PEF (Sat 2018-07-14 10:00:00) by 2 seconds",
       "Expected Delta: 2, Time Threshhold: 10 (left file older than right file by 8 seconds TO "
       "left file newer than right file by 12 seconds)"},
      {{"-f", "1-3", "1=2"},
       "Image Raw-Left/IMGP0001.PEF (Sat 2018-07-14 10:00:02) is Newer than Image "
       "Raw-Right/IMGP0001.PEF (Sat 2018-07-14 10:00:00) by 2 seconds",
       "Expected Delta: 2, Time Threshhold: 10 (left file older than right file by 8 seconds TO "
       "left file newer than right file by 12 seconds)"},
      {{"1-3", "1=2"},
       "Image Raw-Left/IMGP0001.PEF (Sat 2018-07-14 10:00:02) is Older than Image "
       "Raw-Right/IMGP0002.PEF (Sat 2018-07-14 10:01:00) by 58 seconds",
       "Expected Delta: -58, Time Threshhold: 10 (left file older than right file by 68 seconds "
       "TO left file older than right file by 48 seconds)"},
      {{"1-3"},
       "Will match by filename",
       "Expected Delta: 0, Time Threshhold: 10 (left file older than right file by 10 seconds TO "
       "left file newer than right file by 10 seconds)"},
      {{"-n", "1-3"},
       "Will match by filename",
       "Expected Delta: 0, Time Threshhold: 10 (left file older than right file by 10 seconds TO "
       "left file newer than right file by 10 seconds)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    shoot s;
    s.silent_exiftool();
    // The left clock is 2 seconds ahead at the first two images and 3 at the last, so the delta
    // tells whether the first or the last pair served as the reference.
    s.left(1, t0 + 2);
    s.left(2, t0 + 62);
    s.left(3, t0 + 123);
    s.right(1, t0);
    s.right(2, t0 + 60);
    s.right(3, t0 + 120);
    std::vector<std::string> arguments = {"-v"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const run_result result = s.run(arguments);
    EXPECT_EQ(result.status, 0);
    // Without -r the fourth line says that nothing will be altered. What comes after it depends on
    // the matching and is not compared.
    const lines_t expected = {"pairsift: Will examine files from IMGP0001.PEF to IMGP0003.PEF",
                              "pairsift: " + c.sentence, "pairsift: " + c.delta_line,
                              will_not_alter("IMGP0003.PEF")};
    EXPECT_EQ(head(result.lines, 4), expected);
  }
}

TEST(ReferenceReport, PairingOutsideTheRangeIsReadFromItsFiles) {
  // The two pairs of the range agree on a delta of 0 that neither pairing's delta pairs, so the
  // reference check speaks first.
  const struct {
    // The range is 1-2, so the files named in these pairings lie wholly or partly outside it. For
    // 5=4 the delta is 304 - 300 = 4, and for 7=1 it is 450 - 0 = 450.
    const char* pairing;
    std::string sentence;
    std::int64_t delta;
  } cases[] = {
      {"5=4",
       "Image Raw-Left/IMGP0005.PEF (Sat 2018-07-14 10:05:04) is Newer than Image "
       "Raw-Right/IMGP0004.PEF (Sat 2018-07-14 10:05:00) by 4 seconds",
       4},
      // The link's own time is now; the target's time is what counts.
      {"7=1",
       "Image Raw-Left/IMGP0007.PEF (Sat 2018-07-14 10:07:30) is Newer than Image "
       "Raw-Right/IMGP0001.PEF (Sat 2018-07-14 10:00:00) by 450 seconds",
       450},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pairing);
    shoot s;
    s.silent_exiftool();
    s.left(1, t0);
    s.left(2, t0 + 60);
    s.right(1, t0);
    s.right(2, t0 + 60);
    s.right(4, t0 + 300);
    s.left(5, t0 + 304);
    s.image("elsewhere/target.PEF", t0 + 450);
    // The target is written relative to the folder the link lies in, hence the leading "..".
    std::filesystem::create_symlink("../elsewhere/target.PEF", s.root() / "Raw-Left/IMGP0007.PEF");
    const run_result result = s.run({"-v", "1-2", c.pairing});
    EXPECT_EQ(result.status, 0);
    // Stops this test before the lines are indexed, as reading past the end of a vector is
    // undefined.
    ASSERT_GE(result.lines.size(), 4U);
    EXPECT_EQ(result.lines[0], "pairsift: Check the reference: it pairs 0 of 2 images; the images "
                               "agree on a delta of 0 seconds, which pairs 2. Check the pair, or "
                               "use -a");
    EXPECT_EQ(result.lines[2], "pairsift: " + c.sentence);
    // Compares only the start of the line; the wording of the window has its own test below.
    EXPECT_EQ(result.lines[3].rfind("pairsift: Expected Delta: " + std::to_string(c.delta) +
                                        ", Time Threshhold: 10 (",
                                    0),
              0U)
        << result.lines[3];
  }
}

// The window runs from delta minus threshold to delta plus threshold, and the sign of each end
// picks the words: below zero older, zero same time, above zero newer. A delta of 10 with a
// threshold of 10 gives 0 and 20, hence "same time" and "newer by 20". The last case cuts the
// threshold to 2147483647, and its upper end of 2147483652 no longer fits in 32 bits.
TEST(ReferenceReport, WindowTexts) {
  const struct {
    std::int64_t delta;
    const char* threshold;
    const char* expected;
  } cases[] = {
      {0, "10",
       "Expected Delta: 0, Time Threshhold: 10 (left file older than right file by 10 seconds TO "
       "left file newer than right file by 10 seconds)"},
      {0, "0",
       "Expected Delta: 0, Time Threshhold: 0 (left file same time as right file TO left file "
       "same time as right file)"},
      {0, " +5",
       "Expected Delta: 0, Time Threshhold: 5 (left file older than right file by 5 seconds TO "
       "left file newer than right file by 5 seconds)"},
      {-20, "10",
       "Expected Delta: -20, Time Threshhold: 10 (left file older than right file by 30 seconds "
       "TO left file older than right file by 10 seconds)"},
      {10, "10",
       "Expected Delta: 10, Time Threshhold: 10 (left file same time as right file TO left file "
       "newer than right file by 20 seconds)"},
      {-10, "10",
       "Expected Delta: -10, Time Threshhold: 10 (left file older than right file by 20 seconds "
       "TO left file same time as right file)"},
      {5, "99999999999",
       "Expected Delta: 5, Time Threshhold: 2147483647 (left file older than right file by "
       "2147483642 seconds TO left file newer than right file by 2147483652 seconds)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    shoot s;
    s.silent_exiftool();
    // The single pair lies exactly delta seconds apart, and -f makes it the reference, so the run
    // works out the delta wanted.
    s.left(1, t0 + c.delta);
    s.right(1, t0);
    const run_result result = s.run({"-v", "-f", "-t", c.threshold, "1-1"});
    EXPECT_EQ(result.status, 0);
    ASSERT_GE(result.lines.size(), 3U);
    EXPECT_EQ(result.lines[2], std::string("pairsift: ") + c.expected);
  }
}

// With -v an order error ends the run with status 1 before the reference report. The whole output
// is compared, so an extra line would fail too, and the listing shows that -r had no effect.
TEST(ReferenceGate, VerboseRunQuitsOnOrderErrors) {
  shoot s;
  out_of_order(s);
  const run_result result = s.run({"-v", "-r", "1-2"});
  EXPECT_EQ(result.status, 1);
  const lines_t expected = {
      order_error,
      "pairsift: Quitting due to 1 serious error(s) found. To ignore errors, specify -i"};
  EXPECT_EQ(result.lines, expected);
  EXPECT_EQ(s.listing("Raw-Left"), out_of_order_files);
}

TEST(ReferenceGate, IgnoreLeavesNoTraceInTheConfirmation) {
  shoot s;
  out_of_order(s);
  const run_result result = s.run({"-v", "-i", "1-2"});
  EXPECT_EQ(result.status, 0);
  // One error line, three report lines and the closing line make the five compared. The error
  // itself is still printed; -i only takes away the stop.
  const lines_t expected =
      join({{order_error}, report_by_filename("IMGP0002.PEF"), {will_not_alter("IMGP0002.PEF")}});
  EXPECT_EQ(head(result.lines, 5), expected);
}

// Without -v or -pr order errors do not stop a report, nor a rename given -i; a rename without
// -i changes nothing.
TEST(ReferenceGate, WithoutVerboseOrPromptErrorsStopOnlyARenameWithoutIgnore) {
  // A report goes on with status 0, a rename with -i deletes the lone left 2, and a rename without
  // -i ends with status 1 and both files in place.
  const struct {
    std::vector<std::string> arguments;
    int status;
    lines_t left_files;
  } cases[] = {
      {{"1-2"}, 0, out_of_order_files},
      // A window of 5 seconds: in one of 10 the lone left 2 would lie within it of right 1,
      // which stops a rename before any change.
      {{"-r", "-i", "-t", "5", "1-2"}, 0, {"IMGP0001.PEF"}},
      {{"-r", "1-2"}, 1, out_of_order_files},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    shoot s;
    out_of_order(s);
    const run_result result = s.run(c.arguments);
    EXPECT_EQ(result.status, c.status);
    // The next check reads the first line, so an empty output has to stop the test here.
    ASSERT_FALSE(result.lines.empty());
    EXPECT_EQ(result.lines[0], order_error);
    EXPECT_FALSE(has_line_starting(result.lines, "pairsift: Quitting"));
    EXPECT_FALSE(has_line_starting(result.lines, "pairsift: Will examine"));
    // For the refused rename the output is compared whole: the error and the reason, nothing more.
    if (c.status == 1) {
      EXPECT_EQ(result.lines, (lines_t{order_error, "pairsift: Nothing changed: the image times "
                                                    "are out of order; give -i to go on "
                                                    "regardless"}));
    }
    EXPECT_EQ(s.listing("Raw-Left"), c.left_files);
  }
}

// "Ignore errors and Continue" is the answer that lets Delete and Rename go on.
TEST(ReferenceGate, IgnoringAtThePromptLetsARenameGoOn) {
  shoot s;
  out_of_order(s);
  // Within a window of 10 seconds left 2 would lie 10 from right 1, which stops the rename.
  const run_result result = s.run({"-pr", "-t", "5", "1-2"}, typed("1\n1\n"));
  EXPECT_EQ(result.status, 0) << result.standard_error;
  EXPECT_FALSE(has_line_starting(result.lines, "pairsift: Nothing changed"));
  EXPECT_EQ(s.listing("Raw-Left"), lines_t{"IMGP0001.PEF"});
}

TEST(ReferenceGate, PromptAsksOnceAndRepeatsOnlyTheMenu) {
  shoot s;
  out_of_order(s);
  // The 5 is refused, the 1 ignores the errors and the 2 asks for a report without changes.
  const run_result result = s.run({"-pr", "1-2"}, typed("5\n1\n2\n"));
  EXPECT_EQ(result.status, 0);
  // The error and the question to continue appear once, while the menu appears again after the
  // wrong answer.
  const lines_t expected = join({{order_error, continue_line},
                                 error_menu,
                                 {not_valid},
                                 error_menu,
                                 report_by_filename("IMGP0002.PEF"),
                                 action_menu("IMGP0002.PEF")});
  EXPECT_EQ(head(result.lines, expected.size()), expected);
  // This line belongs to a rename that found nothing to do, so its absence shows that answer 2
  // left renaming off.
  EXPECT_FALSE(has_line_starting(result.lines, "pairsift: No files renamed or deleted"));
}

// With -pr the question is put even though -i is given. Answer 2 quits with status 0, unlike the
// status 1 of a verbose run, and the action menu is not reached, so -r changes nothing.
TEST(ReferenceGate, PromptStillAsksWithIgnore) {
  shoot s;
  out_of_order(s);
  const run_result result = s.run({"-pr", "-i", "-r", "1-2"}, typed("2\n"));
  EXPECT_EQ(result.status, 0);
  const lines_t expected = join({{order_error, continue_line}, error_menu});
  EXPECT_EQ(result.lines, expected);
  EXPECT_EQ(s.listing("Raw-Left"), out_of_order_files);
}

// Blanks and tabs around the digit are accepted. An empty line, a second character or another
// digit is refused, and the menu comes again.
TEST(ReferenceMenus, ErrorMenuAnswers) {
  enum outcome { go_on, quit, invalid };
  const struct {
    const char* answer;
    outcome result;
  } cases[] = {
      {"1", go_on},      {" 1", go_on},     {"\t1", go_on},    {" \t 1", go_on}, {"1 ", go_on},
      {"1\t \t", go_on}, {"2", quit},       {" \t2 \t", quit}, {"", invalid},    {"  ", invalid},
      {"12", invalid},   {"1 a", invalid},  {"1a", invalid},   {" a", invalid},  {"3", invalid},
      {"0", invalid},    {"1\t2", invalid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.answer + "\"");
    shoot s;
    out_of_order(s);
    // Each case needs a way out after its answer: 2 quits the repeated error menu, 3 quits the
    // action menu, and quitting at once needs nothing more. No case gets as far as a rename, so
    // the folder has to be unchanged although -r is given.
    const char* follow_up = c.result == invalid ? "2\n" : c.result == go_on ? "3\n" : "";
    const run_result result =
        s.run({"-pr", "-r", "1-2"}, typed(std::string(c.answer) + "\n" + follow_up));
    EXPECT_EQ(result.status, 0);
    lines_t expected = join({{order_error, continue_line}, error_menu});
    if (c.result == invalid) {
      // Built up from the common start: a refused answer adds the notice and the menu again, while
      // going on adds the report and the action menu.
      expected = join({expected, {not_valid}, error_menu});
    } else if (c.result == go_on) {
      expected = join({expected, report_by_filename("IMGP0002.PEF"), action_menu("IMGP0002.PEF")});
    }
    EXPECT_EQ(result.lines, expected);
    EXPECT_EQ(s.listing("Raw-Left"), out_of_order_files);
  }
}

TEST(ReferenceMenus, ActionMenuAnswers) {
  enum outcome { rename_on, rename_off, quit, invalid };
  const struct {
    const char* answer;
    outcome result;
  } cases[] = {
      {"1", rename_on},     {" \t1", rename_on}, {"1 \t", rename_on}, {"2", rename_off},
      {"\t2 ", rename_off}, {"3", quit},         {"  3\t", quit},     {"", invalid},
      {"12", invalid},      {"1 a", invalid},    {" a", invalid},     {"4", invalid},
      {"0", invalid},       {"3 3", invalid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.answer + "\"");
    shoot s;
    s.silent_exiftool();
    // Both sides agree and are in order, so the error menu does not appear and a rename has
    // nothing to do.
    s.left(1, t0);
    s.left(2, t0 + 60);
    s.right(1, t0);
    s.right(2, t0 + 60);
    // A refused answer is followed by 3, which quits at the repeated menu.
    const char* follow_up = c.result == invalid ? "3\n" : "";
    const run_result result =
        s.run({"-pr", "1-2"}, typed(std::string(c.answer) + "\n" + follow_up));
    EXPECT_EQ(result.status, 0);
    const lines_t asked = join({report_by_filename("IMGP0002.PEF"), action_menu("IMGP0002.PEF")});
    if (c.result == invalid) {
      EXPECT_EQ(result.lines, join({asked, {not_valid}, action_menu("IMGP0002.PEF")}));
    } else if (c.result == quit) {
      // Quitting prints nothing after the menu, so the whole output is compared.
      EXPECT_EQ(result.lines, asked);
    } else {
      EXPECT_EQ(head(result.lines, asked.size()), asked);
      // With matching folders, a run that may rename says that it changed nothing and a report
      // does not; this line is what tells answer 1 from answer 2.
      EXPECT_EQ(has_line_starting(result.lines, "pairsift: No files renamed or deleted"),
                c.result == rename_on);
    }
  }
}

// The answer counts, not the option: 2 and 3 keep the files in spite of -r, and 1 renames without
// it. After the rename, left 2 is deleted and left 3 has taken its name, which leaves two files.
TEST(ReferenceMenus, ActionAnswerDecidesOverTheCommandLine) {
  const struct {
    std::vector<std::string> arguments;
    const char* input;
    lines_t left_files;
  } cases[] = {
      {{"-pr", "-r", "1-3"}, "2\n", missed_shot_files},
      {{"-pr", "1-3"}, "1\n", {"IMGP0001.PEF", "IMGP0002.PEF"}},
      {{"-pr", "-r", "1-3"}, "3\n", missed_shot_files},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments) + " " + c.input);
    shoot s;
    missed_shot(s);
    const run_result result = s.run(c.arguments, typed(c.input));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(s.listing("Raw-Left"), c.left_files);
    // The lone image is on the left, so the right folder stays the same whatever the answer.
    EXPECT_EQ(s.listing("Raw-Right"), (lines_t{"IMGP0001.PEF", "IMGP0002.PEF"}));
  }
}

TEST(ReferenceMenus, VerboseAnnouncesTheRenameFromTheCommandLine) {
  shoot s;
  missed_shot(s);
  const run_result result = s.run({"-v", "-r", "1-3"});
  EXPECT_EQ(result.status, 0);
  ASSERT_GE(result.lines.size(), 4U);
  // The three report lines come first. The fourth announces the rename, where a run without -r
  // would say that it will not alter anything.
  EXPECT_EQ(result.lines[3], "pairsift: Will Delete and Rename files as necessary to make "
                             "contents of Raw-Left and Raw-Right match (between IMGP0001.PEF and "
                             "IMGP0003.PEF)");
}

// An end of input counts as a failure with status 1, whereas choosing Quit gives 0. A last line
// without a line end still counts as an answer: the 3 is refused first, and only then is the end
// of input reported.
TEST(ReferenceMenus, EndOfInputAtEitherMenuEndsTheRun) {
  const struct {
    const char* name;
    bool errors;
    bool close_input;
    const char* input;
    lines_t expected;
  } cases[] = {
      {"error menu", true, true, "",
       join({{order_error, continue_line}, error_menu, {input_ended}})},
      {"error menu after a wrong answer", true, false, "x\n",
       join({{order_error, continue_line}, error_menu, {not_valid}, error_menu, {input_ended}})},
      {"error menu, answer without a line end", true, false, "3",
       join({{order_error, continue_line}, error_menu, {not_valid}, error_menu, {input_ended}})},
      {"action menu", false, true, "",
       join({report_by_filename("IMGP0003.PEF"), action_menu("IMGP0003.PEF"), {input_ended}})},
      {"action menu after the error menu", true, false, "1\n",
       join({{order_error, continue_line},
             error_menu,
             report_by_filename("IMGP0002.PEF"),
             action_menu("IMGP0002.PEF"),
             {input_ended}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    shoot s;
    // The case decides the shoot: order errors are needed to reach the error menu, and a shoot
    // without them goes straight to the action menu. The range follows, as the first has two left
    // images and the second three.
    if (c.errors) {
      out_of_order(s);
    } else {
      missed_shot(s);
    }
    const std::string range = c.errors ? "1-2" : "1-3";
    const run_result result = s.run({"-pr", "-r", range}, typed(c.input, c.close_input));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.lines, c.expected);
    // -r is given in each case, so an unchanged folder shows that a missing answer is not taken as
    // consent to rename.
    EXPECT_EQ(s.listing("Raw-Left"), c.errors ? out_of_order_files : missed_shot_files);
  }
}
