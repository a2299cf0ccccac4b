// Lone files set aside (-x) and the last run undone (-u): a RAW+JPEG+XMP shoot whose files each
// name their side, shot and kind in their content, with modification times to the nanosecond,
// so that "as before" is checked by name, content and time.
#include "test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

using namespace pairsift_test;

namespace {

namespace fs = std::filesystem;

const std::int64_t t0 = utc("2018-07-14 10:00:00");

// Path below the shoot's root to content and modification time in nanoseconds, for every file
// below both folders, Lone included, but the record of the last run.
struct file_state {
  // The shoot made below writes side, shot and kind into each file, so content alone tells which
  // file now sits under a name.
  std::string content;
  // Kept to the nanosecond because the shoot gives its files times that differ by as little as one
  // nanosecond; whole seconds would let a shifted time pass as unchanged.
  std::int64_t nanoseconds = 0;
  bool operator==(const file_state&) const = default;
};

// GoogleTest finds this by argument-dependent lookup and uses it for the entries of a snapshot, so
// a failed comparison prints time and content instead of raw bytes.
void PrintTo(const file_state& file, std::ostream* out) {
  *out << file.nanoseconds << " " << file.content;
}
using folder_snapshot = std::map<std::string, file_state>;

// Only regular files count, so an empty Lone folder leaves no trace here and tests that care about
// it ask for it by name. A leftover journal does count and makes two snapshots differ. Both
// folders must exist, since the iterator throws on a missing one.
folder_snapshot snapshot(const shoot& s) {
  folder_snapshot files;
  for (const char* folder : {"Raw-Left", "Raw-Right"}) {
    for (const auto& entry : fs::recursive_directory_iterator(s.root() / folder)) {
      if (!entry.is_regular_file() || entry.path().filename() == last_run_record) {
        continue;
      }
      struct stat status {};
      EXPECT_EQ(stat(entry.path().c_str(), &status), 0);
      files[fs::relative(entry.path(), s.root()).string()] = {
          read_file(entry.path()),
          std::int64_t{status.st_mtim.tv_sec} * 1000000000 + status.st_mtim.tv_nsec};
    }
  }
  return files;
}

// Four digits with leading zeros, as in IMGP0006. The longest 32-bit number takes 11 characters
// and the closing null byte, so 16 bytes never cut the text short.
std::string number_text(std::int32_t number) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d", number);
  return text;
}

// The order matters twice: the index goes into each file's nanoseconds, and the expected output
// lists an image's files in this order, image first.
const std::vector<std::string> kinds = {".PEF", ".JPG", ".PEF.xmp"};

// Shots at drawn times; each camera may miss some; the right clock runs 2 s behind. Every
// image comes as .PEF, .JPG and .PEF.xmp, each dated at its shot with a few nanoseconds of its
// own.
struct shoot_plan {
  // With the defaults each camera takes 23 of the 24 shots. Left numbers run one behind the right
  // ones for shots 6 to 13: shot 6 is left 6 but right 7. Before shot 5 and after shot 14 the
  // numbers agree. The expected names and counts in the tests rest on this.
  std::int32_t shots = 24;
  std::set<int> left_missed = {5};
  std::set<int> right_missed = {14};
};

// Sets access and modification time alike. A failed assertion leaves only this helper, not the
// test that called it, though the test is still marked as failed.
void set_time(const shoot& s, const std::string& path, std::int64_t seconds, long nanoseconds) {
  const struct timespec times[2] = {{static_cast<time_t>(seconds), nanoseconds},
                                    {static_cast<time_t>(seconds), nanoseconds}};
  ASSERT_EQ(utimensat(AT_FDCWD, (s.root() / path).c_str(), times, 0), 0) << path;
}

void make(shoot& s, const shoot_plan& plan = {}) {
  s.silent_exiftool();
  std::int32_t numbers[2] = {0, 0};
  std::int64_t time = t0;
  // The draw has to come out the same on every call: the cut tests compare snapshots of separately
  // made shoots, and the pair list test expects exact clock times.
  const std::vector<std::int64_t> gaps = evenly_drawn_gaps(20, 70, plan.shots, 7);
  for (int shot = 0; shot < plan.shots; ++shot) {
    const char* folders[2] = {"Raw-Left", "Raw-Right"};
    for (int at = 0; at < 2; ++at) {
      // A missed shot skips the counter as well, so the camera's next image takes the number this
      // one would have had. That is what shifts the two sides against each other.
      if ((at == 0 ? plan.left_missed : plan.right_missed).count(shot) != 0) {
        continue;
      }
      const std::string base = std::string(folders[at]) + "/IMGP" + number_text(++numbers[at]);
      for (std::size_t kind = 0; kind < kinds.size(); ++kind) {
        const std::string path = base + kinds[kind];
        s.image(path, 0,
                std::string(folders[at]) + " shot " + std::to_string(shot) + kinds[kind] + "\n");
        // Set after the image is written, because writing would renew the time. The nanoseconds
        // are unique within the shoot: left shot 14's .JPG gets 14000 + 7 + 0 = 14007, and the
        // part below 1000 is one of 0, 1, 7, 8, 14 and 15.
        set_time(s, path, time - 2 * at, static_cast<long>(1000 * shot + 7 * kind + at));
      }
    }
    time += gaps[static_cast<std::size_t>(shot)];
  }
}

// Runs the binary that obeys PAIRSIFT_CUT_AT=k, which kills it before its k-th change, and
// PAIRSIFT_LINK_RENAMES=1, which makes it move files by link and unlink. Without PAIRSIFT_CUT_AT
// it is expected to run to its end.
run_result run_cut(const shoot& s, const std::vector<std::string>& arguments,
                   const std::vector<std::string>& environment = {}) {
  run_options options;
  options.program = pairsift_cut_binary();
  options.argv0 = "pairsift";
  options.environment = environment;
  return s.run(arguments, options);
}

// The lines that begin with "pairsift: " and then the given words.
std::vector<std::string> lines_with(const run_result& result, const std::string& words) {
  std::vector<std::string> found;
  for (const std::string& line : result.lines) {
    // Searching backwards from position 0 can match only at the start of the line. Callers choose
    // words with care: "Rename " with its space leaves out the "Renamed" summary.
    if (line.rfind("pairsift: " + words, 0) == 0) {
      found.push_back(line);
    }
  }
  return found;
}

TEST(SetAside, LoneFilesMoveIntoTheirFoldersLoneUntouchedAndTheRunSaysSo) {
  const struct {
    const char* name;
    std::vector<std::string> arguments;
  } cases[] = {
      {"plain mode with a reference", {"-r", "-x", "1-23", "1=1"}},
      {"automatic pairing", {"-r", "-a", "-x", "-w"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    shoot s;
    make(s);
    const folder_snapshot before = snapshot(s);
    const run_result result = s.run(c.arguments);
    EXPECT_EQ(result.status, 0) << result.standard_error;
    // Left shot 14 (its number 14) and right shot 5 (its number 6) are lone.
    const std::vector<std::string> aside = {
        "pairsift: Set aside Raw-Right/IMGP0006.PEF in Raw-Right/Lone",
        "pairsift: Set aside Raw-Right/IMGP0006.JPG in Raw-Right/Lone",
        "pairsift: Set aside Raw-Right/IMGP0006.PEF.xmp in Raw-Right/Lone",
        "pairsift: Set aside Raw-Left/IMGP0014.PEF in Raw-Left/Lone",
        "pairsift: Set aside Raw-Left/IMGP0014.JPG in Raw-Left/Lone",
        "pairsift: Set aside Raw-Left/IMGP0014.PEF.xmp in Raw-Left/Lone",
    };
    // Compared as a whole list, so order counts too: shot 5 (right) comes before shot 14 (left),
    // and each image before its companions.
    EXPECT_EQ(lines_with(result, "Set aside "), aside);
    EXPECT_TRUE(lines_with(result, "Delete").empty());
    // Right numbers 7 to 14 become 6 to 13 to match the left side, hence 8 right renames and none
    // on the left. Each image has two companions: 8 x 2 = 16 renamed, and 2 x 2 = 4 set aside.
    const std::vector<std::string> summary = {
        "pairsift: Renamed 0 Left and 8 Right Files. Set aside 1 Left and 1 Right Files.",
        "pairsift: Renamed 16 and set aside 4 companion files with their images",
    };
    EXPECT_EQ(lines_with(result, "Renamed"), summary);
    const folder_snapshot after = snapshot(s);
    for (const char* moved : {"Raw-Right/IMGP0006", "Raw-Left/IMGP0014"}) {
      const std::string name(moved);
      const std::string folder = name.substr(0, name.find('/'));
      for (const std::string& kind : kinds) {
        SCOPED_TRACE(name + kind);
        // The substring keeps its slash, so "Raw-Right/IMGP0006" becomes
        // "Raw-Right/Lone/IMGP0006". The assertion comes first because at() throws on a missing
        // name.
        ASSERT_EQ(after.count(folder + "/Lone" + name.substr(name.find('/')) + kind), 1u);
        EXPECT_EQ(after.at(folder + "/Lone" + name.substr(name.find('/')) + kind),
                  before.at(name + kind));
      }
    }
    // Every file is still there, unchanged, and no two of them share a name.
    std::multiset<std::string> contents_before;
    // Names are left out on purpose, since the run changes them. A multiset also counts equal
    // entries, so a file lost, overwritten or doubled makes the two sides differ.
    std::multiset<std::string> contents_after;
    for (const auto& [path, file] : before) {
      contents_before.insert(file.content + std::to_string(file.nanoseconds));
    }
    for (const auto& [path, file] : after) {
      contents_after.insert(file.content + std::to_string(file.nanoseconds));
    }
    EXPECT_EQ(contents_after, contents_before);
  }
}

// Left 14 is the last file set to move, after right 6 and all the renames. An unchanged snapshot
// with an obstacle there shows that every target is checked before the first move, not just ahead
// of its own.
TEST(SetAside, ANameTakenInLoneOrALoneThatIsNoFolderStopsTheRunBeforeAnyChange) {
  const struct {
    const char* name;
    std::function<void(shoot&)> prepare;
    std::string line;
  } cases[] = {
      {"the image's name",
       [](shoot& s) { s.image("Raw-Left/Lone/IMGP0014.PEF", t0, "an older lone shot\n"); },
       "pairsift: Nothing changed: Raw-Left/IMGP0014.PEF would replace "
       "Raw-Left/Lone/IMGP0014.PEF"},
      {"a companion's name, as a folder",
       [](shoot& s) { fs::create_directories(s.root() / "Raw-Right/Lone/IMGP0006.JPG"); },
       "pairsift: Nothing changed: Raw-Right/IMGP0006.JPG would replace "
       "Raw-Right/Lone/IMGP0006.JPG"},
      {"Lone is a file", [](shoot& s) { s.image("Raw-Left/Lone", t0, "notes\n"); },
       "pairsift: Nothing changed: Raw-Left/Lone: Not a directory"},
      {"Lone is a link to a folder outside",
       [](shoot& s) {
         fs::create_directories(s.root() / "elsewhere");
         // The target is resolved from the link's own folder, so "../elsewhere" in Raw-Right is
         // the folder made at the shoot's root. Following the link would carry files out of
         // Raw-Right, so it is refused like a plain file.
         fs::create_directory_symlink("../elsewhere", s.root() / "Raw-Right/Lone");
       },
       "pairsift: Nothing changed: Raw-Right/Lone: Not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    shoot s;
    make(s);
    c.prepare(s);
    // Taken after the obstacle is in place, so that the obstacle itself must survive unchanged as
    // well.
    const folder_snapshot before = snapshot(s);
    const run_result result = s.run({"-r", "-x", "1-23", "1=1"});
    EXPECT_EQ(result.status, 1);
    ASSERT_FALSE(result.lines.empty());
    EXPECT_EQ(result.lines.back(), c.line) << result.standard_error;
    EXPECT_EQ(snapshot(s), before);
    EXPECT_FALSE(s.exists("Raw-Left/.pairsift-journal"));
  }
}

// The same report is run before and after files appear in Lone, and both its messages and its pair
// list must stay the same to the byte.
TEST(SetAside, TheScanNeverReadsLoneAndWithoutRenameTheToggleChangesNothing) {
  shoot s;
  make(s);
  const std::vector<std::string> report = {"-v", "-w", "-c", "-x"};
  run_options to_file;
  to_file.output_path = (s.root() / "pairs.csv").string();
  const run_result without_lone = s.run(report, to_file);
  // Read now, because the next run writes to the same path. The list lies at the shoot's root,
  // outside both folders, so it never shows up in a snapshot.
  const std::string pairs_without_lone = read_file(s.root() / "pairs.csv");
  EXPECT_EQ(without_lone.status, 0) << without_lone.standard_error;
  // Files under image names, a number past the range and a shot out of time order among them.
  s.image("Raw-Left/Lone/IMGP0002.PEF", t0 + 86400, "an old lone shot\n");
  s.image("Raw-Left/Lone/IMGP0099.PEF", t0 - 86400, "another\n");
  s.image("Raw-Right/Lone/IMGP0001.PEF", t0 + 7, "and one more\n");
  const folder_snapshot before = snapshot(s);
  const run_result with_lone = s.run(report, to_file);
  EXPECT_EQ(with_lone.standard_error, without_lone.standard_error);
  EXPECT_EQ(read_file(s.root() / "pairs.csv"), pairs_without_lone);
  // Without -r there is nothing to set aside, so leaving out -x must not change a single message.
  const run_result plain = s.run({"-v", "-w", "-c"}, to_file);
  EXPECT_EQ(plain.standard_error, without_lone.standard_error);
  EXPECT_EQ(snapshot(s), before);
}

TEST(SetAside, ThePairListAndThePictureNameASetAsideFilesPlaceInLone) {
  shoot s;
  make(s);
  run_options to_file;
  to_file.output_path = (s.root() / "pairs.csv").string();
  const run_result result = s.run({"-r", "-x", "-c", "-g", "day.svg", "1-23", "1=1"}, to_file);
  const std::string picture = read_file(s.root() / "day.svg");
  EXPECT_NE(picture.find("lone left: Raw-Left/Lone/IMGP0014.PEF ("), std::string::npos);
  EXPECT_NE(picture.find("lone right: Raw-Right/Lone/IMGP0006.PEF ("), std::string::npos);
  EXPECT_EQ(result.status, 0) << result.standard_error;
  const std::string pairs = read_file(s.root() / "pairs.csv");
  // The leading line break ties the match to a whole row. The left fields stay empty and the last
  // field is the place in Lone. The time is the right camera's own clock: the shot was at 10:03:29
  // and that clock runs 2 s behind.
  EXPECT_NE(pairs.find("\nlone-right,,,,6,Raw-Right/IMGP0006.PEF,2018-07-14T10:03:27+00:00,,,"
                       "Raw-Right/Lone/IMGP0006.PEF\n"),
            std::string::npos)
      << pairs;
  // The mirror of the row above: the right fields are empty, and the place in Lone fills the last
  // field but one, the left side's.
  EXPECT_NE(pairs.find("\nlone-left,14,Raw-Left/IMGP0014.PEF,2018-07-14T10:11:28+00:00,,,,,"
                       "Raw-Left/Lone/IMGP0014.PEF,\n"),
            std::string::npos)
      << pairs;
}

// One uncut run gives the expected end state. Then, for k = 1, 2, 3 and so on, a fresh shoot is
// cut before change k and the same command is given again, which must reach that same state from
// wherever the cut fell.
TEST(SetAside, ACutBeforeAnyChangeIsFinishedByTheSameCommand) {
  const std::vector<std::string> command = {"-r", "-x", "1-23", "1=1"};
  // Both ways need testing because they break differently: RENAME_NOREPLACE moves a file in one
  // step, while link and unlink has a moment in between when the file bears both names.
  for (const bool link_way : {false, true}) {
    SCOPED_TRACE(link_way ? "link and unlink" : "RENAME_NOREPLACE");
    const std::vector<std::string> way =
        link_way ? std::vector<std::string>{"PAIRSIFT_LINK_RENAMES=1"} : std::vector<std::string>{};
    shoot uncut;
    make(uncut);
    ASSERT_EQ(run_cut(uncut, command, way).status, 0);
    const folder_snapshot after = snapshot(uncut);
    bool ran_to_the_end = false;
    // The loop ends at the first k beyond the run's last change, when nothing is left to cut. The
    // limit of 200 only keeps a run that is killed every time from looping on; the check after the
    // loop then fails.
    for (int k = 1; !ran_to_the_end && k < 200; ++k) {
      SCOPED_TRACE("cut before change " + std::to_string(k));
      shoot s;
      make(s);
      std::vector<std::string> cut = way;
      cut.push_back("PAIRSIFT_CUT_AT=" + std::to_string(k));
      const run_result cut_run = run_cut(s, command, cut);
      // A process killed by a signal is reported as 128 plus the signal number, here 128 + 9 =
      // 137. Any other status means the run reached its own end, and it must then be 0.
      if (cut_run.status != 128 + SIGKILL) {
        EXPECT_EQ(cut_run.status, 0) << cut_run.standard_error;
        ran_to_the_end = true;
        continue;
      }
      const run_result rerun = run_cut(s, command, way);
      EXPECT_EQ(rerun.status, 0) << rerun.standard_error;
      EXPECT_EQ(snapshot(s), after) << rerun.standard_error;
    }
    EXPECT_TRUE(ran_to_the_end);
  }
}

} // namespace

namespace {

const std::string record = "Raw-Left/.pairsift-last";
const std::string no_longer_matches =
    "pairsift: Nothing changed: Raw-Left/.pairsift-last no longer matches the folders";

// Everything below the shoot's root but bin/: the folders, Lone and what lies outside them, the
// record included, by content and time.
folder_snapshot everything(const shoot& s) {
  folder_snapshot files;
  for (const auto& entry : fs::recursive_directory_iterator(s.root())) {
    const std::string name = fs::relative(entry.path(), s.root()).string();
    // Tests the start of the name only, so anything at the root that begins with "bin" is passed
    // over, not just the folder's contents.
    if (name.rfind("bin", 0) == 0) {
      continue;
    }
    struct stat status {};
    // lstat looks at a link itself, not its target, and only regular files are opened. This
    // matters for the cases below that put a link or a FIFO in the record's place: reading a FIFO
    // without a writer would block the test.
    EXPECT_EQ(lstat(entry.path().c_str(), &status), 0);
    // Folders get time 0 because adding or removing an entry changes a folder's own time, even
    // when the end state is the same. Their names still count, so an extra empty folder is
    // noticed.
    files[name] = {S_ISREG(status.st_mode) ? read_file(entry.path()) : "(not a file)",
                   S_ISDIR(status.st_mode)
                       ? 0
                       : std::int64_t{status.st_mtim.tv_sec} * 1000000000 + status.st_mtim.tv_nsec};
  }
  return files;
}

TEST(Undo, BringsBothFoldersBackByteForByteAndTimeForTime) {
  const struct {
    const char* name;
    std::vector<std::string> arguments;
  } cases[] = {
      {"automatic pairing", {"-r", "-a", "-x", "-w"}},
      {"plain mode with a reference", {"-r", "-x", "1-23", "1=1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    shoot s;
    make(s);
    const folder_snapshot before = snapshot(s);
    const run_result run = s.run(c.arguments);
    ASSERT_EQ(run.status, 0) << run.standard_error;
    ASSERT_TRUE(s.exists(record));
    const run_result undo = s.run({"-u"});
    EXPECT_EQ(undo.status, 0) << undo.standard_error;
    EXPECT_EQ(snapshot(s), before);
    for (const char* gone : {"Raw-Left/Lone", "Raw-Right/Lone", "Raw-Left/.pairsift-last",
                             "Raw-Left/.pairsift-journal"}) {
      EXPECT_FALSE(s.exists(gone)) << gone;
    }
    // The run's last change is the first taken back (the lone left shot, after the right side's
    // renames), its image before its companions, and a file set aside comes back by name.
    ASSERT_GE(undo.lines.size(), 8u);
    EXPECT_EQ(undo.lines[0], "pairsift: Bring back Raw-Left/IMGP0014.PEF from Raw-Left/Lone");
    // The order must be the reverse of the run's. Right 14 is free, so 13 can go back to it, which
    // frees 13 for 12, and so on down. Starting from the low end, 6 would meet a 7 still in use.
    EXPECT_EQ(undo.lines[3], "pairsift: Rename Raw-Right/IMGP0013.PEF to Raw-Right/IMGP0014.PEF");
    EXPECT_EQ(undo.lines[6], "pairsift: Rename Raw-Right/IMGP0012.PEF to Raw-Right/IMGP0013.PEF");
    EXPECT_EQ(undo.lines.back(), "pairsift: Undid the run of Raw-Left/.pairsift-last");
    const std::vector<std::string> back = {
        "pairsift: Bring back Raw-Left/IMGP0014.PEF from Raw-Left/Lone",
        "pairsift: Bring back Raw-Left/IMGP0014.JPG from Raw-Left/Lone",
        "pairsift: Bring back Raw-Left/IMGP0014.PEF.xmp from Raw-Left/Lone",
        "pairsift: Bring back Raw-Right/IMGP0006.PEF from Raw-Right/Lone",
        "pairsift: Bring back Raw-Right/IMGP0006.JPG from Raw-Right/Lone",
        "pairsift: Bring back Raw-Right/IMGP0006.PEF.xmp from Raw-Right/Lone",
    };
    EXPECT_EQ(lines_with(undo, "Bring back "), back);
    // Accounts for every line: 24 renames, 6 files brought back and the closing line make 31, so
    // nothing else was said.
    EXPECT_EQ(lines_with(undo, "Rename ").size() + back.size() + 1, undo.lines.size());
    // Nothing is left to undo.
    const run_result again = s.run({"-u"});
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.lines, std::vector<std::string>{"pairsift: Nothing to undo in Raw-Left"});
  }
}

// Without -x the run deletes the lone files. The undo still reverses all the renames, but ends
// with status 1 because the folders are not fully as they were.
TEST(Undo, AfterDeletesEveryRenameIsReversedAndEachDeletedFileNamed) {
  shoot s;
  make(s);
  folder_snapshot before = snapshot(s);
  ASSERT_EQ(s.run({"-r", "1-23", "1=1"}).status, 0);
  const run_result undo = s.run({"-u"});
  EXPECT_EQ(undo.status, 1);
  const std::vector<std::string> lost = {
      "pairsift: Raw-Left/IMGP0014.PEF was deleted and cannot come back",
      "pairsift: Raw-Left/IMGP0014.JPG was deleted and cannot come back",
      "pairsift: Raw-Left/IMGP0014.PEF.xmp was deleted and cannot come back",
      "pairsift: Raw-Right/IMGP0006.PEF was deleted and cannot come back",
      "pairsift: Raw-Right/IMGP0006.JPG was deleted and cannot come back",
      "pairsift: Raw-Right/IMGP0006.PEF.xmp was deleted and cannot come back",
  };
  // The smaller of six and the actual count keeps the range within the output when fewer lines
  // came; the comparison below then fails in the ordinary way.
  const std::vector<std::string> said_first(
      undo.lines.begin(), undo.lines.begin() + std::min<std::ptrdiff_t>(6, undo.lines.size()));
  EXPECT_EQ(said_first, lost) << undo.standard_error;
  EXPECT_EQ(lines_with(undo, "Rename ").size(), 24u); // 8 right images and their companions
  EXPECT_EQ(undo.lines.back(), "pairsift: Undid the run of Raw-Left/.pairsift-last");
  for (const char* deleted : {"Raw-Left/IMGP0014", "Raw-Right/IMGP0006"}) {
    for (const std::string& kind : kinds) {
      // What was deleted is taken out of the expected state; everything else must be back by name,
      // content and time.
      before.erase(deleted + kind);
    }
  }
  EXPECT_EQ(snapshot(s), before);
  // The record is used up even though some files could not come back.
  EXPECT_FALSE(s.exists(record));
}

// A record written by hand: the title, then each step as the journal writes it.
std::string crafted_record(const std::vector<std::string>& steps) {
  std::string text = "pairsift journal 2\n";
  for (const std::string& step : steps) {
    text += "G" + step;
  }
  return text + "E" + std::string(steps.size(), '+');
}

// Ends a name with a null byte, the one byte besides the slash that a file name cannot hold. It is
// added here because a null byte inside a string literal would cut the text off when it becomes a
// std::string.
std::string named(const std::string& name) {
  return name + std::string(1, '\0');
}

// Each case makes a real run, then alters one thing the undo depends on. The refusal must be the
// only line printed, and nothing below the root may change.
TEST(Undo, ChangesNothingWhenTheRecordNoLongerMatchesTheFolders) {
  const struct {
    const char* name;
    std::function<void(shoot&)> after_the_run;
  } cases[] = {
      {"a renamed file's content",
       [](shoot& s) {
         // Right 10 is one of the renamed files: it was number 11 before the run.
         s.image("Raw-Right/IMGP0010.JPG", 0, "edited\n");
         set_time(s, "Raw-Right/IMGP0010.JPG", t0 + 500, 0);
       }},
      {"a renamed file's time",
       [](shoot& s) {
         struct stat status {};
         ASSERT_EQ(stat((s.root() / "Raw-Right/IMGP0010.PEF.xmp").c_str(), &status), 0);
         // The smallest possible change: this file is shot 10, kind 2, right side, so its
         // nanoseconds go from 10015 to 10016.
         set_time(s, "Raw-Right/IMGP0010.PEF.xmp", status.st_mtim.tv_sec,
                  status.st_mtim.tv_nsec + 1);
       }},
      {"a set-aside file's time",
       [](shoot& s) { set_time(s, "Raw-Left/Lone/IMGP0014.JPG", t0, 0); }},
      {"a set-aside file gone",
       [](shoot& s) { fs::remove(s.root() / "Raw-Right/Lone/IMGP0006.PEF.xmp"); }},
      {"a name the run freed taken again",
       [](shoot& s) { s.image("Raw-Right/IMGP0014.PEF", t0, "a new shot\n"); }},
      {"the name of a set-aside file taken again",
       [](shoot& s) { s.image("Raw-Left/IMGP0014.JPG", t0, "a new shot\n"); }},
      {"a record from another shoot",
       [](shoot& s) {
         shoot other;
         shoot_plan plan;
         // In this shoot the lone left image is number 11, not 14, so its record names files in
         // Lone that the first shoot does not have there.
         plan.right_missed = {11};
         make(other, plan);
         ASSERT_EQ(other.run({"-r", "-x", "1-23", "1=1"}).status, 0);
         fs::copy_file(other.root() / record, s.root() / record,
                       fs::copy_options::overwrite_existing);
       }},
      {"a step out of the folder",
       [](shoot& s) {
         // Seen from Raw-Left, "../victim" is the file the loop below puts at the shoot's root.
         // The comparison covers the root, so moving or replacing it would show.
         std::ofstream(s.root() / record, std::ios::binary | std::ios::trunc)
             << crafted_record({"RL24 1531562400 0 " + named("../victim") + named("IMGP0001.PEF")});
       }},
      {"a step into another folder than Lone",
       [](shoot& s) {
         std::ofstream(s.root() / record, std::ios::binary | std::ios::trunc) << crafted_record(
             {"RL24 1531562400 0 " + named("IMGP0001.PEF") + named("Lone/IMGP0001.PEF")});
       }},
      {"a set-aside step with a folder in its name",
       [](shoot& s) {
         std::ofstream(s.root() / record, std::ios::binary | std::ios::trunc)
             << crafted_record({"AL24 1531562400 0 " + named("../Raw-Right/IMGP0001.PEF")});
       }},
      {"two steps that bring back one name",
       [](shoot& s) {
         // Each step would do on its own terms, but the second would land on the name the first
         // had just filled.
         std::ofstream(s.root() / record, std::ios::binary | std::ios::trunc)
             << crafted_record({"AL24 1531562400 0 " + named("IMGP0001.PEF"),
                                "AL24 1531562400 0 " + named("IMGP0001.PEF")});
       }},
      {"an undo's journal in its place",
       [](shoot& s) {
         std::string text = read_file(s.root() / record);
         // Only the title is exchanged; the steps after it stay as the run wrote them, so the
         // title alone must lead to the refusal.
         text.replace(0, std::string("pairsift journal 2").size(), "pairsift undo 2");
         std::ofstream(s.root() / record, std::ios::binary | std::ios::trunc) << text;
       }},
      {"a link to a record elsewhere",
       [](shoot& s) {
         fs::rename(s.root() / record, s.root() / "elsewhere");
         // The record's content is intact and can be reached through the link, so what is refused
         // here is the link itself.
         fs::create_symlink("../elsewhere", s.root() / record);
       }},
      {"a FIFO",
       [](shoot& s) {
         fs::remove(s.root() / record);
         // Opening a FIFO for reading normally waits for a writer, and there is none. The undo has
         // to notice what kind of file this is instead of hanging.
         ASSERT_EQ(mkfifo((s.root() / record).c_str(), 0600), 0);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    shoot s;
    make(s);
    s.image("victim", t0, "not a shot\n");
    ASSERT_EQ(s.run({"-r", "-x", "1-23", "1=1"}).status, 0);
    c.after_the_run(s);
    // Taken after the alteration, so the altered state is what must be left alone.
    const folder_snapshot before = everything(s);
    const run_result undo = s.run({"-u"});
    EXPECT_EQ(undo.status, 1);
    EXPECT_EQ(undo.lines, std::vector<std::string>{no_longer_matches});
    EXPECT_EQ(everything(s), before);
  }
}

TEST(Undo, TakesNoRangeOrPairing) {
  const struct {
    std::vector<std::string> arguments;
    std::string line;
  } cases[] = {
      {{"-u", "1-23"}, "pairsift: -u takes no range or pairing: 1-23"},
      {{"-u", "1-23", "1=1"}, "pairsift: -u takes no range or pairing: 1-23"},
      {{"-u", "1=1"}, "pairsift: -u takes no range or pairing: 1=1"},
      {{"-u", "-w"}, "pairsift: -u takes no range or pairing: -w"},
      {{"-pr", "-u"}, "pairsift: -u takes no range or pairing: -pr"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    shoot s;
    make(s);
    // A real run comes first, so that there is something to undo; the unchanged state then shows
    // that the refusal came before any of it.
    ASSERT_EQ(s.run({"-r", "-x", "1-23", "1=1"}).status, 0);
    const folder_snapshot before = everything(s);
    run_options no_input;
    no_input.close_input = true;
    const run_result result = s.run(c.arguments, no_input);
    EXPECT_EQ(result.status, 1);
    ASSERT_GE(result.lines.size(), 2u);
    // The first argument that does not fit is the one named: with both "1-23" and "1=1" given, it
    // is "1-23". Joined options such as "-pr" are named as typed.
    EXPECT_EQ(result.lines[0], c.line);
    EXPECT_EQ(result.lines[1], "pairsift: Compare Exif data to match stereoscopic pairs of photos");
    EXPECT_EQ(everything(s), before);
  }
}

TEST(Undo, OnlyARunThatChangedFilesReplacesTheRecord) {
  shoot s;
  make(s);
  const folder_snapshot before = snapshot(s);
  ASSERT_EQ(s.run({"-r", "-x", "1-23", "1=1"}).status, 0);
  const std::string kept = read_file(s.root() / record);
  // The folders agree now: this run changes nothing and leaves the record be.
  const run_result nothing = s.run({"-r", "-x", "1-22", "1=1"});
  EXPECT_EQ(lines_with(nothing, "No files renamed or deleted").size(), 1u);
  EXPECT_EQ(read_file(s.root() / record), kept);
  // This undo takes back the first run, not the empty one after it, which works only because the
  // empty run left the record in place.
  EXPECT_EQ(s.run({"-u"}).status, 0);
  EXPECT_EQ(snapshot(s), before);
}

TEST(Undo, ACutBeforeAnyChangeIsFinishedByUndoAgain) {
  for (const bool link_way : {false, true}) {
    SCOPED_TRACE(link_way ? "link and unlink" : "RENAME_NOREPLACE");
    const std::vector<std::string> way =
        link_way ? std::vector<std::string>{"PAIRSIFT_LINK_RENAMES=1"} : std::vector<std::string>{};
    bool ran_to_the_end = false;
    int cuts = 0;
    for (int k = 1; !ran_to_the_end && k < 200; ++k) {
      SCOPED_TRACE("cut before change " + std::to_string(k));
      shoot s;
      make(s);
      const folder_snapshot before = snapshot(s);
      // The run itself is made by the ordinary binary and goes to its end; only the undo after it
      // is cut.
      ASSERT_EQ(s.run({"-r", "-a", "-x", "-w"}).status, 0);
      std::vector<std::string> cut = way;
      cut.push_back("PAIRSIFT_CUT_AT=" + std::to_string(k));
      const run_result cut_undo = run_cut(s, {"-u"}, cut);
      if (cut_undo.status != 128 + SIGKILL) {
        EXPECT_EQ(cut_undo.status, 0) << cut_undo.standard_error;
        ran_to_the_end = true;
      } else {
        ++cuts;
        const run_result again = run_cut(s, {"-u"}, way);
        EXPECT_EQ(again.status, 0) << again.standard_error;
        ASSERT_FALSE(again.lines.empty());
        EXPECT_EQ(again.lines.back(), "pairsift: Undid the run of Raw-Left/.pairsift-last");
      }
      // Checked on both branches: an undo finished in two parts must leave the same folders as one
      // that was not cut.
      EXPECT_EQ(snapshot(s), before);
      for (const char* gone : {"Raw-Left/Lone", "Raw-Right/Lone", "Raw-Left/.pairsift-last",
                               "Raw-Left/.pairsift-journal"}) {
        EXPECT_FALSE(s.exists(gone)) << gone;
      }
    }
    EXPECT_TRUE(ran_to_the_end);
    // The journal, 24 renames and 6 files brought back (the link way: each in two steps), the
    // record, the two Lone folders and the journal removed.
    EXPECT_EQ(cuts, link_way ? 65 : 35);
  }
}

// The undo first completes the cut run from its journal, which yields a full record, and then
// reverses that record. One -u therefore leads from a half-done run back to the start.
TEST(Undo, ARunCutBeforeItsEndIsFinishedThenUndone) {
  shoot s;
  make(s);
  const folder_snapshot before = snapshot(s);
  ASSERT_EQ(run_cut(s, {"-r", "-x", "1-23", "1=1"}, {"PAIRSIFT_CUT_AT=9"}).status, 128 + SIGKILL);
  const run_result undo = s.run({"-u"});
  EXPECT_EQ(undo.status, 0) << undo.standard_error;
  EXPECT_EQ(lines_with(undo, "Finished the unfinished run of Raw-Left/.pairsift-journal").size(),
            1u);
  EXPECT_EQ(undo.lines.back(), "pairsift: Undid the run of Raw-Left/.pairsift-last");
  EXPECT_EQ(snapshot(s), before);
}

TEST(Undo, ACutUndoIsFinishedByTheNextRenameRunToo) {
  shoot s;
  make(s);
  const folder_snapshot before = snapshot(s);
  ASSERT_EQ(s.run({"-r", "-x", "1-23", "1=1"}).status, 0);
  // Four changes are done by then: the journal, and the three files of left 14 brought back. The
  // right side's renames are all still to be reversed.
  ASSERT_EQ(run_cut(s, {"-u"}, {"PAIRSIFT_CUT_AT=5"}).status, 128 + SIGKILL);
  // A report run names it and changes nothing; the next -r finishes it and stops there.
  const run_result report = s.run({"1-23", "1=1"});
  ASSERT_FALSE(report.lines.empty());
  EXPECT_EQ(report.lines[0],
            "pairsift: Raw-Left/.pairsift-journal holds an unfinished run; give -r to finish it");
  const run_result finish = s.run({"-r", "-x", "1-23", "1=1"});
  EXPECT_EQ(finish.status, 0) << finish.standard_error;
  EXPECT_EQ(finish.lines.back(), "pairsift: Undid the run of Raw-Left/.pairsift-last");
  // The command asks for a new rename run, yet it must stop once the undo is finished. Going on to
  // match would rename everything again and bring back the state the undo was meant to remove.
  EXPECT_EQ(lines_with(finish, "Matching ").size(), 0u);
  EXPECT_EQ(snapshot(s), before);
  EXPECT_FALSE(s.exists(record));
}

} // namespace
