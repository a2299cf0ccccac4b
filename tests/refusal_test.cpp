// Inputs that cannot be right stop the run before anything on disk changes.
#include "test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace pairsift_test;
using lines = std::vector<std::string>;
using snapshot = std::map<std::string, std::int64_t>; // relative path -> modification time

// The expected lines contain clock times worked out from this moment, such as 10:04:00 for left 4
// at t0 + 240 and 10:03:01 for right 3 at t0 + 181.
const std::int64_t t0 = utc("2018-07-14 10:00:00");

// Left 1 to 4, right 1 to 3, the right clock one second ahead.
void small_shoot(shoot& s) {
  // Left 4 is the one image without a partner. Its closest match, right 3, is 59 seconds away, the
  // number expected from the -n run.
  s.silent_exiftool();
  for (std::int32_t number = 1; number <= 4; ++number) {
    s.left(number, t0 + 60 * number);
  }
  for (std::int32_t number = 1; number <= 3; ++number) {
    s.right(number, t0 + 60 * number + 1);
  }
  // An existing file that is not a folder, for the run that names it as its right folder. Without
  // it that run would report a missing folder instead.
  s.image("notes.txt", t0);
  // Together with Raw-Right, which starts at image 1, this number stretches the range found by -w
  // to 1-1000001, which is expected to be refused as too large.
  s.image("Far/IMGP1000001.PEF", t0);
  // Gives Raw-Left a second name that differs as text, so the check for one folder used twice has
  // to look beyond the spelling of the two paths.
  std::filesystem::create_directory_symlink("Raw-Left", s.root() / "Link-Left");
}

// A deletion, a renaming or a changed modification time makes two snapshots differ; a change of
// contents that keeps the time would not. The folder is part of the key because both sides use the
// same file names.
snapshot files_of(const shoot& s) {
  snapshot files;
  for (const char* folder : {"Raw-Left", "Raw-Right"}) {
    for (const std::string& name : s.listing(folder)) {
      const std::string path = std::string(folder) + "/" + name;
      files[path] = s.modification_time(path);
    }
  }
  return files;
}

// Holds an exclusive lock on a folder below root while it lives, as a running pairsift would.
class held_lock {
public:
  // The lock belongs to this opening of the folder, so any other opening that asks for it is
  // refused. LOCK_NB makes the constructor fail at once, rather than hang the test, if the lock is
  // already taken.
  held_lock(const shoot& s, const std::string& folder)
      : descriptor_(open((s.root() / folder).c_str(), O_RDONLY | O_DIRECTORY)) {
    EXPECT_GE(descriptor_, 0);
    EXPECT_EQ(flock(descriptor_, LOCK_EX | LOCK_NB), 0);
  }
  // Closing the descriptor gives the lock up, so the object has to outlive the run it is meant to
  // block.
  ~held_lock() {
    close(descriptor_);
  }
  // A copy would close the same descriptor a second time and could end the lock while the first
  // object still stands for it.
  held_lock(const held_lock&) = delete;
  held_lock& operator=(const held_lock&) = delete;

private:
  int descriptor_;
};

// Only the length matters here. The long-answer rows count on 255 characters before the final 1,
// so that the 1 would be read as an answer of its own if the line were split there.
std::string letters(std::size_t count) {
  return std::string(count, 'x');
}

} // namespace

TEST(Refusal, NothingChangesOnDiskAndTheRunSaysWhy) {
  const struct {
    std::vector<std::string> arguments;
    std::string input;  // typed at the prompts; standard input is closed when empty
    std::string locked; // folder held by another run, if any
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
      trace += "'" + argument + "' ";
    }
    SCOPED_TRACE(trace);
    shoot s;
    small_shoot(s);
    const snapshot before = files_of(s);
    run_options options;
    options.input = c.input;
    options.close_input = c.input.empty();
    std::unique_ptr<held_lock> lock;
    if (!c.locked.empty()) {
      lock = std::make_unique<held_lock>(s, c.locked);
    }
    const run_result result = s.run(c.arguments, options);
    EXPECT_EQ(result.status, c.status) << result.standard_error;
    ASSERT_GE(result.lines.size(), c.tail.size()) << result.standard_error;
    const lines tail(result.lines.end() - static_cast<std::ptrdiff_t>(c.tail.size()),
                     result.lines.end());
    EXPECT_EQ(tail, c.tail);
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
  // Both folders are locked, so the run would be refused on either side if a report asked for a
  // lock.
  held_lock left(s, "Raw-Left");
  held_lock right(s, "Raw-Right");
  const run_result result = s.run({"1-3"});
  EXPECT_EQ(result.status, 0) << result.standard_error;
  // Images 1 to 3 pair one second apart, inside the default window, and a plain report has nothing
  // to say about matches. Any line here would come from the lock.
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
  // Left 1 minus right 1 would be 2^64 - 1, far beyond a signed 64-bit number, so the difference
  // is expected to stop at 9223372036854775807. The second pair is the same the other way round,
  // and the third stays 5 seconds inside both ends.
  s.left(1, latest);
  s.right(1, earliest);
  s.left(2, earliest);
  s.right(2, latest);
  s.left(3, latest - 5);
  s.right(3, earliest + 5);
  // Reads one time back before relying on it, because a file system may clamp what it is given.
  // The test is then skipped, as ordinary times would prove nothing about saturation.
  if (s.modification_time(image_name("Raw-Left", 1)) != latest) {
    GTEST_SKIP() << "this tmpfs does not hold the extreme times";
  }
  {
    SCOPED_TRACE("a reference whose difference exceeds the range");
    // Left 2 is far older than left 1, so without -i the verbose run would quit on the order
    // errors and the window would not be printed.
    const run_result result = s.run({"-v", "-d", "-i", "1-3", "1=1"});
    EXPECT_EQ(result.status, 0) << result.standard_error;
    ASSERT_GE(result.lines.size(), 6u);
    EXPECT_EQ(result.lines[1],
              "pairsift: ERROR: Image Raw-Left/IMGP0002.PEF (-9223372036854775808) is Older than "
              "Image Raw-Left/IMGP0001.PEF (9223372036854775807) by 9223372036854775807 seconds "
              "but MUST be NEWER");
    // The delta is already at the largest value. Taking off the threshold of 10 gives a lower end
    // of 9223372036854775797, while the upper end cannot grow and stays at 9223372036854775807.
    EXPECT_EQ(result.lines[5],
              "pairsift: Expected Delta: 9223372036854775807, Time Threshhold: 10 (left file "
              "newer than right file by 9223372036854775797 seconds TO left file newer than right "
              "file by 9223372036854775807 seconds)");
  }
  {
    SCOPED_TRACE("pairs at both ends");
    // Left 2 and right 1 both hold the earliest time, so this reference gives a delta of 0 and the
    // equal times at opposite numbers can be paired.
    const run_result result = s.run({"-v", "-i", "-t", "99999999999", "1-3", "2=1"});
    EXPECT_EQ(result.status, 0) << result.standard_error;
    const std::string first_pair = "pairsift: Matching Raw-Left/IMGP0001.PEF "
                                   "(9223372036854775807) to Raw-Right/IMGP0002.PEF "
                                   "(9223372036854775807), Differ by 0 seconds";
    // Searched for anywhere in the output, since the order errors and the confirmation come before
    // the pairings.
    EXPECT_NE(std::find(result.lines.begin(), result.lines.end(), first_pair), result.lines.end())
        << result.standard_error;
  }
}
