// The journal a run finds is a stranger's input: each damaged or crafted journal is refused with
// nothing changed anywhere, inside the folders or outside them, and a report run says the same
// without changing anything; one cut short while it was written is removed and the run goes on.
#include "test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

using namespace pairsift_test;

namespace {

namespace fs = std::filesystem;

// Puts a journal into the left folder of a small shoot and runs pairsift on it, with -r and as a
// report. A journal is either text built here from steps that carry the files' real size and time,
// so that one crafted fault is what gets tested, or the one left by a run killed at a chosen
// point. Refused journals are judged by comparing the whole tree before and after; accepted ones
// by comparing it with the tree of a run that was never cut. Shoots made with the same start have
// matching stamps, so a journal from one can hold in another.
const std::int64_t t0 = utc("2018-07-14 10:00:00");
const std::vector<std::string> command = {"-r", "1-4", "1=1"};
const std::string journal = "Raw-Left/.pairsift-journal";
const std::string refused = "pairsift: Nothing changed: Raw-Left/.pairsift-journal holds an "
                            "unfinished run that no longer matches the folders; check them, then "
                            "remove it";
// A changing run puts "Nothing changed" first because it stops there; a report run voices the same
// doubt without those words and carries on. The third wording, in finish_it, is for a journal that
// a changing run could still deal with, whole or cut short.
const std::string doubted = "pairsift: Raw-Left/.pairsift-journal holds an unfinished run that no "
                            "longer matches the folders; check them, then remove it";
const std::string finish_it =
    "pairsift: Raw-Left/.pairsift-journal holds an unfinished run; give -r to finish it";

// Four shots a minute apart, the right camera missed the second: -r deletes left 2 and renames
// left 3 and 4 down. Beside the folders, a file and a folder of images that no run may touch.
void make(shoot& s, std::int64_t start) {
  s.silent_exiftool();
  // The right clock runs two seconds ahead, and nullopt leaves the right image out. The left
  // folder so gets four images and the right three: left 3 belongs to right 2 and left 4 to right
  // 3.
  write_shoot(s, {{start, start + 2},
                  {start + 60, std::nullopt},
                  {start + 120, start + 122},
                  {start + 180, start + 182}});
  s.image("victim", t0, "not a shot");
  // The name fits the image pattern on purpose, so a journal step that reaches it can only be
  // refused for where the file lies.
  s.image("outside/IMGP0001.PEF", t0, "not this shoot's");
}

// Every entry below the shoot's root but bin/: its kind, and a file's time and content.
std::map<std::string, std::string> everything(const shoot& s) {
  std::map<std::string, std::string> seen;
  for (const auto& entry : fs::recursive_directory_iterator(s.root())) {
    const std::string name = fs::relative(entry.path(), s.root()).string();
    if (name.rfind("bin", 0) == 0) {
      continue;
    }
    // lstat describes a link itself, not its target, so a link swapped for a file shows as a
    // change of kind.
    struct stat status {};
    lstat(entry.path().c_str(), &status);
    // A folder's own time changes with its entries, which are compared one by one; the record of
    // the last run is dated when that run ended, and compared by its content.
    std::string what = std::to_string(status.st_mode & S_IFMT);
    if (!S_ISDIR(status.st_mode) && entry.path().filename() != last_run_record) {
      what += " " + std::to_string(status.st_mtim.tv_sec) + "." +
              std::to_string(status.st_mtim.tv_nsec);
    }
    // Only regular files are read: opening a FIFO that has no writer would block the test.
    if (S_ISREG(status.st_mode)) {
      what += " " + read_file(entry.path());
    }
    seen[name] = what;
  }
  return seen;
}

// The stamp a journal records for a file: its size, modification seconds and nanoseconds.
std::string stamp(const shoot& s, const std::string& path) {
  struct stat status {};
  EXPECT_EQ(lstat((s.root() / path).c_str(), &status), 0) << path;
  // A ten-byte file dated t0 on the whole second gives "10 1531562400 0 ". The closing space
  // matters, since the step's file name follows directly.
  return std::to_string(status.st_size) + " " + std::to_string(status.st_mtim.tv_sec) + " " +
         std::to_string(status.st_mtim.tv_nsec) + " ";
}

const std::string title = "pairsift journal 2\n";

std::string delete_step(const shoot& s, const std::string& folder, const std::string& name) {
  // D is the kind of step and L the side; cases that need another kind or side overwrite that one
  // byte. The NUL ending the name is added as a char, because adding the literal "\0" would append
  // nothing.
  return "DL" + stamp(s, folder + "/" + name) + name + '\0';
}

std::string rename_step(const shoot& s, const std::string& folder, const std::string& name,
                        const std::string& new_name) {
  // The stamp is that of the file under its old name; the new name carries none. Each name has its
  // own closing NUL.
  return "RL" + stamp(s, folder + "/" + name) + name + '\0' + new_name + '\0';
}

// The journal a run cut before its first step leaves, in a shoot that starts at start.
std::string cut_journal(std::int64_t start) {
  shoot other;
  make(other, start);
  run_options cut;
  cut.program = pairsift_cut_binary();
  cut.argv0 = "pairsift";
  cut.environment = {"PAIRSIFT_CUT_AT=2"};
  // A process killed by SIGKILL is reported as 128 + 9 = 137, so an ordinary exit before the cut
  // fails here.
  EXPECT_EQ(other.run(command, cut).status, 128 + SIGKILL);
  return read_file(other.root() / journal);
}

void write_journal(shoot& s, const std::string& text) {
  s.image(journal, t0, text);
}

TEST(Journal, OneThatDoesNotProveItselfChangesNothingAnywhere) {
  const struct {
    const char* name;
    std::function<void(shoot&)> craft;
  } cases[] = {
      {"a step up out of the folder",
       [](shoot& s) {
         write_journal(s, title + "G" + delete_step(s, "Raw-Left", "../victim") + "E");
       }},
      {"an absolute name",
       [](shoot& s) {
         // The name starts after the two letters and the stamp, and "../victim" is 9 characters
         // long. Both paths reach the same file, so the stamp stays right and only the form of the
         // name changes.
         write_journal(
             s, title + "G" +
                    delete_step(s, "Raw-Left", "../victim")
                        .replace(2 + stamp(s, "victim").size(), 9, (s.root() / "victim").string()) +
                    "E");
       }},
      {"a right step up out of its folder",
       [](shoot& s) {
         // Raw-Right/../victim is the same file as Raw-Left/../victim, so the stamp holds for the
         // right side as well.
         write_journal(s, title + "G" + delete_step(s, "Raw-Left", "../victim").replace(1, 1, "R") +
                              "E");
       }},
      {"a set-aside step out of the folder",
       [](shoot& s) {
         write_journal(s, title + "G" + delete_step(s, "Raw-Left", "../victim").replace(0, 1, "A") +
                              "E");
       }},
      {"the other folder's image",
       [](shoot& s) {
         write_journal(s,
                       title + "G" + delete_step(s, "Raw-Left", "../Raw-Right/IMGP0001.PEF") + "E");
       }},
      {"a subfolder that links outside",
       [](shoot& s) {
         // The link's target is resolved from Raw-Left, so sub leads to the outside folder. The
         // step's name has no ".." in it: looking at the text alone would not find the way out.
         fs::create_directory_symlink("../outside", s.root() / "Raw-Left/sub");
         write_journal(s, title + "G" + delete_step(s, "Raw-Left", "sub/IMGP0001.PEF") + "E");
       }},
      {"an outside file moved in",
       [](shoot& s) {
         // The new name is free and fits the pattern; only the source lies outside.
         write_journal(
             s, title + "G" +
                    rename_step(s, "Raw-Left", "../outside/IMGP0001.PEF", "IMGP0005.PEF") + "E");
       }},
      {"a shoot file moved out",
       [](shoot& s) {
         write_journal(s, title + "G" +
                              rename_step(s, "Raw-Left", "IMGP0004.PEF", "../IMGP0004.PEF") + "E");
       }},
      {"a name the pattern does not make",
       [](shoot& s) {
         // The file is really there, inside the folder and with a true stamp, so its name is the
         // one thing against it.
         s.image("Raw-Left/notes.txt", t0, "notes");
         write_journal(s, title + "G" + delete_step(s, "Raw-Left", "notes.txt") + "E");
       }},
      {"a journal copied from another shoot",
       [](shoot& s) { write_journal(s, cut_journal(t0 + 86400)); }},
      {"a stale journal, the folders refilled with a new shoot under the same names",
       [](shoot& s) {
         run_options cut;
         cut.program = pairsift_cut_binary();
         cut.argv0 = "pairsift";
         cut.environment = {"PAIRSIFT_CUT_AT=3"}; // after the first delete
         // ASSERT_EQ returns from this lambda only; the loop below still makes its checks on the
         // half-crafted shoot.
         ASSERT_EQ(s.run(command, cut).status, 128 + SIGKILL);
         for (const char* folder : {"Raw-Left", "Raw-Right"}) {
           for (const std::string& name : s.listing(folder)) {
             // Names starting with a dot stay, and with them the journal that the cut run left.
             if (name[0] != '.') {
               fs::remove(s.root() / folder / name);
             }
           }
         }
         // Every name the journal mentions exists again, but dated a day later, so the stamps are
         // what gives the old journal away.
         for (std::int32_t number = 1; number <= 4; ++number) {
           s.left(number, t0 + 86400 + 60 * number);
           s.right(number, t0 + 86400 + 60 * number + 2);
         }
       }},
      {"a changed line",
       [](shoot& s) {
         std::string text = cut_journal(t0);
         const std::string moved = stamp(s, "Raw-Left/IMGP0003.PEF");
         // Left 3 is dated 120 seconds after t0, and the new stamp says 1 second. If the stamp
         // were not found, replace would throw on npos, so the case cannot pass with an unchanged
         // journal.
         text.replace(text.find(moved), moved.size(), "0 " + std::to_string(t0 + 1) + " 0 ");
         write_journal(s, text);
       }},
      {"a changed name",
       [](shoot& s) {
         std::string text = cut_journal(t0);
         const std::string deleted = std::string("IMGP0002.PEF") + '\0';
         // Both names have the same length, so nothing else shifts. Left 1 exists, but it was
         // taken a minute before left 2, whose stamp still stands beside the name.
         text.replace(text.find(deleted), deleted.size(), std::string("IMGP0001.PEF") + '\0');
         write_journal(s, text);
       }},
      {"a step that repeats a file",
       [](shoot& s) {
         // Either group would hold alone; it is the second delete of the same file that cannot be
         // true.
         write_journal(s, title + "G" + delete_step(s, "Raw-Left", "IMGP0002.PEF") + "G" +
                              delete_step(s, "Raw-Left", "IMGP0002.PEF") + "E");
       }},
      {"two steps that write one name",
       [](shoot& s) {
         // IMGP0005.PEF is free at the start, so each rename looks possible until both are taken
         // together.
         write_journal(s, title + "G" + rename_step(s, "Raw-Left", "IMGP0003.PEF", "IMGP0005.PEF") +
                              "G" + rename_step(s, "Raw-Left", "IMGP0004.PEF", "IMGP0005.PEF") +
                              "E");
       }},
      {"a rename that changes the kind of file",
       [](shoot& s) {
         write_journal(s, title + "G" + rename_step(s, "Raw-Left", "IMGP0004.PEF", "IMGP0005.JPG") +
                              "E");
       }},
      {"junk after the title", [](shoot& s) { write_journal(s, title + "G?junk\nE"); }},
      {"junk in place of the title",
       [](shoot& s) { write_journal(s, std::string(title.size(), '\x7f') + "E"); }},
      {"a step of a kind no run writes",
       [](shoot& s) {
         write_journal(s, title + "G" +
                              delete_step(s, "Raw-Left", "IMGP0002.PEF").replace(0, 1, "X") + "E");
       }},
      {"junk after the marks", [](shoot& s) { write_journal(s, cut_journal(t0) + "+junk"); }},
      {"more marks than groups",
       [](shoot& s) {
         // One group but two marks after the closing E.
         write_journal(s, title + "G" + delete_step(s, "Raw-Left", "IMGP0002.PEF") + "E++");
       }},
      {"a journal of another version", [](shoot& s) { write_journal(s, "pairsift journal 1\nE"); }},
      {"a FIFO", [](shoot& s) { ASSERT_EQ(mkfifo((s.root() / journal).c_str(), 0600), 0); }},
      {"a symbolic link",
       [](shoot& s) {
         write_journal(s, cut_journal(t0));
         // The journal itself would hold for this shoot; being reached through a link is the only
         // reason to refuse it.
         fs::rename(s.root() / journal, s.root() / "outside/journal");
         fs::create_symlink("../outside/journal", s.root() / journal);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    shoot s;
    make(s, t0);
    c.craft(s);
    // Taken after crafting, so the journal and any files the case added must survive both runs
    // too.
    const std::map<std::string, std::string> before = everything(s);
    const run_result changing = s.run(command);
    EXPECT_EQ(changing.status, 1);
    EXPECT_EQ(changing.lines, std::vector<std::string>{refused});
    EXPECT_EQ(everything(s), before);
    // A report run says so and goes on, changing nothing.
    const run_result report = s.run({"1-4", "1=1"});
    EXPECT_EQ(report.status, 0) << report.standard_error;
    ASSERT_FALSE(report.lines.empty());
    EXPECT_EQ(report.lines[0], doubted);
    EXPECT_EQ(everything(s), before);
  }
}

TEST(Journal, OneCutShortWhileItWasWrittenIsRemovedAndTheRunGoesOn) {
  shoot uncut;
  make(uncut, t0);
  ASSERT_EQ(uncut.run(command).status, 0);
  const std::string whole = cut_journal(t0);
  // The cuts fall at nothing, inside the title, right after it, three bytes into what follows,
  // halfway, and one byte before the end.
  for (const std::size_t length : {std::size_t{0}, std::size_t{7}, title.size(), title.size() + 3,
                                   whole.size() / 2, whole.size() - 1}) {
    SCOPED_TRACE(length);
    shoot s;
    make(s, t0);
    write_journal(s, whole.substr(0, length));
    const run_result report = s.run({"1-4", "1=1"});
    ASSERT_FALSE(report.lines.empty());
    EXPECT_EQ(report.lines[0], finish_it);
    // A report run only names the journal; removing it is left to the run with -r.
    EXPECT_TRUE(s.exists(journal));
    const run_result result = s.run(command);
    EXPECT_EQ(result.status, 0) << result.standard_error;
    // Both shoots start at t0, so names, times and contents must all agree with the run that met
    // no journal.
    EXPECT_EQ(everything(s), everything(uncut)) << result.standard_error;
  }
}

TEST(Journal, OneThatHoldsIsNamedByAReportRunAndFinishedByTheNextChangingRun) {
  shoot uncut;
  make(uncut, t0);
  ASSERT_EQ(uncut.run(command).status, 0);
  shoot s;
  make(s, t0);
  // The journal was written in another shoot, but with the same names, sizes and times, so its
  // stamps match here.
  write_journal(s, cut_journal(t0));
  const run_result report = s.run({"1-4", "1=1"});
  ASSERT_FALSE(report.lines.empty());
  EXPECT_EQ(report.lines[0], finish_it);
  const run_result result = s.run(command);
  EXPECT_EQ(result.status, 0) << result.standard_error;
  EXPECT_EQ(result.lines.back(),
            "pairsift: Finished the unfinished run of Raw-Left/.pairsift-journal");
  EXPECT_EQ(everything(s), everything(uncut));
}

} // namespace
