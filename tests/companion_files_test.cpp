// A shot is all its files: under -r the JPEG and the sidecars beside an image travel with it,
// the plan is checked before its first change, and a run cut anywhere is finished by the next.
// The shoots are RAW+JPEG+XMP: .PEF stand-ins, real JPEGs whose exif exiftool wrote, .xmp text,
// each file's content naming its side and shot, so every check is by content.
#include "test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

using namespace pairsift_test;

namespace {

namespace fs = std::filesystem;

const std::int64_t t0 = utc("2018-07-14 10:00:00");

// Name to content, for one folder.
using folder_contents = std::map<std::string, std::string>;

folder_contents contents_of(const shoot& s, const std::string& folder) {
  folder_contents contents;
  for (const std::string& name : s.listing(folder)) {
    contents[name] = read_file(s.root() / folder / name);
  }
  return contents;
}

std::string number_text(std::int32_t number) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d", number);
  return text;
}

std::string shot_label(const std::string& folder, int shot) {
  return folder + " shot " + std::to_string(shot);
}

// One real JPEG per side and shot, its ImageDescription naming them, all written by one
// exiftool run and kept for the whole test program.
const std::string& jpeg_of(const std::string& folder, int shot) {
  static std::map<std::string, std::string> masters;
  if (masters.empty()) {
    shoot s;
    run_options options;
    options.program = real_exiftool;
    std::vector<std::string> arguments;
    for (const char* side_folder : {"Raw-Left", "Raw-Right"}) {
      for (int each = 0; each < 32; ++each) {
        const std::string file = std::string(side_folder) + std::to_string(each) + ".jpg";
        std::ofstream(s.root() / file, std::ios::binary) << tiny_jpeg();
        if (!arguments.empty()) {
          arguments.push_back("-execute");
        }
        arguments.insert(arguments.end(),
                         {"-q", "-overwrite_original",
                          "-ImageDescription=" + shot_label(side_folder, each), file});
      }
    }
    const run_result written = s.run(arguments, options);
    EXPECT_EQ(written.status, 0) << written.standard_error;
    for (const char* side_folder : {"Raw-Left", "Raw-Right"}) {
      for (int each = 0; each < 32; ++each) {
        masters[shot_label(side_folder, each)] =
            read_file(s.root() / (std::string(side_folder) + std::to_string(each) + ".jpg"));
      }
    }
  }
  return masters.at(shot_label(folder, shot));
}

std::string raw_of(const std::string& folder, int shot) {
  return shot_label(folder, shot) + " raw\n";
}

std::string sidecar_of(const std::string& folder, int shot) {
  return "<x:xmpmeta><rdf:Description dc:title='" + shot_label(folder, shot) + "'/></x:xmpmeta>\n";
}

// Shots at the given times; each camera may miss some. The right clock runs behind by a few
// seconds. Every image comes as .PEF, .JPG and .PEF.xmp.
struct shoot_plan {
  std::vector<std::int64_t> shot_times;
  std::set<int> left_missed;
  std::set<int> right_missed;
  std::int64_t right_behind = 2;
};

// The shots as the two cameras took them.
shot_model model_of(const shoot_plan& plan) {
  shot_model model;
  for (int shot = 0; shot < static_cast<int>(plan.shot_times.size()); ++shot) {
    const std::int64_t time = plan.shot_times[static_cast<std::size_t>(shot)];
    std::optional<std::int64_t> left;
    std::optional<std::int64_t> right;
    if (plan.left_missed.count(shot) == 0) {
      left = time;
    }
    if (plan.right_missed.count(shot) == 0) {
      right = time - plan.right_behind;
    }
    model.add(left, right);
  }
  return model;
}

// The shots that both cameras took: the files that must all be kept.
std::set<int> true_pairs(const shoot_plan& plan) {
  return model_of(plan).shots_both_took();
}

void write_image(shoot& s, const std::string& folder, std::int32_t number, int shot,
                 std::int64_t time) {
  const std::string base = folder + "/IMGP" + number_text(number);
  s.image(base + ".PEF", time, raw_of(folder, shot));
  s.image(base + ".JPG", time, jpeg_of(folder, shot));
  s.image(base + ".PEF.xmp", time, sidecar_of(folder, shot));
}

void make(shoot& s, const shoot_plan& plan) {
  s.silent_exiftool();
  model_of(plan).for_each_image([&](bool left, std::int32_t number, int shot, std::int64_t time) {
    write_image(s, left ? "Raw-Left" : "Raw-Right", number, shot, time);
  });
}

// The shot a file's content names, or -1.
int shot_in(const std::string& folder, const std::string& name, const std::string& content) {
  for (int shot = 0; shot < 32; ++shot) {
    const bool is_raw = name.size() > 4 && name.compare(name.size() - 4, 4, ".PEF") == 0;
    const bool is_jpeg = name.size() > 4 && name.compare(name.size() - 4, 4, ".JPG") == 0;
    const std::string& expected = is_raw    ? raw_of(folder, shot)
                                  : is_jpeg ? jpeg_of(folder, shot)
                                            : sidecar_of(folder, shot);
    if (content == expected) {
      return shot;
    }
  }
  return -1;
}

// After -r: each number holds its image, JPEG and sidecar of one shot, the same shot on both
// sides, and exactly the true pairs are left.
void expect_every_companion_beside_its_shot(const shoot& s, const shoot_plan& plan) {
  std::map<std::string, int> shot_of_number[2];
  const char* folders[2] = {"Raw-Left", "Raw-Right"};
  for (int at = 0; at < 2; ++at) {
    const folder_contents contents = contents_of(s, folders[at]);
    for (const auto& [name, content] : contents) {
      SCOPED_TRACE(std::string(folders[at]) + "/" + name);
      const std::string number = name.substr(4, 4);
      const int shot = shot_in(folders[at], name, content);
      ASSERT_GE(shot, 0) << "holds no shot of its side";
      const auto [known, fresh] = shot_of_number[at].emplace(number, shot);
      EXPECT_EQ(known->second, shot) << "another shot than the image of its number";
    }
    EXPECT_EQ(contents.size(), 3 * shot_of_number[at].size()) << folders[at];
  }
  EXPECT_EQ(shot_of_number[0], shot_of_number[1]);
  std::set<int> kept;
  for (const auto& [number, shot] : shot_of_number[0]) {
    kept.insert(shot);
  }
  EXPECT_EQ(kept, true_pairs(plan));
}

// Shots from t0 on, their gaps drawn evenly between low and high seconds.
shoot_plan spaced_shots(std::int64_t low, std::int64_t high, int count, std::uint32_t seed) {
  shoot_plan plan;
  std::int64_t time = t0;
  for (const std::int64_t gap : evenly_drawn_gaps(low, high, count, seed)) {
    plan.shot_times.push_back(time);
    time += gap;
  }
  return plan;
}

// Twenty-four shots 20 to 70 seconds apart; the left camera missed shot 5, the right shot 14.
shoot_plan day_shoot() {
  shoot_plan plan = spaced_shots(20, 70, 24, 7);
  plan.left_missed = {5};
  plan.right_missed = {14};
  return plan;
}

TEST(Companions, TravelWithTheirShotByTimeAndAutomatically) {
  const struct {
    const char* name;
    std::vector<std::string> arguments;
  } cases[] = {
      {"by time from a reference", {"-r", "1-24", "1=1"}},
      {"automatically", {"-r", "-a", "1-24"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    shoot s;
    const shoot_plan plan = day_shoot();
    make(s, plan);
    // A JPEG whose raw was deleted by hand, and a folder named like a sidecar: neither travels.
    s.image("Raw-Left/IMGP0024.JPG", t0, "orphan");
    fs::create_directories(s.root() / "Raw-Right/IMGP0020.PEF.d");
    const run_result result = s.run(c.arguments);
    EXPECT_EQ(result.status, 0) << result.standard_error;
    EXPECT_EQ(
        lines_starting(result.standard_error,
                       "pairsift: Renamed 16 and deleted 4 companion files with their images"),
        1u)
        << result.standard_error;
    EXPECT_EQ(read_file(s.root() / "Raw-Left/IMGP0024.JPG"), "orphan");
    fs::remove(s.root() / "Raw-Left/IMGP0024.JPG");
    EXPECT_TRUE(fs::is_directory(s.root() / "Raw-Right/IMGP0020.PEF.d"));
    fs::remove(s.root() / "Raw-Right/IMGP0020.PEF.d");
    expect_every_companion_beside_its_shot(s, plan);
  }
}

// A RAW+JPEG shooter's day in small: left shots 1 to 5, the right camera missed shot 3.
shoot_plan right_missed_third() {
  shoot_plan plan;
  for (int shot = 0; shot < 5; ++shot) {
    plan.shot_times.push_back(t0 + 60 * shot);
  }
  plan.right_missed = {2};
  plan.right_behind = 1;
  return plan;
}

TEST(Companions, EachHasItsLineRightAfterItsImageInByteOrder) {
  shoot s;
  const shoot_plan plan = right_missed_third();
  make(s, plan);
  // Another developer's sidecar beside one image: IMGP0005.xmp sorts after IMGP0005.PEF.xmp.
  s.image("Raw-Left/IMGP0005.xmp", t0, "lr");
  const run_result result = s.run({"-v", "-r", "1-5", "1=1"});
  EXPECT_EQ(result.status, 0) << result.standard_error;
  const std::vector<std::string> expected = {
      "pairsift: Will Delete and Rename files as necessary to make contents of Raw-Left and "
      "Raw-Right match (between IMGP0001.PEF and IMGP0005.PEF)",
      "pairsift: Companions: 7 left and 0 right files beside the images (JPG, PEF.xmp, xmp)",
      "pairsift: Matching Raw-Left/IMGP0001.PEF (Sat 14-07-2018 10:00:00) to "
      "Raw-Right/IMGP0001.PEF (Sat 14-07-2018 09:59:59), Differ by 0 seconds",
      "pairsift: Matching Raw-Left/IMGP0002.PEF (Sat 14-07-2018 10:01:00) to "
      "Raw-Right/IMGP0002.PEF (Sat 14-07-2018 10:00:59), Differ by 0 seconds",
      "pairsift: Skipping Raw-Left/IMGP0003.PEF (Sat 14-07-2018 10:02:00), Closest Match is "
      "Raw-Right/IMGP0002.PEF (Sat 14-07-2018 10:00:59), Differ by 60 seconds (adjusted)",
      "pairsift: Delete Raw-Left/IMGP0003.PEF",
      "pairsift: Delete Raw-Left/IMGP0003.JPG",
      "pairsift: Delete Raw-Left/IMGP0003.PEF.xmp",
      "pairsift: Matching Raw-Left/IMGP0004.PEF (Sat 14-07-2018 10:03:00) to "
      "Raw-Right/IMGP0003.PEF (Sat 14-07-2018 10:02:59), Differ by 0 seconds",
      "pairsift: Rename Raw-Left/IMGP0004.PEF to Raw-Left/IMGP0003.PEF",
      "pairsift: Rename Raw-Left/IMGP0004.JPG to Raw-Left/IMGP0003.JPG",
      "pairsift: Rename Raw-Left/IMGP0004.PEF.xmp to Raw-Left/IMGP0003.PEF.xmp",
      "pairsift: Matching Raw-Left/IMGP0005.PEF (Sat 14-07-2018 10:04:00) to "
      "Raw-Right/IMGP0004.PEF (Sat 14-07-2018 10:03:59), Differ by 0 seconds",
      "pairsift: Rename Raw-Left/IMGP0005.PEF to Raw-Left/IMGP0004.PEF",
      "pairsift: Rename Raw-Left/IMGP0005.JPG to Raw-Left/IMGP0004.JPG",
      "pairsift: Rename Raw-Left/IMGP0005.PEF.xmp to Raw-Left/IMGP0004.PEF.xmp",
      "pairsift: Rename Raw-Left/IMGP0005.xmp to Raw-Left/IMGP0004.xmp",
      "pairsift: Renamed 2 Left and 0 Right Files. Deleted 1 Left and 0 Right Files.",
      "pairsift: Renamed 5 and deleted 2 companion files with their images",
  };
  ASSERT_GE(result.lines.size(), 3u) << result.standard_error;
  const std::vector<std::string> after_the_reference(
      result.lines.begin() + 3, result.lines.begin() + 3 + static_cast<long>(expected.size()));
  EXPECT_EQ(after_the_reference, expected) << result.standard_error;
  EXPECT_EQ(read_file(s.root() / "Raw-Left/IMGP0004.xmp"), "lr");
  fs::remove(s.root() / "Raw-Left/IMGP0004.xmp");
  expect_every_companion_beside_its_shot(s, plan);

  // A report run looks for no companions and prints what it always printed.
  shoot report;
  make(report, plan);
  const run_result plain = report.run({"-v", "1-5", "1=1"});
  EXPECT_EQ(lines_starting(plain.standard_error, "pairsift: Companions"), 0u);
  EXPECT_EQ(lines_starting(plain.standard_error, "pairsift: Delete"), 0u);
}

TEST(Companions, ANameThePlanWouldReplaceStopsTheRunBeforeAnyChange) {
  // Left raw 3 was deleted by hand and its JPEG kept; the right camera missed shot 3 too, so
  // left 4 would move down to 3 and its JPEG onto the kept one.
  shoot s;
  shoot_plan plan = right_missed_third();
  make(s, plan);
  fs::remove(s.root() / "Raw-Left/IMGP0003.PEF");
  fs::remove(s.root() / "Raw-Left/IMGP0003.PEF.xmp");
  const folder_contents left_before = contents_of(s, "Raw-Left");
  const folder_contents right_before = contents_of(s, "Raw-Right");
  const run_result result = s.run({"-r", "1-5", "1=1"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.lines, std::vector<std::string>{"pairsift: Nothing changed: "
                                                   "Raw-Left/IMGP0004.JPG would replace "
                                                   "Raw-Left/IMGP0003.JPG"});
  EXPECT_EQ(contents_of(s, "Raw-Left"), left_before);
  EXPECT_EQ(contents_of(s, "Raw-Right"), right_before);
}

TEST(Companions, OneThatCannotBeRenamedStopsTheRunThereAndTheJournalStays) {
  shoot s;
  const shoot_plan plan = right_missed_third();
  make(s, plan);
  run_options options;
  options.program = pairsift_cut_binary();
  options.argv0 = "pairsift";
  // Another program takes the JPEG away just before the run renames it.
  options.environment = {"PAIRSIFT_TAKE_AWAY=Raw-Left/IMGP0004.JPG"};
  const run_result result = s.run({"-r", "1-5", "1=1"}, options);
  EXPECT_EQ(result.status, 1);
  const std::vector<std::string> expected = {
      "pairsift: Rename Raw-Left/IMGP0004.JPG to Raw-Left/IMGP0003.JPG",
      "pairsift: rename (Raw-Left/IMGP0004.JPG, Raw-Left/IMGP0003.JPG) failed <No such file or "
      "directory>",
      "pairsift: Stopped after a failed change; fix its cause, then give -r again to finish",
  };
  const auto first = std::find(result.lines.begin(), result.lines.end(), expected[0]);
  ASSERT_NE(first, result.lines.end()) << result.standard_error;
  // Nothing after the stop: no further step, report line or summary.
  EXPECT_EQ(std::vector<std::string>(first, result.lines.end()), expected);
  EXPECT_FALSE(s.exists("Raw-Left/IMGP0003.JPG"));
  EXPECT_EQ(read_file(s.root() / "Raw-Left/IMGP0004.PEF.xmp"), sidecar_of("Raw-Left", 3));
  EXPECT_TRUE(s.exists("Raw-Left/.pairsift-journal"));
}

// Shots 4 to 7 seconds apart and a window of 10 either way: a shot's neighbour takes its
// partner. The right camera missed shot 6.
shoot_plan brisk_shoot() {
  shoot_plan plan = spaced_shots(4, 7, 16, 3);
  plan.right_missed = {6};
  return plan;
}

TEST(WindowCheck, ALoneImageWithACounterpartInsideTheWindowStopsARenameAndIsNamedInAVerbosePlan) {
  const std::string what =
      "1 lone image(s) have a counterpart within the window (the first: Raw-Left/IMGP0016.PEF, 0 "
      "seconds from Raw-Right/IMGP0015.PEF), which is wider than the time between shots; try -a "
      "or a smaller -t";
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    int status;
    std::string last_plan_line; // empty: no such line
    bool changed;
  } cases[] = {
      {"report", {"1-16", "1=1"}, 0, "", false},
      {"verbose report", {"-v", "1-16", "1=1"}, 0, "pairsift: " + what, false},
      {"rename", {"-r", "1-16", "1=1"}, 1, "pairsift: Nothing changed: " + what, false},
      {"rename, verbose",
       {"-v", "-r", "1-16", "1=1"},
       1,
       "pairsift: Nothing changed: " + what,
       false},
      {"rename with a window under the gaps", {"-r", "-t", "1", "1-16", "1=1"}, 0, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    shoot s;
    const shoot_plan plan = brisk_shoot();
    make(s, plan);
    const folder_contents left_before = contents_of(s, "Raw-Left");
    const run_result plain_report = s.run({"1-16", "1=1"});
    const run_result result = s.run(c.arguments);
    EXPECT_EQ(result.status, c.status) << result.standard_error;
    const std::size_t named = lines_starting(result.standard_error, "pairsift: 1 lone image") +
                              lines_starting(result.standard_error, "pairsift: Nothing changed");
    EXPECT_EQ(named, c.last_plan_line.empty() ? 0u : 1u) << result.standard_error;
    if (!c.last_plan_line.empty()) {
      // The last line of the plan: after the action line (and the companions' line), before
      // any Matching line; a report goes on.
      const auto line = std::find(result.lines.begin(), result.lines.end(), c.last_plan_line);
      ASSERT_NE(line, result.lines.end()) << result.standard_error;
      if (line != result.lines.begin() && c.arguments[0] == "-v") {
        EXPECT_TRUE(std::prev(line)->rfind("pairsift: Will ", 0) == 0 ||
                    std::prev(line)->rfind("pairsift: Companions: ", 0) == 0)
            << *std::prev(line);
      }
      EXPECT_EQ(lines_starting(std::string(result.standard_error, 0,
                                           result.standard_error.find(c.last_plan_line)),
                               "pairsift: Matching"),
                0u);
      if (c.status == 0) {
        EXPECT_GT(lines_starting(result.standard_error, "pairsift: Matching"), 0u);
      } else {
        EXPECT_EQ(std::next(line), result.lines.end());
      }
    }
    if (c.name == std::string("report")) {
      EXPECT_EQ(result.standard_error, plain_report.standard_error);
    }
    EXPECT_EQ(contents_of(s, "Raw-Left") != left_before, c.changed);
  }
}

// The interrupted runs: six shots, the left camera missed shot 2 and the right
// camera shot 4, so both sides delete and the right side renames, companions with each.
shoot_plan both_missed_one() {
  shoot_plan plan;
  for (int shot = 0; shot < 6; ++shot) {
    plan.shot_times.push_back(t0 + 60 * shot);
  }
  plan.left_missed = {1};
  plan.right_missed = {3};
  return plan;
}

// Every file of a true pair is still somewhere in its folder.
void expect_no_file_of_a_true_pair_lost(const shoot& s, const shoot_plan& plan) {
  for (const char* folder : {"Raw-Left", "Raw-Right"}) {
    std::multiset<std::string> present;
    for (const auto& [name, content] : contents_of(s, folder)) {
      present.insert(content);
    }
    for (const int shot : true_pairs(plan)) {
      for (const std::string& content :
           {raw_of(folder, shot), jpeg_of(folder, shot), sidecar_of(folder, shot)}) {
        // Between the link and the unlink a file stands under both names.
        EXPECT_GE(present.count(content), 1u) << folder << " shot " << shot;
      }
    }
  }
}

TEST(Interruption, ACutBeforeOrAfterAnyChangeIsFinishedByTheSameCommand) {
  const std::vector<std::string> command = {"-r", "1-5", "1=1"};
  const shoot_plan plan = both_missed_one();
  // Each rename way, and each on a file system that numbers the two names of a hard link apart.
  for (const int way : {0, 1, 2, 3}) {
    const bool link_way = (way & 1) != 0;
    const bool inodes_apart = (way & 2) != 0;
    SCOPED_TRACE(std::string(link_way ? "link and unlink" : "RENAME_NOREPLACE") +
                 (inodes_apart ? ", each name its own inode number" : ""));
    run_options whole;
    whole.program = pairsift_cut_binary();
    whole.argv0 = "pairsift";
    if (link_way) {
      whole.environment.push_back("PAIRSIFT_LINK_RENAMES=1");
    }
    if (inodes_apart) {
      whole.environment.push_back("PAIRSIFT_INODES_APART=1");
    }
    shoot uncut;
    make(uncut, plan);
    const run_result uncut_run = uncut.run(command, whole);
    ASSERT_EQ(uncut_run.status, 0) << uncut_run.standard_error;
    const folder_contents left_after = contents_of(uncut, "Raw-Left");
    const folder_contents right_after = contents_of(uncut, "Raw-Right");
    expect_every_companion_beside_its_shot(uncut, plan);

    bool ran_to_the_end = false;
    int cuts = 0;
    for (int k = 1; !ran_to_the_end && k < 100; ++k) {
      SCOPED_TRACE("cut before change " + std::to_string(k));
      shoot s;
      make(s, plan);
      run_options cut = whole;
      cut.environment.push_back("PAIRSIFT_CUT_AT=" + std::to_string(k));
      const run_result cut_run = s.run(command, cut);
      if (cut_run.status != 128 + SIGKILL) {
        // k is past the last change: the run went through.
        EXPECT_EQ(cut_run.status, 0) << cut_run.standard_error;
        ran_to_the_end = true;
        continue;
      }
      ++cuts;
      expect_no_file_of_a_true_pair_lost(s, plan);
      const run_result rerun = s.run(command, whole);
      EXPECT_EQ(rerun.status, 0) << rerun.standard_error;
      EXPECT_EQ(contents_of(s, "Raw-Left"), left_after) << rerun.standard_error;
      EXPECT_EQ(contents_of(s, "Raw-Right"), right_after) << rerun.standard_error;
      // Then the run the user meant: nothing is left to do.
      const run_result again = s.run(command, whole);
      EXPECT_EQ(again.lines, std::vector<std::string>{"pairsift: No files renamed or deleted"});
    }
    EXPECT_TRUE(ran_to_the_end);
    // The journal, 9 deletes and renames (the link way: 3 of them in two steps), the journal's
    // removal.
    EXPECT_EQ(cuts, link_way ? 14 : 11);
  }
}

TEST(Interruption, TheFinishingRunSaysWhatItDidAndAReportRunOnlyNamesTheJournal) {
  const std::vector<std::string> command = {"-r", "1-5", "1=1"};
  shoot s;
  make(s, both_missed_one());
  run_options cut;
  cut.program = pairsift_cut_binary();
  cut.argv0 = "pairsift";
  cut.environment = {"PAIRSIFT_LINK_RENAMES=1", "PAIRSIFT_CUT_AT=6"}; // between link and unlink
  ASSERT_EQ(s.run(command, cut).status, 128 + SIGKILL);
  EXPECT_TRUE(s.exists("Raw-Right/IMGP0003.PEF") && s.exists("Raw-Right/IMGP0002.PEF"));

  const folder_contents left_cut = contents_of(s, "Raw-Left");
  const run_result report = s.run({"1-5", "1=1"});
  EXPECT_EQ(report.status, 0);
  ASSERT_FALSE(report.lines.empty());
  EXPECT_EQ(report.lines[0], "pairsift: Raw-Left/.pairsift-journal holds an unfinished run; give "
                             "-r to finish it");
  EXPECT_EQ(contents_of(s, "Raw-Left"), left_cut);

  const run_result finish = s.run(command);
  EXPECT_EQ(finish.status, 0) << finish.standard_error;
  const std::vector<std::string> expected = {
      "pairsift: Rename Raw-Right/IMGP0003.PEF to Raw-Right/IMGP0002.PEF",
      "pairsift: Rename Raw-Right/IMGP0003.JPG to Raw-Right/IMGP0002.JPG",
      "pairsift: Rename Raw-Right/IMGP0003.PEF.xmp to Raw-Right/IMGP0002.PEF.xmp",
      "pairsift: Delete Raw-Left/IMGP0003.PEF",
      "pairsift: Delete Raw-Left/IMGP0003.JPG",
      "pairsift: Delete Raw-Left/IMGP0003.PEF.xmp",
      "pairsift: Finished the unfinished run of Raw-Left/.pairsift-journal",
  };
  EXPECT_EQ(finish.lines, expected);
  expect_every_companion_beside_its_shot(s, both_missed_one());
}

TEST(Interruption, APromptedRunFinishesTheJournalRightAfterTakingTheLock) {
  shoot s;
  make(s, both_missed_one());
  run_options cut;
  cut.program = pairsift_cut_binary();
  cut.argv0 = "pairsift";
  cut.environment = {"PAIRSIFT_CUT_AT=4"};
  ASSERT_EQ(s.run({"-r", "1-5", "1=1"}, cut).status, 128 + SIGKILL);
  // The range and the pairing are asked before the lock; the action menu would come after.
  run_options typed;
  typed.input = "1-5\n1=1\n";
  const run_result finish = s.run({"-pr"}, typed);
  EXPECT_EQ(finish.status, 0) << finish.standard_error;
  EXPECT_EQ(lines_starting(finish.standard_error, "pairsift: Enter 1, 2, or 3"), 0u);
  ASSERT_FALSE(finish.lines.empty());
  EXPECT_NE(std::find(finish.lines.begin(), finish.lines.end(),
                      "pairsift: Delete Raw-Right/IMGP0002.PEF.xmp"),
            finish.lines.end())
      << finish.standard_error;
  EXPECT_EQ(finish.lines.back(),
            "pairsift: Finished the unfinished run of Raw-Left/.pairsift-journal");
  expect_every_companion_beside_its_shot(s, both_missed_one());
}

TEST(Interruption, AJournalThatNoLongerMatchesTheFoldersStopsTheRun) {
  const std::vector<std::string> command = {"-r", "1-5", "1=1"};
  shoot s;
  make(s, both_missed_one());
  run_options cut;
  cut.program = pairsift_cut_binary();
  cut.argv0 = "pairsift";
  cut.environment = {"PAIRSIFT_CUT_AT=3"}; // after the first delete
  ASSERT_EQ(s.run(command, cut).status, 128 + SIGKILL);
  // Someone tidied up by hand in between.
  fs::remove(s.root() / "Raw-Left/IMGP0003.JPG");
  const folder_contents left_before = contents_of(s, "Raw-Left");
  const folder_contents right_before = contents_of(s, "Raw-Right");
  const run_result result = s.run(command);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.lines,
            std::vector<std::string>{"pairsift: Nothing changed: Raw-Left/.pairsift-journal "
                                     "holds an unfinished run that no longer matches the "
                                     "folders; check them, then remove it"});
  EXPECT_EQ(contents_of(s, "Raw-Left"), left_before);
  EXPECT_EQ(contents_of(s, "Raw-Right"), right_before);
}

TEST(Interruption, AFailedChangeStopsTheRunAndARerunAfterItsCauseIsGoneFinishes) {
  const std::vector<std::string> command = {"-r", "1-5", "1=1"};
  const shoot_plan plan = both_missed_one();
  shoot s;
  make(s, plan);
  run_options blocked;
  blocked.program = pairsift_cut_binary();
  blocked.argv0 = "pairsift";
  // Another program puts a file at the name the right JPEG is about to take.
  blocked.environment = {"PAIRSIFT_IN_THE_WAY=Raw-Right/IMGP0003.JPG:Raw-Right/IMGP0002.JPG"};
  const run_result stopped = s.run(command, blocked);
  EXPECT_EQ(stopped.status, 1);
  ASSERT_GE(stopped.lines.size(), 3u) << stopped.standard_error;
  const std::vector<std::string> last_lines(stopped.lines.end() - 3, stopped.lines.end());
  EXPECT_EQ(last_lines, (std::vector<std::string>{
                            "pairsift: Rename Raw-Right/IMGP0003.JPG to Raw-Right/IMGP0002.JPG",
                            "pairsift: rename (Raw-Right/IMGP0003.JPG, Raw-Right/IMGP0002.JPG) "
                            "failed <File exists>",
                            "pairsift: Stopped after a failed change; fix its cause, then give -r "
                            "again to finish",
                        }));
  EXPECT_TRUE(s.exists("Raw-Left/.pairsift-journal"));
  expect_no_file_of_a_true_pair_lost(s, plan);

  // The file in the way still there: the journal no longer matches, and nothing changes.
  const folder_contents right_stopped = contents_of(s, "Raw-Right");
  const run_result again = s.run(command);
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(contents_of(s, "Raw-Right"), right_stopped);

  fs::remove(s.root() / "Raw-Right/IMGP0002.JPG");
  const run_result finish = s.run(command);
  EXPECT_EQ(finish.status, 0) << finish.standard_error;
  EXPECT_EQ(finish.lines.back(),
            "pairsift: Finished the unfinished run of Raw-Left/.pairsift-journal");
  expect_every_companion_beside_its_shot(s, plan);
}

// Runs pairsift as a user whom the folder's modes bind: root is not bound by them, so a root
// test runs it as nobody, the shoot made nobody's.
run_result run_bound_by_modes(const shoot& s, const std::vector<std::string>& arguments) {
  if (geteuid() != 0) {
    return s.run(arguments);
  }
  constexpr const char* nobody = "65534";
  for (const auto& entry : fs::recursive_directory_iterator(s.root())) {
    EXPECT_EQ(lchown(entry.path().c_str(), 65534, 65534), 0) << entry.path();
  }
  EXPECT_EQ(lchown(s.root().c_str(), 65534, 65534), 0);
  run_options as_nobody;
  as_nobody.program = "/usr/bin/setpriv";
  std::vector<std::string> full = {std::string("--reuid=") + nobody,
                                   std::string("--regid=") + nobody, "--clear-groups",
                                   pairsift_binary()};
  full.insert(full.end(), arguments.begin(), arguments.end());
  return s.run(full, as_nobody);
}

TEST(Interruption, AFolderThatRefusesChangesIsFoundBeforeTheFirstChange) {
  const std::vector<std::string> command = {"-r", "1-5", "1=1"};
  const shoot_plan plan = both_missed_one();
  for (const bool finishing : {false, true}) {
    SCOPED_TRACE(finishing ? "finishing a journal" : "a fresh run");
    shoot s;
    make(s, plan);
    if (finishing) {
      run_options cut;
      cut.program = pairsift_cut_binary();
      cut.argv0 = "pairsift";
      cut.environment = {"PAIRSIFT_CUT_AT=3"}; // after the first delete, on the right
      ASSERT_EQ(s.run(command, cut).status, 128 + SIGKILL);
    }
    const folder_contents left_before = contents_of(s, "Raw-Left");
    const folder_contents right_before = contents_of(s, "Raw-Right");
    fs::permissions(s.root() / "Raw-Right",
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    const run_result refused = run_bound_by_modes(s, command);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.lines,
              std::vector<std::string>{"pairsift: Nothing changed: Raw-Right: Permission denied"});
    EXPECT_EQ(contents_of(s, "Raw-Left"), left_before);
    EXPECT_EQ(contents_of(s, "Raw-Right"), right_before);
    EXPECT_EQ(s.exists("Raw-Left/.pairsift-journal"), finishing);

    fs::permissions(s.root() / "Raw-Right", fs::perms::owner_write, fs::perm_options::add);
    const run_result done = run_bound_by_modes(s, command);
    EXPECT_EQ(done.status, 0) << done.standard_error;
    expect_every_companion_beside_its_shot(s, plan);
  }
}

} // namespace

namespace {

TEST(Journal, OneThatCannotBeWrittenStopsTheRunBeforeAnyChange) {
  // Sixty shots, the left camera missed the second: 58 renames, a journal of some 1700 bytes,
  // and a file size limit of 1024 bytes for the run (its standard error as well).
  shoot s;
  s.silent_exiftool();
  for (std::int32_t shot = 1; shot <= 60; ++shot) {
    if (shot != 2) {
      s.left(shot < 2 ? shot : shot - 1, t0 + 60 * shot);
    }
    s.right(shot, t0 + 60 * shot);
  }
  const folder_contents left_before = contents_of(s, "Raw-Left");
  const folder_contents right_before = contents_of(s, "Raw-Right");
  run_options limited;
  limited.program = "/bin/sh";
  const run_result result = s.run({"-c", "ulimit -f 1; trap '' XFSZ; exec \"$0\" \"$@\"",
                                   pairsift_binary(), "-r", "1-60", "1=1"},
                                  limited);
  EXPECT_EQ(result.status, 1);
  // Shots every minute pair as well a shot away: the run says so first.
  EXPECT_EQ(result.lines,
            (std::vector<std::string>{
                "pairsift: The images pair as well at a delta of -60 seconds as at the "
                "reference's 0 seconds (shots every 60 seconds): only the reference pair "
                "decides; check Raw-Left/IMGP0001.PEF against Raw-Right/IMGP0001.PEF by eye",
                "pairsift: write (Raw-Left/.pairsift-journal) failed <File too large>"}));
  EXPECT_EQ(contents_of(s, "Raw-Left"), left_before);
  EXPECT_EQ(contents_of(s, "Raw-Right"), right_before);
}

} // namespace
