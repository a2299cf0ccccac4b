// exiftool failures: a tool that dies by a signal, ends with a non-zero status, never answers or
// never ends is a failed query with a line of its own, on both ways of asking, and no query waits
// beyond its time limit or leaves a process behind.
#include "test_support.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace pairsift_test;

namespace {

namespace fs = std::filesystem;

// A stand-in exiftool that prints the first line of the image file as its exif line. PER_IMAGE
// and KEPT_OPEN are shell commands run where a query is answered; "$argument" is the image and
// `answer <status>` gives the well-behaved answer of the kept-open protocol. Every process it
// starts notes its id in pids. The words that make the tool be kept open appear only in MARKER.
constexpr const char* stand_in = R"(#!/bin/sh
# MARKER
PATH=/usr/bin:/bin
pids='ROOT/pids'
echo $$ >>"$pids"
hang() { sleep 300 & echo $! >>"$pids"; wait; }
answer() {
  head -n 1 "$argument"
  printf '%s\n' "$echo3" | sed "s/[$]{status}/$1/"
  printf '{ready%s}\n' "$number"
}
if [ "$1" = -stay""_open ]; then
  while IFS= read -r line; do
    case $line in
      -echo3) IFS= read -r echo3 ;;
      -execute*) number=${line#-execute}; KEPT_OPEN ;;
      False) AT_FAREWELL; exit 0 ;;
      *) argument=$line ;;
    esac
  done
  exit 0
fi
for argument; do :; done
PER_IMAGE
)";

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  text.replace(text.find(from), from.size(), to);
  return text;
}

struct behaviour {
  std::string per_image = "head -n 1 \"$argument\"";
  std::string kept_open = "answer 0";
  std::string at_farewell = ":";
  bool kept = false; // the marker words are there
};

void install(shoot& s, const behaviour& b) {
  std::string script = replaced(stand_in, "ROOT", s.root().string());
  script = replaced(script, "MARKER",
                    b.kept ? "stands in for Image::ExifTool, knows -stay_open" : "stands in");
  script = replaced(script, "PER_IMAGE", b.per_image);
  script = replaced(script, "KEPT_OPEN", b.kept_open);
  script = replaced(script, "AT_FAREWELL", b.at_farewell);
  s.tool("exiftool", script);
}

// Two pairs whose files hold their exif lines; the second pair differs in its first field.
void two_pairs(shoot& s) {
  const std::int64_t start = utc("2018-07-14 10:00:00");
  s.image(image_name("Raw-Left", 1), start, "100\t1/250\n");
  s.image(image_name("Raw-Right", 1), start + 1, "100\t1/250\n");
  s.image(image_name("Raw-Left", 2), start + 60, "100\t1/250\n");
  s.image(image_name("Raw-Right", 2), start + 62, "400\t1/250\n");
}

bool alive(pid_t process) {
  if (kill(process, 0) != 0) {
    return false;
  }
  std::ifstream stat("/proc/" + std::to_string(process) + "/stat");
  std::string id;
  std::string name;
  std::string state;
  stat >> id >> name >> state;
  return state != "Z";
}

// The processes the stand-in noted that still run, given a moment for the last ones to be
// reaped by whoever inherited them.
std::vector<pid_t> survivors(const shoot& s) {
  std::vector<pid_t> noted;
  std::ifstream list(s.root() / "pids");
  for (pid_t process = 0; list >> process;) {
    noted.push_back(process);
  }
  std::vector<pid_t> running;
  for (int look = 0; look < 50; ++look) {
    running.clear();
    for (const pid_t process : noted) {
      if (alive(process)) {
        running.push_back(process);
      }
    }
    if (running.empty()) {
      break;
    }
    usleep(20000);
  }
  return running;
}

const std::string left_1 = "pairsift: exiftool (Raw-Left/IMGP0001.PEF) failed ";
const std::string right_1 = "pairsift: exiftool (Raw-Right/IMGP0001.PEF) failed ";
const std::string left_2 = "pairsift: exiftool (Raw-Left/IMGP0002.PEF) failed ";
const std::string right_2 = "pairsift: exiftool (Raw-Right/IMGP0002.PEF) failed ";
const std::string differing_left =
    "pairsift: Sat 14-07-2018 10:01:00  Raw-Left/IMGP0002.PEF, ImageWidth: 100";
const std::string differing_right =
    "pairsift: Sat 14-07-2018 10:01:02 Raw-Right/IMGP0002.PEF, ImageWidth: 400";
const std::string never = "<no answer in 1 seconds>";
// Pair 1 when the left query got no line.
const std::string empty_left =
    "pairsift: Sat 14-07-2018 10:00:00  Raw-Left/IMGP0001.PEF, ImageWidth: ";
const std::string full_right =
    "pairsift: Sat 14-07-2018 10:00:01 Raw-Right/IMGP0001.PEF, ImageWidth: 100";

const std::string on_left_1 = "case $argument in *Left/IMGP0001*) ";

} // namespace

TEST(ExifFailure, FailedQueriesAreReportedAndEndTheRunWithStatusOne) {
  const struct {
    const char* name;
    behaviour tool;
    std::vector<std::string> lines; // the whole standard error
  } cases[] = {
      {"per image: killed by a signal after its answer",
       {.per_image = "head -n 1 \"$argument\"; kill -9 $$"},
       {left_1 + "<killed by signal 9>", right_1 + "<killed by signal 9>",
        left_2 + "<killed by signal 9>", right_2 + "<killed by signal 9>", differing_left,
        differing_right}},
      {"per image: exit status 2 on the right",
       {.per_image = "head -n 1 \"$argument\"; case $argument in *Right*) exit 2;; esac"},
       {right_1 + "<exit status 2>", right_2 + "<exit status 2>", differing_left, differing_right}},
      {"per image: never answers, three times, then the rest fail at once",
       {.per_image = "hang"},
       {left_1 + never, right_1 + never, left_2 + never, right_2 + never}},
      {"per image: answers, then never ends",
       {.per_image = "head -n 1 \"$argument\"; " + on_left_1 + "hang;; esac"},
       {left_1 + "<did not end after its answer>", differing_left, differing_right}},
      {"per image: leaves a child holding its output",
       {.per_image =
            "head -n 1 \"$argument\"; " + on_left_1 + "sleep 300 & echo $! >>\"$pids\";; esac"},
       {left_1 + "<did not end after its answer>", differing_left, differing_right}},
      {"kept open: killed by a signal, the rest per image",
       {.kept_open = "kill -9 $$", .kept = true},
       {left_1 + "<killed by signal 9>", empty_left, full_right, differing_left, differing_right}},
      {"kept open: ends with status 2, the rest per image",
       {.kept_open = "exit 2", .kept = true},
       {left_1 + "<exit status 2>", empty_left, full_right, differing_left, differing_right}},
      {"kept open: one command's status 2",
       {.kept_open = on_left_1 + "answer 2;; *) answer 0;; esac", .kept = true},
       {left_1 + "<exit status 2>", differing_left, differing_right}},
      {"kept open: never answers, the rest per image",
       {.kept_open = "hang", .kept = true},
       {left_1 + never, empty_left, full_right, differing_left, differing_right}},
      {"kept open: prints its line but never ends the answer",
       {.kept_open = "head -n 1 \"$argument\"; hang", .kept = true},
       {left_1 + never, differing_left, differing_right}},
      {"kept open and per image: never answers",
       {.per_image = "hang", .kept_open = "hang", .kept = true},
       {left_1 + never, right_1 + never, left_2 + never, right_2 + never}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    shoot s;
    two_pairs(s);
    install(s, c.tool);
    run_options options;
    options.environment = {"PAIRSIFT_EXIFTOOL_TIMEOUT=1"};
    const auto started = std::chrono::steady_clock::now();
    const run_result result = s.run({"1-2"}, options);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.lines, c.lines) << result.standard_error;
    EXPECT_LT(took, std::chrono::seconds(10));
    EXPECT_EQ(survivors(s), std::vector<pid_t>{});
  }
}

// The failure line comes right after its query, before the pair's own lines, and what the tool
// printed is still compared.
TEST(ExifFailure, FailureLineStandsBeforeItsPairsReport) {
  shoot s;
  two_pairs(s);
  install(s, {.per_image =
                  "head -n 1 \"$argument\"; case $argument in *Left/IMGP0002*) exit 2;; esac"});
  const run_result result = s.run({"-v", "1-2"});
  EXPECT_EQ(result.status, 1);
  const std::vector<std::string> expected_tail = {
      left_2 + "<exit status 2>",
      "pairsift: Raw-Left/IMGP0002.PEF (Sat 14-07-2018 10:01:00) and Raw-Right/IMGP0002.PEF (Sat "
      "14-07-2018 10:01:02) Match (differ by 2 seconds)",
      differing_left, differing_right};
  ASSERT_GE(result.lines.size(), expected_tail.size());
  EXPECT_EQ(std::vector<std::string>(result.lines.end() - 4, result.lines.end()), expected_tail);
}

// A kept-open tool that does not leave when asked to is killed after a few seconds; every query
// was answered, so the run has not failed.
TEST(ExifFailure, KeptOpenToolThatWillNotLeaveIsKilled) {
  shoot s;
  two_pairs(s);
  install(s, {.at_farewell = "hang", .kept = true});
  const auto started = std::chrono::steady_clock::now();
  const run_result result = s.run({"1-2"});
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.lines, (std::vector<std::string>{differing_left, differing_right}));
  EXPECT_EQ(survivors(s), std::vector<pid_t>{});
}

TEST(ExifFailure, TimeoutSettingMustBeWholeSecondsOneOrMore) {
  const char* const refused[] = {"", "0", "-1", "+5", " 5", "5 ", "1.5", "ten", "30s"};
  for (const char* value : refused) {
    SCOPED_TRACE(std::string("\"") + value + "\"");
    shoot s;
    two_pairs(s);
    install(s, {});
    run_options options;
    options.environment = {std::string("PAIRSIFT_EXIFTOOL_TIMEOUT=") + value};
    const run_result result = s.run({"-v", "1-2"}, options);
    EXPECT_EQ(result.status, 1);
    ASSERT_FALSE(result.lines.empty());
    EXPECT_EQ(result.lines.back(), std::string("pairsift: PAIRSIFT_EXIFTOOL_TIMEOUT must be a "
                                               "whole number of seconds, 1 or more: ") +
                                       value);
    EXPECT_FALSE(fs::exists(s.root() / "pids")) << "exiftool was asked";
  }
  for (const char* value : {"1", "007", "99999999999"}) {
    SCOPED_TRACE(value);
    shoot s;
    two_pairs(s);
    install(s, {});
    run_options options;
    options.environment = {std::string("PAIRSIFT_EXIFTOOL_TIMEOUT=") + value};
    const run_result result = s.run({"1-2"}, options);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.lines, (std::vector<std::string>{differing_left, differing_right}));
  }
}

// Under -e a failed capture-time query is said right after it, counts for the exit status, and
// stops a rename: the image's file time may be a copy's.
TEST(ExifFailure, CaptureTimeFailuresAreSaidAndStopARename) {
  const struct {
    const char* name;
    behaviour tool;
    std::string failure;
  } cases[] = {
      {"per image: exit status 2",
       {.per_image = "head -n 1 \"$argument\"; case $argument in *Right/IMGP0001*) exit 2;; esac"},
       right_1 + "<exit status 2>"},
      {"kept open: one command's status 1",
       {.kept_open = on_left_1 + "answer 1;; *) answer 0;; esac", .kept = true},
       left_1 + "<exit status 1>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    shoot s;
    two_pairs(s);
    install(s, c.tool);
    // A report goes on with the file time; the comparison asks the image again.
    const run_result report = s.run({"-e", "1-2"});
    EXPECT_EQ(report.status, 1);
    EXPECT_EQ(report.lines,
              (std::vector<std::string>{
                  c.failure, c.failure,
                  "pairsift: Sat 14-07-2018 10:01:00.00  Raw-Left/IMGP0002.PEF, ImageWidth: 100",
                  "pairsift: Sat 14-07-2018 10:01:02.00 Raw-Right/IMGP0002.PEF, ImageWidth: 400"}));

    const run_result renaming = s.run({"-e", "-r", "1-2"});
    EXPECT_EQ(renaming.status, 1);
    EXPECT_EQ(renaming.lines,
              (std::vector<std::string>{
                  c.failure,
                  "pairsift: Nothing changed: the capture time of 1 image(s) could not be read"}));
    EXPECT_EQ(s.listing("Raw-Left"), (std::vector<std::string>{"IMGP0001.PEF", "IMGP0002.PEF"}));
    EXPECT_EQ(s.listing("Raw-Right"), (std::vector<std::string>{"IMGP0001.PEF", "IMGP0002.PEF"}));
    EXPECT_EQ(survivors(s), std::vector<pid_t>{});
  }
}
