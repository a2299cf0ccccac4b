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
  std::string content;
  std::int64_t nanoseconds = 0;
  bool operator==(const file_state&) const = default;
};

void PrintTo(const file_state& file, std::ostream* out) {
  *out << file.nanoseconds << " " << file.content;
}
using folder_snapshot = std::map<std::string, file_state>;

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

std::string number_text(std::int32_t number) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d", number);
  return text;
}

const std::vector<std::string> kinds = {".PEF", ".JPG", ".PEF.xmp"};

// Shots at drawn times; each camera may miss some; the right clock runs 2 s behind. Every
// image comes as .PEF, .JPG and .PEF.xmp, each dated at its shot with a few nanoseconds of its
// own.
struct shoot_plan {
  std::int32_t shots = 24;
  std::set<int> left_missed = {5};
  std::set<int> right_missed = {14};
};

void set_time(const shoot& s, const std::string& path, std::int64_t seconds, long nanoseconds) {
  const struct timespec times[2] = {{static_cast<time_t>(seconds), nanoseconds},
                                    {static_cast<time_t>(seconds), nanoseconds}};
  ASSERT_EQ(utimensat(AT_FDCWD, (s.root() / path).c_str(), times, 0), 0) << path;
}

void make(shoot& s, const shoot_plan& plan = {}) {
  s.silent_exiftool();
  std::int32_t numbers[2] = {0, 0};
  std::int64_t time = t0;
  const std::vector<std::int64_t> gaps = evenly_drawn_gaps(20, 70, plan.shots, 7);
  for (int shot = 0; shot < plan.shots; ++shot) {
    const char* folders[2] = {"Raw-Left", "Raw-Right"};
    for (int at = 0; at < 2; ++at) {
      if ((at == 0 ? plan.left_missed : plan.right_missed).count(shot) != 0) {
        continue;
      }
      const std::string base = std::string(folders[at]) + "/IMGP" + number_text(++numbers[at]);
      for (std::size_t kind = 0; kind < kinds.size(); ++kind) {
        const std::string path = base + kinds[kind];
        s.image(path, 0,
                std::string(folders[at]) + " shot " + std::to_string(shot) + kinds[kind] + "\n");
        set_time(s, path, time - 2 * at, static_cast<long>(1000 * shot + 7 * kind + at));
      }
    }
    time += gaps[static_cast<std::size_t>(shot)];
  }
}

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
    EXPECT_EQ(lines_with(result, "Set aside "), aside);
    EXPECT_TRUE(lines_with(result, "Delete").empty());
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
        ASSERT_EQ(after.count(folder + "/Lone" + name.substr(name.find('/')) + kind), 1u);
        EXPECT_EQ(after.at(folder + "/Lone" + name.substr(name.find('/')) + kind),
                  before.at(name + kind));
      }
    }
    // Every file is still there, unchanged, and no two of them share a name.
    std::multiset<std::string> contents_before;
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
      {"Lone is a file",
       [](shoot& s) { s.image("Raw-Left/Lone", t0, "notes\n"); },
       "pairsift: Nothing changed: Raw-Left/Lone: Not a directory"},
      {"Lone is a link to a folder outside",
       [](shoot& s) {
         fs::create_directories(s.root() / "elsewhere");
         fs::create_directory_symlink("../elsewhere", s.root() / "Raw-Right/Lone");
       },
       "pairsift: Nothing changed: Raw-Right/Lone: Not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    shoot s;
    make(s);
    c.prepare(s);
    const folder_snapshot before = snapshot(s);
    const run_result result = s.run({"-r", "-x", "1-23", "1=1"});
    EXPECT_EQ(result.status, 1);
    ASSERT_FALSE(result.lines.empty());
    EXPECT_EQ(result.lines.back(), c.line) << result.standard_error;
    EXPECT_EQ(snapshot(s), before);
    EXPECT_FALSE(s.exists("Raw-Left/.pairsift-journal"));
  }
}

TEST(SetAside, TheScanNeverReadsLoneAndWithoutRenameTheToggleChangesNothing) {
  shoot s;
  make(s);
  const std::vector<std::string> report = {"-v", "-w", "-c", "-x"};
  run_options to_file;
  to_file.output_path = (s.root() / "pairs.csv").string();
  const run_result without_lone = s.run(report, to_file);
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
  const run_result plain = s.run({"-v", "-w", "-c"}, to_file);
  EXPECT_EQ(plain.standard_error, without_lone.standard_error);
  EXPECT_EQ(snapshot(s), before);
}

TEST(SetAside, ThePairListNamesASetAsideFilesPlaceInLone) {
  shoot s;
  make(s);
  run_options to_file;
  to_file.output_path = (s.root() / "pairs.csv").string();
  const run_result result = s.run({"-r", "-x", "-c", "1-23", "1=1"}, to_file);
  EXPECT_EQ(result.status, 0) << result.standard_error;
  const std::string pairs = read_file(s.root() / "pairs.csv");
  EXPECT_NE(pairs.find("\nlone-right,,,,6,Raw-Right/IMGP0006.PEF,2018-07-14T10:03:27+00:00,,,"
                       "Raw-Right/Lone/IMGP0006.PEF\n"),
            std::string::npos)
      << pairs;
  EXPECT_NE(pairs.find("\nlone-left,14,Raw-Left/IMGP0014.PEF,2018-07-14T10:11:28+00:00,,,,,"
                       "Raw-Left/Lone/IMGP0014.PEF,\n"),
            std::string::npos)
      << pairs;
}

TEST(SetAside, ACutBeforeAnyChangeIsFinishedByTheSameCommand) {
  const std::vector<std::string> command = {"-r", "-x", "1-23", "1=1"};
  for (const bool link_way : {false, true}) {
    SCOPED_TRACE(link_way ? "link and unlink" : "RENAME_NOREPLACE");
    const std::vector<std::string> way =
        link_way ? std::vector<std::string>{"PAIRSIFT_LINK_RENAMES=1"} : std::vector<std::string>{};
    shoot uncut;
    make(uncut);
    ASSERT_EQ(run_cut(uncut, command, way).status, 0);
    const folder_snapshot after = snapshot(uncut);
    bool ran_to_the_end = false;
    for (int k = 1; !ran_to_the_end && k < 200; ++k) {
      SCOPED_TRACE("cut before change " + std::to_string(k));
      shoot s;
      make(s);
      std::vector<std::string> cut = way;
      cut.push_back("PAIRSIFT_CUT_AT=" + std::to_string(k));
      const run_result cut_run = run_cut(s, command, cut);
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
