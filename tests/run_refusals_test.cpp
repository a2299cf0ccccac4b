// Inputs that cannot be right stop the run before anything on disk changes.
#include "test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace pairsift_test;
using lines = std::vector<std::string>;
using snapshot = std::map<std::string, std::int64_t>; // relative path -> modification time

const std::int64_t t0 = utc("2018-07-14 10:00:00");

// Left 1 to 4, right 1 to 3, the right clock one second ahead.
void small_shoot(shoot& s) {
  // The numbers here decide the expected lines: left 4 has no right partner, and the nearest,
  // right 3, is 240 - 181 = 59 seconds away.
  s.silent_exiftool();
  for (std::int32_t number = 1; number <= 4; ++number) {
    s.left(number, t0 + 60 * number);
  }
  for (std::int32_t number = 1; number <= 3; ++number) {
    s.right(number, t0 + 60 * number + 1);
  }
  // A plain file to be given where a folder is expected.
  s.image("notes.txt", t0);
  // Its number alone makes the range 1-1000001, which the -w case with -lf Far expects to be
  // refused as too large.
  s.image("Far/IMGP1000001.PEF", t0);
  // The link gives the left folder a second name, so comparing the two paths as text would not
  // show that both sides are the same folder.
  std::filesystem::create_directory_symlink("Raw-Left", s.root() / "Link-Left");
}

snapshot files_of(const shoot& s) {
  snapshot files;
  for (const char* folder : {"Raw-Left", "Raw-Right"}) {
    for (const std::string& name : s.listing(folder)) {
      const std::string path = std::string(folder) + "/" + name;
      // A rename shows as one path gone and another added, even if the file keeps its time.
      // Contents are not compared.
      files[path] = s.modification_time(path);
    }
  }
  return files;
}

// Holds an exclusive lock on a folder below root while it lives, as a running pairsift would.
class held_lock {
public:
  held_lock(const shoot& s, const std::string& folder)
      : descriptor_(open((s.root() / folder).c_str(), O_RDONLY | O_DIRECTORY)) {
    EXPECT_GE(descriptor_, 0);
    // LOCK_NB makes a folder that is already locked fail the test at once instead of hanging it.
    EXPECT_EQ(flock(descriptor_, LOCK_EX | LOCK_NB), 0);
  }
  ~held_lock() {
    // Closing the descriptor releases the lock, as nothing here duplicates it.
    close(descriptor_);
  }
  // A copy would close the same descriptor a second time and drop the lock while the first object
  // still lives.
  held_lock(const held_lock&) = delete;
  held_lock& operator=(const held_lock&) = delete;

private:
  int descriptor_;
};

std::string letters(std::size_t count) {
  return std::string(count, 'x');
}

// A stand-in exiftool that answers each image with the capture time its file holds: "fail"
// makes the query fail with exiftool's status 1, an empty file has no capture time.
const char* const exif_from_contents = R"(#!/bin/sh
for image; do :; done
content=$(cat "$image")
[ "$content" = fail ] && exit 1
[ -z "$content" ] && content=-
printf '%s\t-\t-\n' "$content"
)";

std::string exif_date(std::int64_t seconds) {
  const auto as_time = static_cast<std::time_t>(seconds);
  std::tm parts{};
  gmtime_r(&as_time, &parts);
  char text[32];
  // The date is written with colons, as EXIF does: t0 becomes "2018:07:14 10:00:00", 19
  // characters, well within the buffer.
  std::strftime(text, sizeof text, "%Y:%m:%d %H:%M:%S", &parts);
  return text;
}

// Slow shooting, 20 to 90 seconds between shots, both cameras taking every shot; each file's
// capture time is its file time, the right clock right_behind seconds behind.
struct slow_shoot {
  // Holds the time of left image n at index n - 1, so that a test can spoil an image relative to
  // when it was shot.
  std::vector<std::int64_t> left_times;

  slow_shoot(shoot& s, int shots, std::int64_t right_behind) {
    s.tool("exiftool", exif_from_contents);
    const std::vector<std::int64_t> gaps = evenly_drawn_gaps(20, 90, shots, 5);
    std::int64_t time = t0;
    for (int shot = 0; shot < shots; ++shot) {
      // The gap is added before the first shot too, so image 1 is later than t0.
      time += gaps[static_cast<std::size_t>(shot)];
      left_times.push_back(time);
      put(s, "Raw-Left", shot + 1, time);
      // A right clock that is behind gives smaller right times: with 3600, left minus right is
      // 3600 seconds, the delta the expected lines name.
      put(s, "Raw-Right", shot + 1, time - right_behind);
    }
  }

  static void put(shoot& s, const std::string& folder, std::int32_t number, std::int64_t time,
                  bool exif = true) {
    s.image(image_name(folder, number), time, exif ? exif_date(time) : "");
  }
};

bool changes_or_walks(const std::string& line) {
  // The space closing each prefix keeps "Rename " and "Renamed " apart, so both are listed. The
  // announcement "pairsift: Will Delete and Rename" does not start with any of them, so a refused
  // run may still print it.
  for (const char* start : {"pairsift: Matching ", "pairsift: Skipping ", "pairsift: Delete ",
                            "pairsift: Rename ", "pairsift: Renamed "}) {
    // rfind with position 0 can match only at the start of the line, so a prefix further in does
    // not count.
    if (line.rfind(start, 0) == 0) {
      return true;
    }
  }
  return false;
}

const std::string out_of_order =
    "pairsift: Nothing changed: the image times are out of order; give -i to go on regardless";
const std::string epoch_left_1 =
    "pairsift: Nothing changed: Raw-Left/IMGP0001.PEF is dated at the epoch (time 0), which "
    "cannot be told from a missing file; set its time or leave it out of the range";
const std::string against_reference =
    "pairsift: Nothing changed: the images contradict the reference";
const std::string against_clocks =
    "pairsift: Nothing changed: the images contradict clocks taken to agree";

} // namespace

// The typed answers have counted lengths. In the first, 255 letters come before "1": if the answer
// were split there, the rest would choose Delete and Rename. In the pairing case the second line
// is "1=1", a NUL and 251 letters, again 255 characters before the "1". Strings holding a NUL are
// built with an explicit length, since a plain literal would end at it.
TEST(Refusal, NothingChangesOnDiskAndTheRunSaysWhy) {
  const struct {
    // Where two things are wrong at once, the expected line shows which is checked first: a
    // missing left folder comes before a missing picture folder, and that before a held lock.
    std::vector<std::string> arguments;
    std::string input;  // typed at the prompts; standard input is closed when empty
    std::string locked; // folder held by another run, if any
    // It is 1 in every case but the one with -n, which is a report that skips left 4 and ends
    // normally.
    int status;
    lines tail; // the last lines of standard error
  } cases[] = {
      // A reference image that does not exist.
      {{"-r", "1-3", "1=30"},
       "",
       "",
       1,
       {"pairsift: Reference image Raw-Right/IMGP0030.PEF: No such file or directory"}},
      {{"-r", "1-3", "30=1"},
       "",
       "",
       1,
       {"pairsift: Reference image Raw-Left/IMGP0030.PEF: No such file or directory"}},
      {{"-r", "-l", "1-4"},
       "",
       "",
       1,
       {"pairsift: Reference image Raw-Right/IMGP0004.PEF: No such file or directory"}},
      {{"-r", "-f", "5-9"},
       "",
       "",
       1,
       {"pairsift: Reference image Raw-Left/IMGP0005.PEF: No such file or directory"}},
      // A folder that does not exist, is not a folder, or has no name.
      {{"-r", "-lf", "Raw-Lfet", "1-3"},
       "",
       "",
       1,
       {"pairsift: Left folder Raw-Lfet: No such file or directory"}},
      {{"-r", "-rf", "notes.txt", "1-3"},
       "",
       "",
       1,
       {"pairsift: Right folder notes.txt: Not a directory"}},
      {{"-r", "-lf", "", "1-3"}, "", "", 1, {"pairsift: Left folder : No such file or directory"}},
      {{"-r", "-lf", "nowhere", "-rf", "", "1-3"},
       "",
       "",
       1,
       {"pairsift: Left folder nowhere: No such file or directory"}},
      // Both sides the same folder, by two names.
      {{"-r", "-lf", "Raw-Left", "-rf", "./Raw-Left", "1-3"},
       "",
       "",
       1,
       {"pairsift: Left and right folder are the same folder: Raw-Left and ./Raw-Left"}},
      {{"-r", "-rf", "Link-Left", "1-3"},
       "",
       "",
       1,
       {"pairsift: Left and right folder are the same folder: Raw-Left and Link-Left"}},
      // A threshold that is not whole seconds.
      {{"-r", "-t", "O", "1-3"},
       "",
       "",
       1,
       {"pairsift: Time threshold must be a whole number of seconds, 0 or more: O"}},
      {{"-r", "-t", "-1", "1-3"},
       "",
       "",
       1,
       {"pairsift: Time threshold must be a whole number of seconds, 0 or more: -1"}},
      {{"-r", "-t", "", "1-3"},
       "",
       "",
       1,
       {"pairsift: Time threshold must be a whole number of seconds, 0 or more: "}},
      {{"-r", "-t", "2.5", "1-3"},
       "",
       "",
       1,
       {"pairsift: Time threshold must be a whole number of seconds, 0 or more: 2.5"}},
      // -n never pairs a left image with a right image that is not there.
      {{"-n", "1-4"},
       "",
       "",
       0,
       {"pairsift: Skipping Raw-Left/IMGP0004.PEF (Sat 14-07-2018 10:04:00), Closest Match is "
        "Raw-Right/IMGP0003.PEF (Sat 14-07-2018 10:03:01), Differ by 59 seconds (adjusted)"}},
      // An answer longer than the buffer is one answer, and not a valid one.
      {{"-pr", "1-3", "1=1"},
       letters(255) + "1\n",
       "",
       1,
       {"    3: Quit", "pairsift: Entry was not valid", "pairsift: Enter 1, 2, or 3:",
        "    1: Delete and Rename files as necessary to make contents of Raw-Left and Raw-Right "
        "match (between IMGP0001.PEF and IMGP0003.PEF)",
        "    2: Report differences between the contents of Raw-Left and Raw-Right (between "
        "IMGP0001.PEF and IMGP0003.PEF) but make NO changes",
        "    3: Quit", "pairsift: Standard input ended before an answer was given"}},
      // So is an answer holding a NUL, which once hid the rest of its line: the pairing typed
      // here, and a choice of Delete and Rename after it, are neither taken.
      {{"-pr"},
       std::string("1-3\n1=1\0", 8) + letters(251) + "1\n",
       "",
       1,
       {"pairsift: Enter Numbers of Matching Left and Right Images, for example 3=5",
        "pairsift: Entry was not valid",
        "pairsift: Enter Numbers of Matching Left and Right Images, for example 3=5",
        "pairsift: Standard input ended before an answer was given"}},
      {{"-pr", "1-3", "1=1"},
       std::string("1\0\n", 3),
       "",
       1,
       {"    3: Quit", "pairsift: Entry was not valid", "pairsift: Enter 1, 2, or 3:",
        "    1: Delete and Rename files as necessary to make contents of Raw-Left and Raw-Right "
        "match (between IMGP0001.PEF and IMGP0003.PEF)",
        "    2: Report differences between the contents of Raw-Left and Raw-Right (between "
        "IMGP0001.PEF and IMGP0003.PEF) but make NO changes",
        "    3: Quit", "pairsift: Standard input ended before an answer was given"}},
      // -w: nobody looked at the range, so a changing run needs -a or a reference, and the
      // folders must hold images of the pattern within a range the tables take.
      {{"-r", "-w"}, "", "", 1, {"pairsift: Nothing changed: -w -r needs -a or a reference pair"}},
      {{"-r", "-w", "-n"},
       "",
       "",
       1,
       {"pairsift: Nothing changed: -w -r needs -a or a reference pair"}},
      {{"-pr", "-w", "-n"},
       "1\n",
       "",
       1,
       {"    3: Quit", "pairsift: Nothing changed: -w -r needs -a or a reference pair"}},
      {{"-r", "-w", "-f", "-p", "DSC_####.NEF"},
       "",
       "",
       1,
       {"pairsift: No images of the pattern DSC_####.NEF in Raw-Left or Raw-Right"}},
      {{"-r", "-w", "-a", "-p", "IMGP#####.PEF"},
       "",
       "",
       1,
       {"pairsift: No images of the pattern IMGP#####.PEF in Raw-Left or Raw-Right"}},
      {{"-r", "-w", "-l", "-p", "IMGP.PEF"},
       "",
       "",
       1,
       {"pairsift: No images of the pattern IMGP.PEF in Raw-Left or Raw-Right"}},
      {{"-r", "-w", "-f", "-lf", "Far"},
       "",
       "",
       1,
       {"pairsift: Start-End Range Too Large: 1-1000001"}},
      {{"-r", "-w", "-f", "-rf", "Raw-Lfet"},
       "",
       "",
       1,
       {"pairsift: Right folder Raw-Lfet: No such file or directory"}},
      // The picture's folder is checked after the folders and before the lock.
      {{"-r", "-g", "missing/day.svg", "1-3"},
       "",
       "",
       1,
       {"pairsift: missing/day.svg: No such file or directory"}},
      {{"-r", "-g", "notes.txt/day.svg", "1-3"},
       "",
       "Raw-Left",
       1,
       {"pairsift: notes.txt/day.svg: Not a directory"}},
      {{"-r", "-lf", "Raw-Lfet", "-g", "missing/day.svg", "1-3"},
       "",
       "",
       1,
       {"pairsift: Left folder Raw-Lfet: No such file or directory"}},
      // Another run is changing the folders.
      {{"-r", "1-4"},
       "",
       "Raw-Left",
       1,
       {"pairsift: Raw-Left is being changed by another pairsift run"}},
      {{"-pr", "1-4", "1=1"},
       "",
       "Raw-Right",
       1,
       {"pairsift: Raw-Right is being changed by another pairsift run"}},
      {{"-r", "-rf", "Raw-Right/", "1-4"},
       "",
       "Raw-Right",
       1,
       {"pairsift: Raw-Right/ is being changed by another pairsift run"}},
      {{"-r", "-w", "-f"},
       "",
       "Raw-Left",
       1,
       {"pairsift: Raw-Left is being changed by another pairsift run"}},
  };
  for (const auto& c : cases) {
    std::string trace;
    for (const std::string& argument : c.arguments) {
      // The quotes make an empty argument visible in the trace.
      trace += "'" + argument + "' ";
    }
    SCOPED_TRACE(trace);
    shoot s;
    small_shoot(s);
    const snapshot before = files_of(s);
    run_options options;
    options.input = c.input;
    // An empty input means closed, not an empty line: a run that prompts when it should not gets
    // no answer.
    options.close_input = c.input.empty();
    // Declared outside the if so that the lock lasts through the run and is released before the
    // shoot goes.
    std::unique_ptr<held_lock> lock;
    if (!c.locked.empty()) {
      lock = std::make_unique<held_lock>(s, c.locked);
    }
    const run_result result = s.run(c.arguments, options);
    EXPECT_EQ(result.status, c.status) << result.standard_error;
    // ASSERT, not EXPECT: with fewer lines than the tail, the subtraction below would give an
    // iterator before the start.
    ASSERT_GE(result.lines.size(), c.tail.size()) << result.standard_error;
    const lines tail(result.lines.end() - static_cast<std::ptrdiff_t>(c.tail.size()),
                     result.lines.end());
    EXPECT_EQ(tail, c.tail);
    // Cases that start with -pr print prompts first, and the -n case may print other images, so
    // only their last lines are fixed.
    if (c.arguments.front() == "-r") {
      // A refusal stops the run before anything is said of the images.
      EXPECT_EQ(result.lines.size(), c.tail.size()) << result.standard_error;
    }
    EXPECT_EQ(files_of(s), before);
  }
}

// A run that changes nothing takes no lock, so a report can run beside a changing run.
TEST(Refusal, ReportRunsIgnoreTheLock) {
  shoot s;
  small_shoot(s);
  held_lock left(s, "Raw-Left");
  held_lock right(s, "Raw-Right");
  const run_result result = s.run({"1-3"});
  EXPECT_EQ(result.status, 0) << result.standard_error;
  // The three pairs are each one second apart, so the report has nothing to say, and it does not
  // mention the locks either.
  EXPECT_EQ(result.lines, lines{});
}

// tmpfs holds times near both ends of the 64-bit range. Every difference of them saturates
// instead of overflowing (the sanitizer build stops on signed overflow), and a time that
// localtime cannot convert shows as its seconds.
TEST(ExtremeTimes, DifferencesSaturateAndTimesShowAsSeconds) {
  constexpr std::int64_t latest = INT64_MAX;
  constexpr std::int64_t earliest = INT64_MIN;
  if (!std::filesystem::is_directory("/dev/shm")) {
    GTEST_SKIP() << "no tmpfs at /dev/shm";
  }
  shoot s("/dev/shm");
  s.silent_exiftool();
  // The true difference between left 1 and right 1 is 2^64 - 1 seconds, about twice what 64 signed
  // bits hold. Images 2 have the ends swapped, for the opposite sign.
  s.left(1, latest);
  s.right(1, earliest);
  s.left(2, earliest);
  s.right(2, latest);
  s.left(3, latest - 5);
  s.right(3, earliest + 5);
  // A file system may clamp or cut such times when they are set. Reading one back shows that, and
  // the test is then skipped instead of failing for a reason outside pairsift.
  if (s.modification_time(image_name("Raw-Left", 1)) != latest) {
    GTEST_SKIP() << "this tmpfs does not hold the extreme times";
  }
  {
    SCOPED_TRACE("a reference whose difference exceeds the range");
    // The times jump between the two ends, so -i is needed to go on past the order errors.
    const run_result result = s.run({"-v", "-d", "-i", "1-3", "1=1"});
    EXPECT_EQ(result.status, 0) << result.standard_error;
    // Guards the fixed index 4 used below.
    ASSERT_GE(result.lines.size(), 5u);
    // The first image of a side has no predecessor, however early it is.
    EXPECT_EQ(result.lines[0],
              "pairsift: ERROR: Image Raw-Left/IMGP0002.PEF (-9223372036854775808) is Older than "
              "Image Raw-Left/IMGP0001.PEF (9223372036854775807) by 9223372036854775807 seconds "
              "but MUST be NEWER");
    // The delta stops at the largest value, 9223372036854775807. The window's lower end is 10
    // less, ending in 797, while its upper end cannot rise and stays at the same value.
    EXPECT_EQ(result.lines[4],
              "pairsift: Expected Delta: 9223372036854775807, Time Threshhold: 10 (left file "
              "newer than right file by 9223372036854775797 seconds TO left file newer than right "
              "file by 9223372036854775807 seconds)");
  }
  {
    SCOPED_TRACE("pairs at both ends");
    // Left 2 and right 1 both hold the earliest time, so this reference gives a delta of 0, and
    // left 1 must then meet right 2 at the latest time.
    const run_result result = s.run({"-v", "-i", "-t", "99999999999", "1-3", "2=1"});
    EXPECT_EQ(result.status, 0) << result.standard_error;
    const std::string first_pair = "pairsift: Matching Raw-Left/IMGP0001.PEF "
                                   "(9223372036854775807) to Raw-Right/IMGP0002.PEF "
                                   "(9223372036854775807), Differ by 0 seconds";
    // Searched for in all the lines, since order errors come out in the same run.
    EXPECT_NE(std::find(result.lines.begin(), result.lines.end(), first_pair), result.lines.end())
        << result.standard_error;
  }
}

// Times or pairs that cannot be trusted stop a run that would change files, after the run
// confirmation and before the walk says a word, each with its line.
TEST(Refusal, DoubtfulTimesStopARenameAndSayWhy) {
  const struct {
    const char* name;
    int shots;
    std::int64_t right_behind;
    // Runs after the shoot is written and before the snapshot, so what it does to the files counts
    // as their starting state.
    void (*spoil)(shoot& s, const slow_shoot& made); // nullptr: as shot
    std::vector<std::string> arguments;
    std::string input;
    lines tail;
  } cases[] = {
      {"a clock set back mid-shoot",
       6,
       0,
       [](shoot& s, const slow_shoot& made) {
         for (std::int32_t number = 4; number <= 6; ++number) {
           // Shots are at most 90 seconds apart, so an hour back puts image 4 before image 3. Both
           // sides move together: each pair still agrees with the reference 1=1, and only the
           // order is wrong.
           slow_shoot::put(s, "Raw-Left", number, made.left_times[number - 1] - 3600);
           slow_shoot::put(s, "Raw-Right", number, made.left_times[number - 1] - 3600);
         }
       },
       {"-r", "1-6", "1=1"},
       "",
       {out_of_order}},
      {"a reference outside a small range",
       30,
       0,
       nullptr,
       {"-r", "1-3", "1=30"},
       "",
       {"pairsift: Check the reference: it pairs 0 of 3 images; the images agree on a delta of 0 "
        "seconds, which pairs 3. Check the pair, or use -a",
        against_reference}},
      // Left 5 and right 8 agree with the typo's delta by chance.
      {"a typo inside the range",
       30,
       0,
       nullptr,
       {"-r", "1-10", "1=3"},
       "",
       {"pairsift: Check the reference: it pairs 2 of 10 images; the images agree on a delta of 0 "
        "seconds, which pairs 10. Check the pair, or use -a",
        against_reference}},
      {"no reference, the right clock an hour behind",
       30,
       3600,
       nullptr,
       {"-r", "1-30"},
       "",
       {"pairsift: Check the clocks: taken to agree, they pair 0 of 30 images; the images agree "
        "on a delta of 3600 seconds, which pairs 30. Give a reference pair, or use -a",
        against_clocks}},
      {"no reference, a small range, the right clock 15 seconds behind",
       30,
       15,
       nullptr,
       {"-v", "-r", "1-3"},
       "",
       {"pairsift: Check the clocks: taken to agree, they pair 0 of 3 images; the images agree "
        "on a delta of 15 seconds, which pairs 3. Give a reference pair, or use -a",
        "pairsift: Will examine files from IMGP0001.PEF to IMGP0003.PEF",
        "pairsift: Will match by filename",
        "pairsift: Expected Delta: 0, Time Threshhold: 10 (left file older than right file by 10 "
        "seconds TO left file newer than right file by 10 seconds)",
        "pairsift: Will Delete and Rename files as necessary to make contents of Raw-Left and "
        "Raw-Right match (between IMGP0001.PEF and IMGP0003.PEF)",
        against_clocks}},
      {"a file dated at the epoch",
       6,
       0,
       [](shoot& s, const slow_shoot&) { slow_shoot::put(s, "Raw-Left", 1, 0); },
       {"-r", "-a", "1-6"},
       "",
       {epoch_left_1}},
      {"a file dated at the epoch, Delete and Rename chosen",
       6,
       0,
       [](shoot& s, const slow_shoot&) { slow_shoot::put(s, "Raw-Left", 1, 0); },
       {"-pr", "1-6", "2=2"},
       "1\n",
       {"    3: Quit", epoch_left_1}},
      {"a capture time that cannot be read",
       6,
       0,
       [](shoot& s, const slow_shoot& made) {
         // The file keeps the time it had, as the right clock is not behind here. Only the
         // exiftool query fails.
         s.image(image_name("Raw-Right", 2), made.left_times[1], "fail");
       },
       {"-e", "-r", "1-6", "1=1"},
       "",
       {"pairsift: exiftool (Raw-Right/IMGP0002.PEF) failed <exit status 1>",
        "pairsift: Nothing changed: the capture time of 1 image(s) could not be read"}},
      {"capture times beside file times",
       6,
       0,
       [](shoot& s, const slow_shoot& made) {
         for (std::int32_t number = 1; number <= 6; ++number) {
           // The file times still match the left capture times to the second. The run is refused
           // all the same, because the two kinds of time are mixed.
           slow_shoot::put(s, "Raw-Right", number, made.left_times[number - 1], false);
         }
       },
       {"-e", "-r", "1-6", "1=1"},
       "",
       {"pairsift: Left times: 0 from DateTimeOriginal with SubSecTimeOriginal, 6 from "
        "DateTimeOriginal alone, 0 from CreateDate, 0 from the file",
        "pairsift: Right times: 0 from DateTimeOriginal with SubSecTimeOriginal, 0 from "
        "DateTimeOriginal alone, 0 from CreateDate, 6 from the file",
        "pairsift: Nothing changed: 6 image(s) have no capture time; their file times cannot be "
        "compared with capture times; run without -e"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    shoot s;
    const slow_shoot made(s, c.shots, c.right_behind);
    // A null spoil means that the fault lies in the arguments or in the right clock's offset, not
    // in single files.
    if (c.spoil != nullptr) {
      c.spoil(s, made);
    }
    const snapshot before = files_of(s);
    run_options options;
    options.input = c.input;
    options.close_input = c.input.empty();
    const run_result result = s.run(c.arguments, options);
    EXPECT_EQ(result.status, 1) << result.standard_error;
    ASSERT_GE(result.lines.size(), c.tail.size()) << result.standard_error;
    const lines tail(result.lines.end() - static_cast<std::ptrdiff_t>(c.tail.size()),
                     result.lines.end());
    EXPECT_EQ(tail, c.tail) << result.standard_error;
    // The tail alone would not show a walk that had begun earlier in the output, so all the lines
    // are searched.
    EXPECT_EQ(std::count_if(result.lines.begin(), result.lines.end(), changes_or_walks), 0)
        << result.standard_error;
    EXPECT_EQ(files_of(s), before);
  }
}

// Every refusal that applies is said, in one order, whatever else the run found.
TEST(Refusal, EveryReasonIsSaidInItsOrder) {
  {
    SCOPED_TRACE("order, capture times, mixed clocks, the epoch, the clocks");
    shoot s;
    // The right clock is an hour behind and the command names no pair, which calls up the line
    // about the clocks.
    const slow_shoot made(s, 6, 3600);
    // A failed query and a missing capture time are counted apart: this image makes the "1
    // image(s)" that could not be read, not one of the 2 without a capture time. In the tally of
    // times it still counts as taken from the file.
    s.image(image_name("Raw-Right", 2), made.left_times[1] - 3600, "fail");
    slow_shoot::put(s, "Raw-Right", 5, made.left_times[4] - 3600, false);
    // One file gives three reasons. Time 0 is the epoch, it is older than left 5, and the empty
    // file has no capture time. The left tally is so 5 dates and 1 file time; the right has 4 and
    // 2.
    slow_shoot::put(s, "Raw-Left", 6, 0, false);
    const snapshot before = files_of(s);
    const run_result result = s.run({"-e", "-r", "1-6"});
    EXPECT_EQ(result.status, 1);
    char fifth[64];
    const auto fifth_time = static_cast<std::time_t>(made.left_times[4]);
    std::tm parts{};
    gmtime_r(&fifth_time, &parts);
    // Spells left 5's time the way the order error prints it. The ".00" is added below, because
    // runs with -e show hundredths.
    std::strftime(fifth, sizeof fifth, "%a %Y-%m-%d %T", &parts);
    const lines expected = {
        "pairsift: exiftool (Raw-Right/IMGP0002.PEF) failed <exit status 1>",
        "pairsift: ERROR: Image Raw-Left/IMGP0006.PEF (Thu 1970-01-01 00:00:00.00) is Older than "
        "Image Raw-Left/IMGP0005.PEF (" +
            std::string(fifth) + ".00) by " + std::to_string(made.left_times[4]) +
            ".00 seconds but MUST be NEWER",
        "pairsift: Check the clocks: taken to agree, they pair 0 of 5 images; the images agree on "
        "a delta of 3600.00 seconds, which pairs 5. Give a reference pair, or use -a",
        out_of_order,
        "pairsift: Nothing changed: the capture time of 1 image(s) could not be read",
        "pairsift: Left times: 0 from DateTimeOriginal with SubSecTimeOriginal, 5 from "
        "DateTimeOriginal alone, 0 from CreateDate, 1 from the file",
        "pairsift: Right times: 0 from DateTimeOriginal with SubSecTimeOriginal, 4 from "
        "DateTimeOriginal alone, 0 from CreateDate, 2 from the file",
        "pairsift: Nothing changed: 2 image(s) have no capture time; their file times cannot be "
        "compared with capture times; run without -e",
        "pairsift: Nothing changed: Raw-Left/IMGP0006.PEF is dated at the epoch (time 0), which "
        "cannot be told from a missing file; set its time or leave it out of the range",
        against_clocks,
    };
    // The whole output is compared, so an extra line or two lines changing places fails as well.
    EXPECT_EQ(result.lines, expected);
    EXPECT_EQ(files_of(s), before);
  }
  {
    SCOPED_TRACE("order, the epoch, ambiguous stretches");
    // Two bursts of four frames within a second; the right camera missed a frame of the first.
    shoot s;
    s.silent_exiftool();
    // Twelve gaps for thirteen shots: 1 to 4 fall at t0, 5 to 8 at t0 + 40, then single shots
    // follow at + 75, 105, 130, 170 and 203.
    const std::int64_t gaps[] = {0, 0, 0, 40, 0, 0, 0, 35, 30, 25, 40, 33};
    std::int64_t time = t0;
    std::int32_t right = 0;
    for (std::int32_t shot = 0; shot <= 12; ++shot) {
      // The first shot has no gap before it; without the test, index -1 would be read.
      time += shot > 0 ? gaps[shot - 1] : 0;
      s.left(shot + 1, time);
      // Shot 2, counted from 0, is the third frame of the first burst. The right number rises only
      // when a file is written, so from then on it is one behind: left 4 was taken with right 3.
      if (shot != 2) {
        // The right clock is 6 seconds behind throughout, a difference that -a has to find from
        // the images.
        s.right(++right, time - 6);
      }
    }
    // Left 14 is last and dated 0, so it is both out of order and at the epoch.
    s.left(14, 0);
    const snapshot before = files_of(s);
    const run_result result = s.run({"-r", "-a", "1-14"});
    EXPECT_EQ(result.status, 1);
    lines refusals;
    for (const std::string& line : result.lines) {
      // Other lines may stand between the refusals; keeping only these checks their order without
      // fixing the rest.
      if (line.rfind("pairsift: Nothing changed: ", 0) == 0) {
        refusals.push_back(line);
      }
    }
    const lines expected = {
        out_of_order,
        "pairsift: Nothing changed: Raw-Left/IMGP0014.PEF is dated at the epoch (time 0), which "
        "cannot be told from a missing file; set its time or leave it out of the range",
        "pairsift: Nothing changed: 2 ambiguous stretch(es) must be paired by hand: name one pair "
        "of each after the range, as left=right (the first: IMGP0001.PEF with IMGP0001.PEF or "
        "IMGP0002.PEF)"};
    EXPECT_EQ(refusals, expected) << result.standard_error;
    // The hint about -e comes after the last refusal, and counts both bursts: inside each, all the
    // file times are equal.
    EXPECT_EQ(result.lines.back(), "pairsift: 2 of them are bursts inside one file-time step; -e "
                                   "reads the cameras' capture times, to the hundredth");
    EXPECT_EQ(files_of(s), before);
  }
}
