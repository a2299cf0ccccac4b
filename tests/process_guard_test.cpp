// No exiftool outlives a run, however the run ends: its normal end, every early stop after the
// tools have started, the signals that end a run, a closed pipe, SIGKILL. And the standard
// descriptors a run finds closed are never taken by the tools' pipes.
#include "test_support.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

using namespace pairsift_test;

namespace {

namespace fs = std::filesystem;

const std::int64_t t0 = utc("2018-07-14 10:00:00");

// Honours -stay_open as exiftool does, polling its input forever once it has ended, and so is
// kept open: the two words exiftool is known by stand in its comment. Every image has no time and
// no settings. It notes its process number in ROOT/tools, and again in ROOT/farewells when it is
// told to end.
const char* const polling_exiftool = R"(#!/usr/bin/perl
# A stand-in for Image::ExifTool that keeps -stay_open.
use strict;
use warnings;
if (open(my $log, '>>', 'ROOT/tools')) { print $log "$$\n"; close $log; }
$| = 1;
my $answer = join("\t", ('-') x 16) . "\n";
if (!@ARGV || $ARGV[0] ne '-stay_open') { print $answer; exit 0; }
my ($previous, $errors) = ('', undef);
for (;;) {
  my $line = <STDIN>;
  if (!defined $line) { select(undef, undef, undef, 0.05); next; }
  chomp $line;
  $errors = $line if $previous eq '-echo4';
  if ($line =~ /^-execute(\d*)$/) {
    print $answer, "{status 0}\n{ready$1}\n";
    print STDERR "$errors\n" if defined $errors;
  }
  if ($previous eq '-stay_open' && $line eq 'False') {
    if (open(my $log, '>>', 'ROOT/farewells')) { print $log "$$\n"; close $log; }
    exit 0;
  }
  $previous = $line;
}
)";

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
  return text;
}

// The real exiftool copied below the shoot, noting its process number in ROOT/tools first.
void noting_real_exiftool(const shoot& s) {
  const std::string real = read_file(real_exiftool);
  const std::size_t first_line_end = real.find('\n') + 1;
  fs::create_directories(s.root() / "real");
  std::ofstream(s.root() / "real/exiftool")
      << real.substr(0, first_line_end) << "BEGIN { if (open(my $log, '>>', '"
      << (s.root() / "tools").string() << "')) { print $log \"$$\\n\"; close $log; } }\n"
      << real.substr(first_line_end);
  fs::permissions(s.root() / "real/exiftool", fs::perms::owner_all);
}

std::vector<pid_t> noted_tools(const shoot& s, const char* log_name = "tools") {
  std::vector<pid_t> pids;
  std::ifstream log(s.root() / log_name);
  for (pid_t pid = 0; log >> pid;) {
    pids.push_back(pid);
  }
  std::sort(pids.begin(), pids.end());
  return pids;
}

// A tool of this shoot that still runs: a zombie has no command line, and a process that took
// the number since names no file of the shoot.
bool still_runs(const shoot& s, pid_t pid) {
  std::ifstream command_line("/proc/" + std::to_string(pid) + "/cmdline");
  std::stringstream text;
  text << command_line.rdbuf();
  return text.str().find(s.root().string()) != std::string::npos;
}

// The tools the run started that still run one second after its end.
std::vector<pid_t> tools_left(const shoot& s) {
  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += 1;
  std::vector<pid_t> left = noted_tools(s);
  while (!left.empty()) {
    std::erase_if(left, [&](pid_t pid) { return !still_runs(s, pid); });
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (left.empty() || now.tv_sec > deadline.tv_sec ||
        (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec)) {
      break;
    }
    const timespec step{0, 10000000};
    nanosleep(&step, nullptr);
  }
  return left;
}

// 150 shots 5 to 9 seconds apart; the right camera missed the fourth and runs 4 seconds behind.
// With out_of_order the left camera's tenth file is dated before its ninth.
void steady_shoot(shoot& s, bool out_of_order = false, const std::string& contents = "") {
  const std::vector<std::int64_t> gaps = evenly_drawn_gaps(5, 9, 149, 11);
  std::int64_t time = t0;
  std::int32_t right = 0;
  for (std::int32_t shot = 0; shot < 150; ++shot) {
    time += shot > 0 ? gaps[static_cast<std::size_t>(shot - 1)] : 0;
    s.image(image_name("Raw-Left", shot + 1), out_of_order && shot == 9 ? time - 60 : time,
            contents);
    if (shot != 3) {
      s.image(image_name("Raw-Right", ++right), time - 4, contents);
    }
  }
}

// Two bursts of four frames within one second; the right camera missed a frame of the first.
void burst_shoot(shoot& s) {
  const std::int64_t gaps[] = {0, 0, 0, 40, 0, 0, 0, 35, 30, 25, 40, 33};
  shot_model model;
  std::int64_t time = t0;
  for (std::int32_t shot = 0; shot <= 12; ++shot) {
    time += shot > 0 ? gaps[shot - 1] : 0;
    model.add(time, shot != 2 ? std::optional<std::int64_t>(time - 6) : std::nullopt);
  }
  write_shoot(s, model);
}

enum class shoot_kind { steady, out_of_order, bursts };

constexpr const char* menu_end = "    3: Quit\n";

} // namespace

TEST(RunEnd, NoExiftoolOutlivesTheRun) {
  const struct {
    const char* name;
    shoot_kind kind;
    std::vector<std::string> arguments;
    std::string input;  // typed at the start; standard input then ends
    int at_menu_signal; // sent once the action menu is shown; 0: none
    bool at_menu_close; // standard error closed at the menu, then an answer typed
    bool real_tool;     // the real exiftool, else the stand-in that polls forever
    int status;         // exit status, or 128 + the signal
    std::string said;   // the start of a line of standard error; empty: not looked at
  } cases[] = {
      {"normal end", shoot_kind::steady, {"-e", "1-150", "1=1"}, "", 0, false, false, 0, ""},
      {"too few images with -a",
       shoot_kind::steady,
       {"-e", "-a", "1-2"},
       "",
       0,
       false,
       false,
       1,
       "pairsift: Too few images agree on a clock offset to find it (2 of 2 images): give a "
       "reference pair"},
      {"reference contradicted",
       shoot_kind::steady,
       {"-e", "-r", "1-150", "1=4"},
       "",
       0,
       false,
       false,
       1,
       "pairsift: Check the reference: it pairs 69 of 149 images"},
      {"order errors quit",
       shoot_kind::out_of_order,
       {"-e", "-v", "1-150", "1=1"},
       "",
       0,
       false,
       false,
       1,
       "pairsift: Quitting due to 1 serious error(s) found. To ignore errors, specify -i"},
      {"Quit at the menu",
       shoot_kind::steady,
       {"-e", "-pr", "1-150", "1=1"},
       "3\n",
       0,
       false,
       false,
       0,
       "    3: Quit"},
      {"end of input at a prompt",
       shoot_kind::steady,
       {"-e", "-pr", "1-150", "1=1"},
       "",
       0,
       false,
       false,
       1,
       "pairsift: Standard input ended before an answer was given"},
      {"ambiguous refusal",
       shoot_kind::bursts,
       {"-e", "-a", "-r", "1-13"},
       "",
       0,
       false,
       false,
       1,
       "pairsift: Nothing changed: 2 ambiguous stretch(es) must be paired by hand: name one pair "
       "of each after the range, as left=right (the first: "},
      {"SIGINT",
       shoot_kind::steady,
       {"-e", "-pr", "1-150", "1=1"},
       "",
       SIGINT,
       false,
       false,
       128 + SIGINT,
       ""},
      {"SIGTERM",
       shoot_kind::steady,
       {"-e", "-pr", "1-150", "1=1"},
       "",
       SIGTERM,
       false,
       false,
       128 + SIGTERM,
       ""},
      {"SIGHUP",
       shoot_kind::steady,
       {"-e", "-pr", "1-150", "1=1"},
       "",
       SIGHUP,
       false,
       false,
       128 + SIGHUP,
       ""},
      {"closed pipe",
       shoot_kind::steady,
       {"-e", "-pr", "1-150", "1=1"},
       "",
       0,
       true,
       false,
       128 + SIGPIPE,
       ""},
      {"SIGKILL",
       shoot_kind::steady,
       {"-e", "-pr", "1-150", "1=1"},
       "",
       SIGKILL,
       false,
       false,
       128 + SIGKILL,
       ""},
      {"real exiftool, SIGKILL",
       shoot_kind::steady,
       {"-e", "-pr", "1-150", "1=1"},
       "",
       SIGKILL,
       false,
       true,
       128 + SIGKILL,
       ""},
      {"real exiftool, too few images",
       shoot_kind::steady,
       {"-e", "-a", "1-2"},
       "",
       0,
       false,
       true,
       1,
       "pairsift: Too few images agree on a clock offset to find it (2 of 2 images): give a "
       "reference pair"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    shoot s;
    if (c.kind == shoot_kind::bursts) {
      burst_shoot(s);
    } else {
      steady_shoot(s, c.kind == shoot_kind::out_of_order);
    }
    run_options options;
    options.environment = {"PAIRSIFT_JOBS=4"};
    if (c.real_tool) {
      noting_real_exiftool(s);
      options.path_override = (s.root() / "real").string() + ":/usr/bin:/bin";
    } else {
      s.tool("exiftool", replaced(polling_exiftool, "ROOT", s.root().string()));
    }
    live_run run(s, c.arguments, options);
    run.type(c.input);
    const bool at_menu = c.at_menu_signal != 0 || c.at_menu_close;
    if (!at_menu) {
      run.end_input();
    } else {
      ASSERT_TRUE(run.wait_for(menu_end));
      if (c.at_menu_close) {
        run.close_errors();
        run.type("x\n"); // not valid: the run says so on the closed pipe
      } else {
        run.signal(c.at_menu_signal);
      }
    }
    const run_result result = run.finish();
    EXPECT_EQ(result.status, c.status) << result.standard_error;
    if (!c.said.empty()) {
      EXPECT_EQ(lines_starting(result.standard_error, c.said), 1u) << result.standard_error;
    }
    EXPECT_FALSE(noted_tools(s).empty()) << "the run started no exiftool";
    if (!at_menu && !c.real_tool) {
      // A run that ends by itself tells its tools to end, where no system help is needed.
      EXPECT_EQ(noted_tools(s, "farewells"), noted_tools(s));
    }
    EXPECT_EQ(tools_left(s), std::vector<pid_t>{}) << result.standard_error;
  }
}

// A closed standard descriptor is opened on /dev/null before anything else, so that no pipe of
// the tools takes its number: the report never goes into a tool's input, nor the CSV into its
// arguments. A closed standard output still fails -c, --help and --version.
TEST(RunEnd, ClosedStandardDescriptorsAreNeverReused) {
  const std::string bad_output = "pairsift: standard output: Bad file descriptor";
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    std::vector<int> closed;
    const char* jobs; // PAIRSIFT_JOBS: the number of tools, whose pipes come first
    int status;
    std::vector<std::string> said; // lines of standard error, in this order; when it is open
  } cases[] = {
      {"report with output and errors closed", {"1-150", "1=1"}, {1, 2}, "4", 0, {}},
      {"-e -c with input and output closed",
       {"-e", "-c", "1-150", "1=1"},
       {0, 1},
       "1",
       1,
       {"pairsift: Skipping Raw-Left/IMGP0150.PEF (Sat 14-07-2018 10:17:35.00), Closest Match is "
        "Raw-Right/IMGP0149.PEF (Sat 14-07-2018 10:17:31.00), Differ by 0.00 seconds (adjusted)",
        bad_output}},
      {"-c with output closed", {"-c", "1-150", "1=1"}, {1}, "1", 1, {bad_output}},
      {"--version with output closed", {"--version"}, {1}, "1", 1, {bad_output}},
      {"--help with output closed", {"--help"}, {1}, "1", 1, {bad_output}},
      {"-pr with input closed",
       {"-pr"},
       {0},
       "1",
       1,
       {"pairsift: Enter Starting and Ending Range, for example 1-10",
        "pairsift: Standard input ended before an answer was given"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    shoot s;
    steady_shoot(s, false, tiny_jpeg());
    noting_real_exiftool(s);
    run_options options;
    options.environment = {std::string("PAIRSIFT_JOBS=") + c.jobs};
    options.path_override = (s.root() / "real").string() + ":/usr/bin:/bin";
    live_run run(s, c.arguments, options, c.closed);
    run.end_input();
    const run_result result = run.finish();
    EXPECT_EQ(result.status, c.status) << result.standard_error;
    std::vector<std::string> said;
    for (const std::string& line : result.lines) {
      if (std::find(c.said.begin(), c.said.end(), line) != c.said.end()) {
        said.push_back(line);
      }
    }
    EXPECT_EQ(said, c.said) << result.standard_error;
    EXPECT_EQ(tools_left(s), std::vector<pid_t>{});
  }
}
