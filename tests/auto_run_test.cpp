// -a end to end, and the reference check of the default mode: small shoots whose truth is known,
// the pairs the run reports, and the folders after -r.
#include "test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using namespace pairsift_test;

namespace {

const std::int64_t t0 = utc("2018-07-14 10:00:00");

// A shoot as the cameras took it: shot times on the left clock, the shots each camera missed,
// the right clock's offset and drift. Every file holds the number of its shot, so the folders
// after -r show which shots ended up together.
struct shoot_plan {
  std::vector<std::int64_t> gaps; // seconds between consecutive shots
  std::set<int> left_missed;      // shots, from 0
  std::set<int> right_missed;
  std::int64_t right_behind = 0; // seconds
  double drift = 0;              // right clock's loss per second
  bool right_test_frame = false; // a lone right frame ten minutes before the first shot
  int set_at = -1;               // shot from which one camera's clock reads set_by more
  bool set_on_left = false;
  std::int64_t set_by = 0;     // seconds
  std::int32_t left_first = 1; // the numbers each counter starts at
  std::int32_t right_first = 1;
};

struct made_shoot {
  std::int32_t last = 0;                      // highest number on either side
  std::map<std::int32_t, std::int32_t> pairs; // true pairs: left number to right number
  std::int32_t true_pairs = 0;
};

made_shoot make(shoot& s, const shoot_plan& plan) {
  shot_model model;
  if (plan.right_test_frame) {
    model.add(std::nullopt, t0 - plan.right_behind - 600);
  }
  std::int64_t time = t0;
  for (std::size_t shot = 0; shot <= plan.gaps.size(); ++shot) {
    if (shot > 0) {
      time += plan.gaps[shot - 1];
    }
    const bool set = plan.set_at >= 0 && static_cast<int>(shot) >= plan.set_at;
    const std::int64_t left_set = set && plan.set_on_left ? plan.set_by : 0;
    const std::int64_t right_set = set && !plan.set_on_left ? plan.set_by : 0;
    const auto drift = static_cast<std::int64_t>(plan.drift * static_cast<double>(time - t0));
    std::optional<std::int64_t> left;
    std::optional<std::int64_t> right;
    if (plan.left_missed.count(static_cast<int>(shot)) == 0) {
      left = time + left_set;
    }
    if (plan.right_missed.count(static_cast<int>(shot)) == 0) {
      right = time - plan.right_behind - drift + right_set;
    }
    model.add(left, right);
  }
  // The test frame holds "test"; every other file the number of its shot.
  const int first_shot = plan.right_test_frame ? 1 : 0;
  model.for_each_image([&](bool left, std::int32_t number, int shot, std::int64_t when) {
    const std::string tag = shot < first_shot ? "test" : std::to_string(shot - first_shot);
    const std::int32_t shift = left ? plan.left_first - 1 : plan.right_first - 1;
    s.image(image_name(left ? "Raw-Left" : "Raw-Right", number + shift), when, tag);
  });
  made_shoot made;
  for (const auto& [left, right] : model.true_pairs()) {
    made.pairs[left + plan.left_first - 1] = right + plan.right_first - 1;
  }
  made.last = std::max(model.left_count() + plan.left_first - 1,
                       model.right_count() + plan.right_first - 1);
  made.true_pairs = static_cast<std::int32_t>(made.pairs.size());
  return made;
}

std::string range(const made_shoot& made) {
  return "1-" + std::to_string(made.last);
}

// The gaps of these shoots, the same for every run.
std::vector<std::int64_t> drawn_gaps(std::int64_t low, std::int64_t high, int count) {
  return evenly_drawn_gaps(low, high, count, 11);
}

// The pairs of the debug listing: left number to right number.
std::map<std::int32_t, std::int32_t> listed_pairs(const run_result& result) {
  std::map<std::int32_t, std::int32_t> pairs;
  for (const std::string& line : result.lines) {
    int left = 0;
    int right = 0;
    if ((std::sscanf(line.c_str(), "pairsift: Left: %d, Right: %d", &left, &right) == 2 ||
         std::sscanf(line.c_str(), "pairsift: DEBUG: Left: %d, Right: %d", &left, &right) == 2) &&
        right != 0) {
      pairs[left] = right;
    }
  }
  return pairs;
}

std::string contents(const shoot& s, const std::string& relative_path) {
  std::ifstream file(s.root() / relative_path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Shot tag of every file of a folder, by number.
std::map<std::int32_t, std::string> tags(const shoot& s, const std::string& folder) {
  std::map<std::int32_t, std::string> found;
  for (const std::string& name : s.listing(folder)) {
    found[std::stoi(name.substr(4, 4))] = contents(s, folder + "/" + name);
  }
  return found;
}

// After -r: every number holds the two files of one true pair, and every true pair is there.
void expect_folders_paired(const shoot& s, const made_shoot& made) {
  const auto left = tags(s, "Raw-Left");
  const auto right = tags(s, "Raw-Right");
  EXPECT_EQ(left.size(), static_cast<std::size_t>(made.true_pairs));
  EXPECT_EQ(right.size(), static_cast<std::size_t>(made.true_pairs));
  for (const auto& [number, tag] : left) {
    const auto partner = right.find(number);
    ASSERT_NE(partner, right.end()) << "left " << number << " has no right";
    EXPECT_EQ(partner->second, tag) << "number " << number;
  }
}

std::vector<std::string> lines_starting(const run_result& result, const std::string& start) {
  std::vector<std::string> found;
  for (const std::string& line : result.lines) {
    if (line.rfind(start, 0) == 0) {
      found.push_back(line);
    }
  }
  return found;
}

struct auto_case {
  const char* name;
  shoot_plan plan;
  std::vector<std::string> options; // before the range
  std::string pairing;              // after the range, when given
};

TEST(AutoRun, PairsAndRenumbersEverySituationRight) {
  const auto_case cases[] = {
      {"neighbour inside the window", {drawn_gaps(4, 7, 14), {4}, {9}, 3}, {}, ""},
      {"double miss", {drawn_gaps(5, 8, 14), {5}, {6}, 12}, {}, ""},
      {"an hour off", {drawn_gaps(20, 70, 14), {2}, {8}, 3600 + 7}, {}, ""},
      {"wrong reference", {drawn_gaps(5, 9, 24), {}, {3}, 4}, {}, "1=4"},
      {"lone test frame taken by -f", {drawn_gaps(5, 40, 24), {6}, {}, 3600, 0, true}, {"-f"}, ""},
      {"drift over six days", {drawn_gaps(12000, 14000, 40), {10}, {30}, 20, 50e-6}, {}, ""},
  };
  for (const auto_case& c : cases) {
    SCOPED_TRACE(c.name);
    shoot report;
    report.silent_exiftool();
    const made_shoot made = make(report, c.plan);
    std::vector<std::string> arguments = {"-a", "-d"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    arguments.push_back(range(made));
    if (!c.pairing.empty()) {
      arguments.push_back(c.pairing);
    }
    const run_result result = report.run(arguments);
    EXPECT_EQ(result.status, 0) << result.standard_error;
    EXPECT_EQ(listed_pairs(result), made.pairs) << result.standard_error;
    EXPECT_TRUE(lines_starting(result, "pairsift: Ambiguous").empty());

    shoot renamed;
    renamed.silent_exiftool();
    make(renamed, c.plan);
    arguments.insert(arguments.begin(), "-r");
    const run_result renaming = renamed.run(arguments);
    EXPECT_EQ(renaming.status, 0) << renaming.standard_error;
    expect_folders_paired(renamed, made);
  }
}

TEST(AutoRun, OverruledReferenceIsSaidOnOneLine) {
  shoot s;
  s.silent_exiftool();
  const made_shoot made = make(s, {drawn_gaps(5, 9, 24), {}, {3}, 4});
  const run_result result = s.run({"-a", range(made), "1=4"});
  EXPECT_EQ(lines_starting(result, "pairsift: The reference's delta"),
            std::vector<std::string>{
                "pairsift: The reference's delta of -24 seconds pairs 7 images, the images' "
                "delta of 4 seconds pairs 24: using the images' delta"});
}

// Two bursts of four frames within one second; the right camera missed the third frame of the
// first.
const shoot_plan two_bursts_one_missed{{0, 0, 0, 40, 0, 0, 0, 35, 30, 25, 40, 33}, {}, {2}, 6};

TEST(AutoRun, AmbiguousBurstIsSaidAndRenameChangesNothing) {
  const shoot_plan& plan = two_bursts_one_missed;
  shoot s;
  s.silent_exiftool();
  const made_shoot made = make(s, plan);
  const auto left_before = tags(s, "Raw-Left");
  const auto right_before = tags(s, "Raw-Right");
  const run_result report = s.run({"-a", range(made)});
  EXPECT_EQ(report.status, 0);
  const auto ambiguous = lines_starting(report, "pairsift: Ambiguous: ");
  ASSERT_EQ(ambiguous.size(), 2u) << report.standard_error;
  EXPECT_EQ(ambiguous[0], "pairsift: Ambiguous: Raw-Left/IMGP0001.PEF to Raw-Left/IMGP0004.PEF "
                          "and Raw-Right/IMGP0001.PEF to Raw-Right/IMGP0003.PEF pair equally "
                          "well in more than one way");

  const run_result renaming = s.run({"-r", "-a", range(made)});
  EXPECT_EQ(renaming.status, 1);
  const std::vector<std::string> refusal = {
      "pairsift: Nothing changed: 2 ambiguous stretch(es) must be paired by hand: name one pair of "
      "each after the range, as left=right (the first: IMGP0001.PEF with IMGP0001.PEF or "
      "IMGP0002.PEF)",
      "pairsift: 2 of them are bursts inside one file-time step; -e reads the cameras' capture "
      "times, to the hundredth"};
  EXPECT_EQ(std::vector<std::string>(renaming.lines.end() - 2, renaming.lines.end()), refusal);
  EXPECT_EQ(tags(s, "Raw-Left"), left_before);
  EXPECT_EQ(tags(s, "Raw-Right"), right_before);
  EXPECT_TRUE(lines_starting(renaming, "pairsift: Delete").empty());

  // Delete and Rename chosen at the menu is refused alike.
  run_options typed;
  typed.input = "1\n";
  const run_result chosen = s.run({"-pr", "-a", range(made)}, typed);
  EXPECT_EQ(chosen.status, 1) << chosen.standard_error;
  EXPECT_EQ(std::vector<std::string>(chosen.lines.end() - 2, chosen.lines.end()), refusal);
  EXPECT_EQ(tags(s, "Raw-Left"), left_before);
  EXPECT_EQ(tags(s, "Raw-Right"), right_before);
}

TEST(AutoRun, TooFewImagesStopUnlessAReferenceIsGiven) {
  shoot s;
  s.silent_exiftool();
  s.left(1, t0);
  s.right(1, t0 - 5);
  const run_result alone = s.run({"-a", "1-1"});
  EXPECT_EQ(alone.status, 1);
  EXPECT_EQ(alone.lines.back(),
            "pairsift: Too few images agree on a clock offset to find it (1 of 1 images): give a "
            "reference pair");
  const run_result referenced = s.run({"-a", "-v", "-f", "1-1"});
  EXPECT_EQ(referenced.status, 0) << referenced.standard_error;
  EXPECT_EQ(referenced.lines.front(),
            "pairsift: Too few images agree on a clock offset to find it (1 of 1 images): using "
            "the reference");
  EXPECT_EQ(listed_pairs(s.run({"-a", "-d", "-f", "1-1"})),
            (std::map<std::int32_t, std::int32_t>{{1, 1}}));
}

TEST(AutoRun, VerboseReportGivesTheDeltaDriftPairsAndTolerance) {
  shoot s;
  s.silent_exiftool();
  const made_shoot made = make(s, {drawn_gaps(20, 60, 19), {}, {}, 97});
  const run_result result = s.run({"-v", "-a", range(made)});
  const std::vector<std::string> expected = {
      "pairsift: Will examine files from IMGP0001.PEF to IMGP0020.PEF",
      "pairsift: Will match by the clock offset found in the images",
      "pairsift: Expected Delta: 97, Time Threshhold: 10 (left file newer than right file by 87 "
      "seconds TO left file newer than right file by 107 seconds)",
      "pairsift: Pairing automatically: delta 97 seconds at the start of the range, drift 0.0 "
      "seconds per day, 20 pairs agree, tolerance 1 seconds",
      "pairsift: Will NOT alter the contents of Raw-Left and Raw-Right (between IMGP0001.PEF and "
      "IMGP0020.PEF)"};
  ASSERT_GE(result.lines.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(result.lines.begin(), result.lines.begin() + 5), expected);

  const run_result by_number = s.run({"-v", "-a", "-n", range(made)});
  EXPECT_EQ(lines_starting(by_number, "pairsift: Matching by number"),
            std::vector<std::string>{"pairsift: Matching by number: -a has nothing to do"});
}

TEST(AutoRun, DriftedPairIsNoMismatchInTheExifPhase) {
  shoot s;
  // The stand-in prints one fixed line for every image, so each pair shows its Match line.
  s.tool("exiftool", "#!/bin/sh\nprintf '1\\t2\\n'\n");
  const made_shoot made = make(s, {drawn_gaps(12000, 14000, 40), {}, {}, 20, 50e-6});
  const run_result result = s.run({"-v", "-a", range(made)});
  EXPECT_TRUE(lines_starting(result, "pairsift: Mismatch").empty()) << result.standard_error;
  // The drift moves the right clock by 26 seconds over the range; against the local delta
  // every pair is within the cut-off fractions of the two times.
  const auto matching = lines_starting(result, "pairsift: Matching ");
  EXPECT_EQ(matching.size(), 41u);
  for (const std::string& line : matching) {
    const std::string end = line.substr(line.find("), Differ by "));
    EXPECT_TRUE(end == "), Differ by 0 seconds" || end == "), Differ by 1 seconds") << line;
  }
}

// Dates a file to the nanosecond.
void date_exactly(const shoot& s, const std::string& name, double seconds) {
  const auto whole = static_cast<time_t>(std::floor(seconds));
  const auto nanoseconds = static_cast<long>((seconds - std::floor(seconds)) * 1e9);
  const struct timespec times[2] = {{whole, nanoseconds}, {whole, nanoseconds}};
  ASSERT_EQ(utimensat(AT_FDCWD, (s.root() / name).c_str(), times, 0), 0);
}

// A JPEG's name for a number.
std::string jpeg_name(const std::string& folder, std::int32_t number) {
  std::string name = image_name(folder, number);
  return name.replace(name.size() - 3, 3, "JPG");
}

// A JPEG for each name, whose capture time (DateTimeOriginal and SubSecTimeOriginal) the real
// exiftool writes: hundredths of a second after 2024-05-18 10:00:00. Every file time is t0, as
// after a plain copy, and the runs then ask the real exiftool.
void make_captured(shoot& s, const std::vector<std::pair<std::string, std::int64_t>>& captured) {
  std::vector<std::string> words;
  for (const auto& [name, hundredths] : captured) {
    s.image(name, t0, tiny_jpeg());
    const auto second = static_cast<time_t>(utc("2024-05-18 10:00:00") + hundredths / 100);
    struct tm parts {};
    gmtime_r(&second, &parts);
    char original[32];
    std::strftime(original, sizeof original, "%Y:%m:%d %H:%M:%S", &parts);
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, "%02d", static_cast<int>(hundredths % 100));
    if (!words.empty()) {
      words.push_back("-execute");
    }
    words.insert(words.end(),
                 {"-q", "-overwrite_original", std::string("-DateTimeOriginal=") + original,
                  std::string("-SubSecTimeOriginal=") + fraction, name});
  }
  run_options writer;
  writer.program = real_exiftool;
  ASSERT_EQ(s.run(words, writer).status, 0);
  for (const auto& [name, hundredths] : captured) {
    date_exactly(s, name, static_cast<double>(t0));
  }
  s.tool("exiftool", std::string("#!/bin/sh\nexec ") + real_exiftool + " \"$@\"\n");
}

TEST(AutoRun, CaptureTimesDecideABurstTheFileTimesCannot) {
  ASSERT_EQ(access(real_exiftool, X_OK), 0) << "exiftool is needed";
  // A burst at 4 frames a second, the right clock 0.12 s ahead; the left camera missed frame 2,
  // the right camera frame 4. Every file carries the same file time, as after a plain copy.
  shoot s;
  s.silent_exiftool();
  make_captured(s, {{jpeg_name("Raw-Left", 1), 0},
                    {jpeg_name("Raw-Left", 2), 25},
                    {jpeg_name("Raw-Left", 3), 75},
                    {jpeg_name("Raw-Left", 4), 100},
                    {jpeg_name("Raw-Left", 5), 125},
                    {jpeg_name("Raw-Right", 1), 12},
                    {jpeg_name("Raw-Right", 2), 37},
                    {jpeg_name("Raw-Right", 3), 62},
                    {jpeg_name("Raw-Right", 4), 87},
                    {jpeg_name("Raw-Right", 5), 137}});
  const run_result result = s.run({"-e", "-a", "-d", "-p", "IMGP####.JPG", "1-5"});
  EXPECT_EQ(result.status, 0) << result.standard_error;
  EXPECT_EQ(listed_pairs(result),
            (std::map<std::int32_t, std::int32_t>{{1, 1}, {2, 2}, {3, 4}, {5, 5}}))
      << result.standard_error;
  EXPECT_TRUE(lines_starting(result, "pairsift: Ambiguous").empty());
}

// Inode of every file of a folder, by number.
std::map<std::int32_t, ino_t> inodes(const shoot& s, const std::string& folder) {
  std::map<std::int32_t, ino_t> found;
  for (const std::string& name : s.listing(folder)) {
    struct stat status {};
    if (stat((s.root() / folder / name).c_str(), &status) == 0) {
      found[std::stoi(name.substr(4, 4))] = status.st_ino;
    }
  }
  return found;
}

// The inodes of each true pair's two files, by the numbers they bear now.
std::set<std::pair<ino_t, ino_t>> true_files(const shoot& s,
                                             const std::map<std::int32_t, std::int32_t>& truth) {
  std::set<std::pair<ino_t, ino_t>> files;
  const auto left = inodes(s, "Raw-Left");
  const auto right = inodes(s, "Raw-Right");
  for (const auto& [left_number, right_number] : truth) {
    files.insert({left.at(left_number), right.at(right_number)});
  }
  return files;
}

// After -r: every number holds the two files of one true pair, and every true pair is there.
void expect_numbers_hold(const shoot& s, const std::set<std::pair<ino_t, ino_t>>& files) {
  const auto left = inodes(s, "Raw-Left");
  const auto right = inodes(s, "Raw-Right");
  EXPECT_EQ(left.size(), files.size());
  EXPECT_EQ(right.size(), files.size());
  for (const auto& [number, inode] : left) {
    const auto partner = right.find(number);
    ASSERT_NE(partner, right.end()) << "left " << number << " has no right";
    EXPECT_EQ(files.count({inode, partner->second}), 1u) << "number " << number;
  }
}

TEST(AutoRun, OnePairGivenSettlesAWholeReleaseOnCaptureTimes) {
  ASSERT_EQ(access(real_exiftool, X_OK), 0) << "exiftool is needed";
  // Six releases of four frames at 4 frames a second, 9 to 23 s apart; each release's trigger
  // lag lies up to 0.24 s either way, nearly a frame: every release pairs as well a frame along
  // within the lag's spread, so the times say each ambiguous. In release 3 the left camera
  // missed the last frame and the right camera the first. One true pair given of each release
  // carries its lag to its other frames, and -r pairs every number right.
  constexpr int releases = 6;
  constexpr int frames = 4;
  constexpr int hundredths[releases] = {24, -24, 20, -20, 24, -22};
  constexpr int double_miss = 3;
  shoot s;
  s.silent_exiftool();
  std::vector<std::string> words;
  std::map<std::int32_t, std::int32_t> truth;
  std::vector<std::string> given;
  std::int32_t left_number = 0;
  std::int32_t right_number = 0;
  const auto add = [&](const char* folder, std::int32_t number, int at) {
    std::string name = image_name(folder, number);
    name.replace(name.size() - 3, 3, "JPG");
    s.image(name, t0, tiny_jpeg());
    if (!words.empty()) {
      words.push_back("-execute");
    }
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "-DateTimeOriginal=2024:05:18 10:%02d:%02d", at / 6000,
                  at / 100 % 60);
    char sub_second[32];
    std::snprintf(sub_second, sizeof sub_second, "-SubSecTimeOriginal=%02d", at % 100);
    words.insert(words.end(), {"-q", "-overwrite_original", stamp, sub_second, name});
  };
  int release_at = 500; // hundredths after 10:00:00 on the left clock; the right's is 3 s behind
  for (int release = 0; release < releases; ++release) {
    bool first_pair = true;
    release_at += 900 + 200 * ((release * 5) % 8);
    for (int frame = 0; frame < frames; ++frame) {
      // A frame comes a hundredth or two late now and then, as a shutter does.
      const int left_at = release_at + 25 * frame + (release + frame) % 3;
      const bool left_took = release != double_miss || frame != frames - 1;
      const bool right_took = release != double_miss || frame != 0;
      if (left_took) {
        add("Raw-Left", ++left_number, left_at);
      }
      if (right_took) {
        add("Raw-Right", ++right_number, left_at - 300 + hundredths[release]);
      }
      if (left_took && right_took) {
        truth[left_number] = right_number;
        if (first_pair) {
          given.push_back(std::to_string(left_number) + "=" + std::to_string(right_number));
          first_pair = false;
        }
      }
    }
  }
  run_options writer;
  writer.program = real_exiftool;
  ASSERT_EQ(s.run(words, writer).status, 0);
  // exiftool itself on the run's path, which a run keeps open for all its images.
  std::filesystem::remove(s.bin() / "exiftool");
  std::filesystem::create_symlink(real_exiftool, s.bin() / "exiftool");
  const std::string last = std::to_string(std::max(left_number, right_number));
  const std::vector<std::string> options = {"-e", "-a", "-d", "-p", "IMGP####.JPG", "1-" + last};
  const run_result doubted = s.run(options);
  EXPECT_EQ(doubted.status, 0) << doubted.standard_error;
  EXPECT_EQ(lines_starting(doubted, "pairsift: Ambiguous").size(),
            static_cast<std::size_t>(releases))
      << doubted.standard_error;

  std::vector<std::string> settled = options;
  settled.insert(settled.end(), given.begin(), given.end());
  const run_result report = s.run(settled);
  EXPECT_EQ(report.status, 0) << report.standard_error;
  EXPECT_EQ(listed_pairs(report), truth) << report.standard_error;
  EXPECT_TRUE(lines_starting(report, "pairsift: Ambiguous").empty()) << report.standard_error;

  const auto files = true_files(s, truth);
  settled.insert(settled.begin(), "-r");
  const run_result renaming = s.run(settled);
  EXPECT_EQ(renaming.status, 0) << renaming.standard_error;
  expect_numbers_hold(s, files);
}

TEST(AutoRun, CaptureTimesCutToHundredthsKeepAPairATickBeyondTheRest) {
  ASSERT_EQ(access(real_exiftool, X_OK), 0) << "exiftool is needed";
  // Two makes: the right body fires 0.23 s late, within a hundredth mostly; 220 shots 5 to 60 s
  // apart, the left camera missed shot 40, the right shot 90. One pair lies 0.03 s off, a tick
  // beyond any other: one pair in two hundred, yet no neighbouring shot lies so near, so it is
  // a pair and no "may be one shot".
  constexpr int shots = 220;
  const std::vector<std::int64_t> gaps = drawn_gaps(5, 60, shots - 1);
  std::vector<std::pair<std::string, std::int64_t>> captured;
  std::map<std::int32_t, std::int32_t> pairs;
  std::int64_t time = 50;
  std::int32_t left = 0;
  std::int32_t right = 0;
  for (int shot = 0; shot < shots; ++shot) {
    if (shot > 0) {
      time += 100 * gaps[static_cast<std::size_t>(shot - 1)] + (shot * 7) % 10;
    }
    const std::int64_t off = shot == 150 ? 3 : (shot % 5 == 0 ? 1 : 0) - (shot % 5 == 2 ? 1 : 0);
    if (shot != 40) {
      captured.emplace_back(jpeg_name("Raw-Left", ++left), time);
    }
    if (shot != 90) {
      captured.emplace_back(jpeg_name("Raw-Right", ++right), time + 23 + off);
    }
    if (shot != 40 && shot != 90) {
      pairs[left] = right;
    }
  }
  shoot s;
  s.silent_exiftool();
  make_captured(s, captured);
  // The real tool itself, kept open: asked once an image, 440 would take minutes.
  s.tool("exiftool", read_file(real_exiftool));
  const std::string whole_range = "1-" + std::to_string(std::max(left, right));
  const run_result report = s.run({"-e", "-a", "-d", "-p", "IMGP####.JPG", whole_range});
  EXPECT_EQ(report.status, 0) << report.standard_error;
  EXPECT_EQ(listed_pairs(report), pairs) << report.standard_error;
  EXPECT_TRUE(lines_starting(report, "pairsift: Ambiguous").empty()) << report.standard_error;

  const auto files = true_files(s, pairs);
  const run_result renaming = s.run({"-r", "-e", "-a", "-p", "IMGP####.JPG", whole_range});
  EXPECT_EQ(renaming.status, 0) << renaming.standard_error;
  expect_numbers_hold(s, files);
}

// The default mode's check of a given reference.
struct check_case {
  const char* name;
  std::vector<std::string> arguments; // the range is added
  std::string input;                  // typed at the prompts
  int status;
  bool warned;
};

TEST(ReferenceCheck, WarnsOnAClearlyContradictedReferenceAndStopsARename) {
  const shoot_plan plan{drawn_gaps(5, 9, 29), {}, {3}, 4};
  const std::string warning =
      "pairsift: Check the reference: it pairs 11 of 29 images; the images agree on a delta of 4 "
      "seconds, which pairs 29. Check the pair, or use -a";
  const check_case cases[] = {
      {"report goes on", {"1=4"}, "", 0, true},
      {"rename stops", {"-r", "1=4"}, "", 1, true},
      {"rename chosen at the menu stops", {"-pr", "1=4"}, "1\n", 1, true},
      // Shots 5 to 9 seconds apart inside a window of 10 either way: a neighbour takes a
      // shot's partner, and the window check stops the rename.
      {"right reference, window wider than the gaps", {"-r", "1=1"}, "", 1, false},
      {"right reference, smaller window", {"-r", "-t", "2", "1=1"}, "", 0, false},
      {"first pair right", {"-f"}, "", 0, false},
  };
  for (const check_case& c : cases) {
    SCOPED_TRACE(c.name);
    shoot s;
    s.silent_exiftool();
    const made_shoot made = make(s, plan);
    const auto left_before = tags(s, "Raw-Left");
    std::vector<std::string> arguments;
    for (const std::string& argument : c.arguments) {
      if (argument.find('=') != std::string::npos) {
        arguments.push_back(range(made));
      }
      arguments.push_back(argument);
    }
    if (arguments.size() == c.arguments.size()) {
      arguments.push_back(range(made));
    }
    run_options options;
    options.input = c.input;
    const run_result result = s.run(arguments, options);
    EXPECT_EQ(result.status, c.status) << result.standard_error;
    EXPECT_EQ(lines_starting(result, "pairsift: Check the reference").size(), c.warned ? 1u : 0u)
        << result.standard_error;
    if (c.warned) {
      EXPECT_EQ(lines_starting(result, "pairsift: Check the reference").front(), warning);
    }
    if (c.status == 1) {
      EXPECT_EQ(tags(s, "Raw-Left"), left_before);
    }
  }
}

// Below twenty images a side only a plain contradiction counts: the images' delta pairs every
// image of the smaller side, and the reference's at most half as many.
TEST(ReferenceCheck, FewerThanTwentyImagesCountOnlyAPlainContradiction) {
  const struct {
    const char* name;
    std::string pairing;
    bool one_right_off; // one right image 5 s off its shot: the images' delta misses it
    std::string warning;
  } cases[] = {
      {"a reference four shots off", "1=4", false,
       "pairsift: Check the reference: it pairs 6 of 18 images; the images agree on a delta of 4 "
       "seconds, which pairs 18. Check the pair, or use -a"},
      {"the right reference", "1=1", false, ""},
      {"not every image agrees", "1=4", true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    shoot s;
    s.silent_exiftool();
    const made_shoot made = make(s, {drawn_gaps(5, 9, 18), {}, {3}, 4});
    if (c.one_right_off) {
      const std::string moved = image_name("Raw-Right", 10);
      s.image(moved, s.modification_time(moved) + 5, contents(s, moved));
    }
    const run_result result = s.run({range(made), c.pairing});
    const auto warnings = lines_starting(result, "pairsift: Check the reference");
    EXPECT_EQ(warnings,
              c.warning.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.warning})
        << result.standard_error;
  }
}

// Seventeen shots over a day (the simulator's day kind, seed 2): the right clock a minute behind
// and drifting, whole-second times with up to 0.3 s of trigger lag, the right camera with two
// shots the left missed. The first pair lies a second off the images' line; shifted onto it, the
// line lost the pairs lagging the other way and a right reference was called contradicted.
TEST(ReferenceCheck, ARightReferenceOnAFewShotsIsNotShiftedOntoItsOwnLag) {
  const std::int64_t left[] = {0,     6388,  7423,  8854,  17164, 23787, 23833, 24441, 24836,
                               25001, 27596, 29842, 36112, 36321, 39289, 40485, 42925};
  const std::int64_t right[] = {-61,   6327,  7363,  8793,  17104, 20684, 23727,
                                23773, 24381, 24776, 24940, 27535, 29781, 36051,
                                36260, 39228, 39783, 40424, 42865};
  shoot s;
  s.silent_exiftool();
  const std::int64_t start = utc("2023-06-10 08:00:00");
  for (std::int32_t number = 1; number <= 19; ++number) {
    if (number <= 17) {
      s.left(number, start + left[number - 1]);
    }
    s.right(number, start + right[number - 1]);
  }
  const run_result result = s.run({"1-19", "1=1"});
  EXPECT_EQ(lines_starting(result, "pairsift: Check the reference"), std::vector<std::string>{})
      << result.standard_error;
  EXPECT_EQ(result.status, 0);
}

} // namespace

namespace {

// Times at both ends of the 64-bit range, which tmpfs holds: the vote, the fit and the matching
// saturate instead of overflowing (the sanitizer build stops on signed overflow).
TEST(AutoRun, ExtremeTimesDoNotOverflow) {
  if (!std::filesystem::is_directory("/dev/shm")) {
    GTEST_SKIP() << "no tmpfs at /dev/shm";
  }
  shoot s("/dev/shm");
  s.silent_exiftool();
  for (std::int32_t number = 1; number <= 24; ++number) {
    const bool late = number % 3 != 0;
    s.left(number, late ? INT64_MAX - number : INT64_MIN + number);
    s.right(number, late ? INT64_MIN + number : INT64_MAX - 2 * number);
  }
  if (s.modification_time(image_name("Raw-Left", 1)) != INT64_MAX - 1) {
    GTEST_SKIP() << "this tmpfs does not hold the extreme times";
  }
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"-a", "-v", "-i", "-d", "1-24"},
        std::vector<std::string>{"-a", "-f", "-d", "1-24"},
        std::vector<std::string>{"-d", "1-24", "1=1"}}) {
    const run_result result = s.run(arguments);
    EXPECT_TRUE(result.status == 0 || result.status == 1) << result.standard_error;
    EXPECT_EQ(result.standard_error.find("runtime error"), std::string::npos)
        << result.standard_error;
  }
}

} // namespace

namespace {

// Days of shooting, `per_day` shots apart by the drawn gaps, a night of fourteen hours between.
std::vector<std::int64_t> days_of(int days, int per_day, std::int64_t low, std::int64_t high) {
  std::vector<std::int64_t> gaps;
  for (int day = 0; day < days; ++day) {
    if (day > 0) {
      gaps.push_back(14 * 3600);
    }
    const std::vector<std::int64_t> today =
        evenly_drawn_gaps(low, high, per_day - 1, static_cast<std::uint32_t>(20 + day));
    gaps.insert(gaps.end(), today.begin(), today.end());
  }
  return gaps;
}

TEST(AutoRun, AClockSetOrResetMidTripIsSaidAndRenumberedRight) {
  const struct {
    const char* name;
    shoot_plan plan;
    const char* said; // the line even without -v
  } cases[] = {
      {"left clock set an hour on",
       {days_of(2, 40, 20, 90), {5}, {30}, 95, 0, false, 40, true, 3600},
       "pairsift: The left clock changed between Raw-Left/IMGP0039.PEF and "
       "Raw-Left/IMGP0040.PEF: delta 95 seconds before, 3695 seconds after"},
      {"right clock reset to 2000 by a battery change",
       {days_of(2, 40, 20, 90), {}, {12}, -7, 0, false, 40, false, -(t0 - 946684800)},
       "pairsift: The right clock changed between Raw-Right/IMGP0039.PEF and "
       "Raw-Right/IMGP0040.PEF: delta -7 seconds before, 584877593 seconds after"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    shoot report;
    report.silent_exiftool();
    const made_shoot made = make(report, c.plan);
    const run_result result = report.run({"-a", "-d", range(made)});
    EXPECT_EQ(result.status, 0) << result.standard_error;
    EXPECT_EQ(lines_starting(result, "pairsift: The "), std::vector<std::string>{c.said})
        << result.standard_error;
    EXPECT_EQ(listed_pairs(result), made.pairs) << result.standard_error;
    EXPECT_TRUE(lines_starting(result, "pairsift: Ambiguous").empty());

    shoot renamed;
    renamed.silent_exiftool();
    make(renamed, c.plan);
    const run_result renaming = renamed.run({"-r", "-a", range(made)});
    EXPECT_EQ(renaming.status, 0) << renaming.standard_error;
    expect_folders_paired(renamed, made);
  }
}

TEST(AutoRun, DoubtsTheTimesCannotSettleStopARename) {
  shoot_plan interval{std::vector<std::int64_t>(80, 5), {9}, {40, 41}, 3};
  shoot_plan close_pair{drawn_gaps(20, 90, 40), {}, {}, 3};
  const struct {
    const char* name;
    shoot_plan plan;
    int moved_right; // the right image moved this many seconds earlier, 0 none
    const char* said;
    const char* refusal;
  } cases[] = {
      {"an intervalometer", interval, 0,
       "pairsift: Ambiguous: the images pair as well at a delta of 3 seconds as at -2 seconds "
       "(shots every 5 seconds); give a reference pair",
       "pairsift: Nothing changed: the delta is ambiguous; give a reference pair"},
      {"lone neighbours two seconds apart", close_pair, 2,
       "pairsift: Ambiguous: Raw-Left/IMGP0021.PEF and Raw-Right/IMGP0021.PEF may be one shot "
       "(2 seconds apart, tolerance 1 seconds)",
       "pairsift: Nothing changed: 1 ambiguous stretch(es) must be paired by hand: name one pair "
       "of each after the range, as left=right (the first: IMGP0021.PEF with IMGP0021.PEF or "
       "none)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool rename : {false, true}) {
      shoot s;
      s.silent_exiftool();
      const made_shoot made = make(s, c.plan);
      if (c.moved_right != 0) {
        const std::string name = image_name("Raw-Right", 21);
        struct stat status {};
        ASSERT_EQ(stat((s.root() / name).c_str(), &status), 0);
        const time_t moved = status.st_mtime - c.moved_right;
        const struct timespec times[2] = {{moved, 0}, {moved, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, (s.root() / name).c_str(), times, 0), 0);
      }
      const auto before_left = s.listing("Raw-Left");
      const auto before_right = s.listing("Raw-Right");
      std::vector<std::string> arguments = {"-a", range(made)};
      if (rename) {
        arguments.insert(arguments.begin(), "-r");
      }
      const run_result result = s.run(arguments);
      EXPECT_EQ(lines_starting(result, "pairsift: Ambiguous"), std::vector<std::string>{c.said})
          << result.standard_error;
      if (rename) {
        EXPECT_EQ(result.status, 1) << result.standard_error;
        EXPECT_EQ(lines_starting(result, "pairsift: Nothing changed"),
                  std::vector<std::string>{c.refusal});
        EXPECT_EQ(s.listing("Raw-Left"), before_left);
        EXPECT_EQ(s.listing("Raw-Right"), before_right);
      } else {
        EXPECT_EQ(result.status, 0) << result.standard_error;
      }
    }
  }
}

TEST(AutoRun, CountersThatDifferPairAsCountersAlike) {
  const struct {
    const char* name;
    std::int32_t left_first;
    std::int32_t right_first;
    const char* plan_line; // the verbose plan's line
  } cases[] = {
      {"622 apart", 4512, 3890,
       "pairsift: Pairing automatically: Raw-Left/IMGP4512.PEF to Raw-Left/IMGP4550.PEF and "
       "Raw-Right/IMGP3890.PEF to Raw-Right/IMGP3928.PEF: delta 40 seconds, drift 0.0 seconds "
       "per day, 38 pairs agree, tolerance 1 seconds"},
      {"9,544 apart, the right counter higher", 56, 9600,
       "pairsift: Pairing automatically: Raw-Left/IMGP0056.PEF to Raw-Left/IMGP0094.PEF and "
       "Raw-Right/IMGP9600.PEF to Raw-Right/IMGP9638.PEF: delta 40 seconds, drift 0.0 seconds "
       "per day, 38 pairs agree, tolerance 1 seconds"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    shoot_plan plan{drawn_gaps(5, 40, 39), {7}, {21}, 40};
    plan.left_first = c.left_first;
    plan.right_first = c.right_first;
    shoot report;
    report.silent_exiftool();
    const made_shoot made = make(report, plan);
    const run_result listed = report.run({"-a", "-d", "-w"});
    EXPECT_EQ(listed.status, 0) << listed.standard_error;
    EXPECT_EQ(listed_pairs(listed), made.pairs) << listed.standard_error;
    EXPECT_TRUE(lines_starting(listed, "pairsift: Ambiguous").empty());
    const run_result verbose = report.run({"-a", "-v", "-w"});
    EXPECT_EQ(lines_starting(verbose, "pairsift: Pairing automatically"),
              std::vector<std::string>{c.plan_line});

    // The higher numbers are renamed down to the lower ones, as a pairing of the two first
    // images would have them.
    const run_result renaming = report.run({"-r", "-a", "-w"});
    EXPECT_EQ(renaming.status, 0) << renaming.standard_error;
    const auto left = tags(report, "Raw-Left");
    const auto right = tags(report, "Raw-Right");
    ASSERT_EQ(left.size(), static_cast<std::size_t>(made.true_pairs));
    EXPECT_EQ(left.begin()->first, std::min(c.left_first, c.right_first));
    for (const auto& [number, tag] : left) {
      const auto partner = right.find(number);
      ASSERT_NE(partner, right.end()) << "left " << number << " has no right";
      EXPECT_EQ(partner->second, tag) << "number " << number;
    }
    EXPECT_EQ(right.size(), left.size());
  }
}

// Moves an image's file time this many seconds earlier.
void move_earlier(const shoot& s, const std::string& name, int seconds) {
  struct stat status {};
  ASSERT_EQ(stat((s.root() / name).c_str(), &status), 0);
  const time_t moved = status.st_mtime - seconds;
  const struct timespec times[2] = {{moved, 0}, {moved, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (s.root() / name).c_str(), times, 0), 0);
}

// A 15-day trip on whole-second file times, each day from eight in the morning to seven at night:
// sessions of 8 to 40 shots, 4-9 s or 10-90 s apart, a quarter hour to two hours between them.
// Three of its shots are bursts of four frames within one second. Returns the gaps; the first
// frame of each burst is added to `bursts` (shot index from 0).
std::vector<std::int64_t> fifteen_day_trip(std::vector<int>& bursts) {
  std::uint32_t state = 5;
  const auto draw = [&](std::int64_t low, std::int64_t high) {
    state = state * 1664525u + 1013904223u;
    return low +
           static_cast<std::int64_t>((state >> 8) % static_cast<std::uint32_t>(high - low + 1));
  };
  std::vector<std::int64_t> times;
  for (int day = 0; day < 15; ++day) {
    std::int64_t time = day * 86400 + (day == 0 ? 0 : draw(0, 3600));
    while (time < day * 86400 + 11 * 3600) {
      const std::int64_t count = draw(8, 40);
      const bool brisk = draw(0, 1) == 0;
      for (std::int64_t shot = 0; shot < count; ++shot) {
        times.push_back(time);
        time += brisk ? draw(4, 9) : draw(10, 90);
      }
      time += draw(900, 7200);
    }
  }
  std::vector<std::int64_t> gaps;
  for (std::size_t k = 1; k < times.size(); ++k) {
    gaps.push_back(times[k] - times[k - 1]);
    if (k == times.size() / 4 || k == times.size() / 2 || k == 3 * times.size() / 4) {
      bursts.push_back(static_cast<int>(gaps.size()));
      gaps.insert(gaps.end(), {0, 0, 0});
    }
  }
  return gaps;
}

TEST(AutoRun, AFifteenDayTripIsRefusedWithTheWayOnAndItsBurstsCounted) {
  // The right camera missed the second frame of each burst, so the file times cannot tell which
  // frame is lone; and one right image lies a few seconds off its pair, lone neighbours that may
  // be one shot. -r changes nothing and says how to go on: the first doubt's readings, and that
  // the bursts among the doubts are for -e.
  std::vector<int> bursts;
  shoot_plan trip{fifteen_day_trip(bursts), {}, {}, 50, 40e-6};
  for (const int first : bursts) {
    trip.right_missed.insert(first + 1);
  }
  shoot s;
  s.silent_exiftool();
  const made_shoot made = make(s, trip);
  ASSERT_GT(made.true_pairs, 2500);
  move_earlier(s, image_name("Raw-Right", 1000), 2);
  const auto left_before = tags(s, "Raw-Left");
  const auto right_before = tags(s, "Raw-Right");
  const run_result renaming = s.run({"-r", "-a", range(made)});
  EXPECT_EQ(renaming.status, 1) << renaming.standard_error;
  const auto ambiguous = lines_starting(renaming, "pairsift: Ambiguous: ");
  ASSERT_EQ(ambiguous.size(), bursts.size() + 1) << renaming.standard_error;
  for (std::size_t k = 0; k < bursts.size(); ++k) {
    // No left frame was missed: the left numbers are the shots'.
    EXPECT_EQ(ambiguous[k].rfind("pairsift: Ambiguous: " + image_name("Raw-Left", bursts[k] + 1) +
                                     " to " + image_name("Raw-Left", bursts[k] + 4) + " and ",
                                 0),
              0u)
        << ambiguous[k];
  }
  EXPECT_EQ(ambiguous.back(), "pairsift: Ambiguous: Raw-Left/IMGP1001.PEF and "
                              "Raw-Right/IMGP1000.PEF may be one shot (2 seconds apart, tolerance "
                              "1 seconds)");
  // The first doubt is the first burst: its first frame, then its two readings on the right.
  const std::string first = std::to_string(bursts[0] + 1);
  const std::string second = std::to_string(bursts[0] + 2);
  const std::vector<std::string> refusal = {
      "pairsift: Nothing changed: 4 ambiguous stretch(es) must be paired by hand: name one pair of "
      "each after the range, as left=right (the first: IMGP0" +
          first + ".PEF with IMGP0" + first + ".PEF or IMGP0" + second + ".PEF)",
      "pairsift: 3 of them are bursts inside one file-time step; -e reads the cameras' capture "
      "times, to the hundredth"};
  ASSERT_GE(renaming.lines.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(renaming.lines.end() - 2, renaming.lines.end()), refusal);
  EXPECT_EQ(tags(s, "Raw-Left"), left_before);
  EXPECT_EQ(tags(s, "Raw-Right"), right_before);
}

TEST(AutoRun, PairsGivenByHandSettleTheDoubtsTheyFallIn) {
  const shoot_plan close_pair{drawn_gaps(20, 90, 40), {}, {}, 3};
  const shoot_plan interval{std::vector<std::int64_t>(80, 5), {9}, {40, 41}, 3};
  const struct {
    const char* name;
    shoot_plan plan;
    int moved_right; // right image 21 moved this many seconds earlier, 0 none
    std::vector<std::string> pairings;
  } cases[] = {
      {"lone neighbours that are one shot", close_pair, 2, {"1=1", "21=21"}},
      {"an intervalometer", interval, 0, {"12=13"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    shoot s;
    s.silent_exiftool();
    const made_shoot made = make(s, c.plan);
    if (c.moved_right != 0) {
      move_earlier(s, image_name("Raw-Right", 21), c.moved_right);
    }
    std::vector<std::string> arguments = {"-a", "-d", range(made)};
    arguments.insert(arguments.end(), c.pairings.begin(), c.pairings.end());
    const run_result report = s.run(arguments);
    EXPECT_EQ(report.status, 0) << report.standard_error;
    EXPECT_EQ(listed_pairs(report), made.pairs) << report.standard_error;
    EXPECT_TRUE(lines_starting(report, "pairsift: Ambiguous").empty()) << report.standard_error;

    arguments.insert(arguments.begin(), "-r");
    const run_result renaming = s.run(arguments);
    EXPECT_EQ(renaming.status, 0) << renaming.standard_error;
    expect_folders_paired(s, made);
  }
}

TEST(AutoRun, OnePairLeavesFramesOnOneFileTimeInDoubt) {
  // A pair given after the miss places it for the frames after, not for those before: which of
  // them is lone the file times cannot tell, so that stays a doubt and -r changes nothing.
  const shoot_plan& bursts = two_bursts_one_missed;
  shoot s;
  s.silent_exiftool();
  const made_shoot made = make(s, bursts);
  const auto left_before = tags(s, "Raw-Left");
  const auto right_before = tags(s, "Raw-Right");
  const run_result report = s.run({"-a", range(made), "4=3"});
  EXPECT_EQ(report.status, 0) << report.standard_error;
  EXPECT_EQ(lines_starting(report, "pairsift: Ambiguous: Raw-Left/IMGP0001.PEF").size(), 1u)
      << report.standard_error;
  const run_result renaming = s.run({"-r", "-a", range(made), "4=3"});
  EXPECT_EQ(renaming.status, 1) << renaming.standard_error;
  EXPECT_EQ(tags(s, "Raw-Left"), left_before);
  EXPECT_EQ(tags(s, "Raw-Right"), right_before);
}

TEST(AutoRun, APairGivenInADoubtNoReadingAllowsIsRefused) {
  const shoot_plan close_pair{drawn_gaps(20, 90, 40), {}, {}, 3};
  shoot s;
  s.silent_exiftool();
  const made_shoot made = make(s, close_pair);
  move_earlier(s, image_name("Raw-Right", 21), 2);
  const auto left_before = tags(s, "Raw-Left");
  const auto right_before = tags(s, "Raw-Right");
  const std::string said = "no reading of the times pairs Raw-Left/IMGP0021.PEF with "
                           "Raw-Right/IMGP0022.PEF";
  const run_result report = s.run({"-a", range(made), "1=1", "21=22"});
  EXPECT_EQ(report.status, 0) << report.standard_error;
  EXPECT_EQ(lines_starting(report, "pairsift: no reading"),
            std::vector<std::string>{"pairsift: " + said});

  const run_result renaming = s.run({"-r", "-a", range(made), "1=1", "21=22"});
  EXPECT_EQ(renaming.status, 1) << renaming.standard_error;
  const auto refusals = lines_starting(renaming, "pairsift: Nothing changed");
  ASSERT_FALSE(refusals.empty()) << renaming.standard_error;
  EXPECT_EQ(refusals.front(), "pairsift: Nothing changed: " + said);
  EXPECT_EQ(tags(s, "Raw-Left"), left_before);
  EXPECT_EQ(tags(s, "Raw-Right"), right_before);
}

TEST(AutoRun, ASecondPairingStaysAUsageErrorWithoutMinusA) {
  shoot s;
  s.silent_exiftool();
  const made_shoot made = make(s, {drawn_gaps(20, 90, 10), {}, {}, 3});
  for (const auto& arguments : {std::vector<std::string>{range(made), "1=1", "2=2"},
                                std::vector<std::string>{"-w", "1=1", "2=2"}}) {
    const run_result result = s.run(arguments);
    EXPECT_EQ(result.status, 1) << result.standard_error;
    EXPECT_NE(result.standard_error.find("pairsift: Compare Exif data"), std::string::npos)
        << result.standard_error;
  }
  // Under -a each one must still be a pairing.
  const run_result typo = s.run({"-a", range(made), "1=1", "2-2"});
  EXPECT_EQ(typo.status, 1);
  EXPECT_EQ(lines_starting(typo, "pairsift: Invalid Left=Right Pairing"),
            std::vector<std::string>{"pairsift: Invalid Left=Right Pairing: 2-2"});
}

// One shot of a shoot dated exactly: each side's file time in seconds, none where that camera
// missed it, and how many numbers the left counter skips before it.
struct dated_shot {
  std::optional<double> left;
  std::optional<double> right;
  std::int32_t left_skip = 0;
};

// The shoot of these shots: every file holds the number of its shot.
made_shoot make_dated(shoot& s, const std::vector<dated_shot>& shots) {
  made_shoot made;
  std::int32_t left = 0;
  std::int32_t right = 0;
  for (std::size_t shot = 0; shot < shots.size(); ++shot) {
    const dated_shot& taken = shots[shot];
    const std::string tag = std::to_string(shot);
    if (taken.left) {
      left += 1 + taken.left_skip;
      const std::string name = image_name("Raw-Left", left);
      s.image(name, 0, tag);
      date_exactly(s, name, *taken.left);
    }
    if (taken.right) {
      const std::string name = image_name("Raw-Right", ++right);
      s.image(name, 0, tag);
      date_exactly(s, name, *taken.right);
    }
    if (taken.left && taken.right) {
      made.pairs[left] = right;
    }
  }
  made.last = std::max(left, right);
  made.true_pairs = static_cast<std::int32_t>(made.pairs.size());
  return made;
}

// A file time cut to a step of seconds, as a card writes it.
double cut_to(double seconds, double step) {
  return std::floor(seconds / step) * step;
}

// A right trigger's lag, spread over 0.3 s either way along the shots.
double lag_of(int shot) {
  return static_cast<double>((shot * 37) % 61 - 30) / 100;
}

// -a pairs the whole range exactly right without a doubt, and -r renumbers it so.
void expect_paired_without_doubt(shoot& s, const made_shoot& made) {
  const std::string whole_range = "1-" + std::to_string(made.last);
  const run_result report = s.run({"-a", "-d", whole_range});
  EXPECT_EQ(report.status, 0) << report.standard_error;
  EXPECT_EQ(listed_pairs(report), made.pairs) << report.standard_error;
  EXPECT_TRUE(lines_starting(report, "pairsift: Ambiguous").empty()) << report.standard_error;
  // A new card is no clock set.
  EXPECT_TRUE(lines_starting(report, "pairsift: The left clock").empty());

  const run_result renaming = s.run({"-r", "-a", whole_range});
  EXPECT_EQ(renaming.status, 0) << renaming.standard_error;
  expect_folders_paired(s, made);
}

TEST(AutoRun, ACardSwappedForAnotherGrainKeepsItsPairs) {
  // 80 shots; halfway the left card is swapped for a FAT card (2 s file times beside 10 ms) and
  // its numbers jump by 1000. The right camera lags up to 0.3 s either way, its clock 40 s behind.
  const std::vector<std::int64_t> gaps = drawn_gaps(5, 40, 79);
  std::vector<dated_shot> shots;
  double time = static_cast<double>(t0) + 0.37;
  for (int shot = 0; shot < 80; ++shot) {
    if (shot > 0) {
      time += static_cast<double>(gaps[static_cast<std::size_t>(shot - 1)]) + 0.13 * (shot % 7);
    }
    dated_shot taken;
    if (shot != 10) {
      taken.left = shot >= 40 ? cut_to(time, 2) : cut_to(time, 0.01);
      taken.left_skip = shot == 40 ? 1000 : 0;
    }
    if (shot != 55) {
      taken.right = cut_to(time - 40 + lag_of(shot), 0.01);
    }
    shots.push_back(taken);
  }
  shoot s;
  s.silent_exiftool();
  expect_paired_without_doubt(s, make_dated(s, shots));
}

TEST(AutoRun, ADriftOfAFewPartsPerMillionOnFatCardsKeepsItsPairs) {
  // Two days of slow shooting on FAT cards (2 s file times on both sides), the right clock 7 s
  // behind and losing 9 ppm (1.5 s by the end), its trigger 0.3 s either way. Most
  // left-minus-right differences are alike on a two-second grain, so a slope taken as their
  // median is none, and the pairs at the far end then lie beyond the tolerance.
  constexpr int shots = 400;
  const std::vector<std::int64_t> gaps = drawn_gaps(20, 60, shots / 2 - 1);
  const std::set<int> left_missed = {31, 170, 290};
  const std::set<int> right_missed = {77, 230, 351};
  std::vector<dated_shot> taken(shots);
  double time = static_cast<double>(t0) + 0.61;
  for (int shot = 0; shot < shots; ++shot) {
    if (shot == shots / 2) {
      time += 20 * 3600; // the night
    } else if (shot > 0) {
      time += static_cast<double>(gaps[static_cast<std::size_t>(shot % (shots / 2) - 1)]) +
              0.17 * (shot % 5);
    }
    const double drift = 9e-6 * (time - static_cast<double>(t0));
    if (left_missed.count(shot) == 0) {
      taken[static_cast<std::size_t>(shot)].left = cut_to(time, 2);
    }
    if (right_missed.count(shot) == 0) {
      taken[static_cast<std::size_t>(shot)].right = cut_to(time - 7 - drift + lag_of(shot), 2);
    }
  }
  shoot s;
  s.silent_exiftool();
  expect_paired_without_doubt(s, make_dated(s, taken));
}

TEST(AutoRun, TwoLoneImagesAStepBeyondTheirGrainAreNoDoubt) {
  // Slow shooting on FAT cards (2 s file times on both sides), the right clock 8 s behind, its
  // trigger 0.3 s either way. The right camera missed shot 30, the left shot 31, 4 s later: left
  // 30 and right 31 lie 4 s off the line, a whole step beyond the 2 s the step itself explains,
  // so they are two lone images and -r deletes them.
  constexpr int shots = 60;
  std::vector<std::int64_t> gaps = drawn_gaps(20, 60, shots - 1);
  gaps[30] = 4;
  std::vector<dated_shot> taken(shots);
  double time = static_cast<double>(t0) + 0.5;
  for (int shot = 0; shot < shots; ++shot) {
    if (shot > 0) {
      time += static_cast<double>(gaps[static_cast<std::size_t>(shot - 1)]);
    }
    if (shot != 31) {
      taken[static_cast<std::size_t>(shot)].left = cut_to(time, 2);
    }
    if (shot != 30) {
      taken[static_cast<std::size_t>(shot)].right =
          cut_to(time - 8 + (shot == 31 ? 0 : lag_of(shot)), 2);
    }
  }
  shoot s;
  s.silent_exiftool();
  expect_paired_without_doubt(s, make_dated(s, taken));
}

// Before its first change, a plain run's plan is held against the pairing the images' own clocks
// give: a true pair that -a finds beyond doubt, and that the plan would break by deleting one of
// its images, stops the run with nothing changed. A report run says nothing of it.
TEST(OwnClocks, APlainRenameThatWouldDeleteTruePairsIsRefused) {
  const std::int64_t battery_reset = -(t0 - 946684800); // the right clock to 2000-01-01
  const struct {
    const char* name;
    shoot_plan plan;
    std::vector<std::string> options; // the range goes after these
    std::string pairing;
    const char* refusal; // nullptr: the run goes on
    std::size_t deletes; // when it goes on
  } cases[] = {
      {"clocks 50 ppm apart drift out of -t 3 over six days",
       {drawn_gaps(12000, 14000, 40), {10}, {30}, 20, 50e-6},
       {"-t", "3"},
       "1=1",
       "pairsift: Nothing changed: 64 image(s) this run would delete pair by the images' own "
       "clocks (the first: Raw-Left/IMGP0008.PEF with Raw-Right/IMGP0008.PEF); check the "
       "reference and -t, or use -a",
       0},
      {"the left clock set an hour on mid-trip",
       {days_of(2, 40, 20, 90), {5}, {30}, 95, 0, false, 40, true, 3600},
       {},
       "1=1",
       "pairsift: Nothing changed: 80 image(s) this run would delete pair by the images' own "
       "clocks (the first: Raw-Left/IMGP0040.PEF with Raw-Right/IMGP0040.PEF); check the "
       "reference and -t, or use -a",
       0},
      {"the right clock on summer time from the second day",
       {days_of(2, 40, 20, 90), {}, {}, 95, 0, false, 40, false, 3600},
       {},
       "1=1",
       "pairsift: Nothing changed: 80 image(s) this run would delete pair by the images' own "
       "clocks (the first: Raw-Left/IMGP0041.PEF with Raw-Right/IMGP0041.PEF); check the "
       "reference and -t, or use -a",
       0},
      {"a battery change between days, with -i",
       {days_of(2, 40, 20, 90), {}, {12}, -7, 0, false, 40, false, battery_reset},
       {"-i"},
       "1=1",
       "pairsift: Nothing changed: 80 image(s) this run would delete pair by the images' own "
       "clocks (the first: Raw-Left/IMGP0041.PEF with Raw-Right/IMGP0040.PEF); check the "
       "reference and -t, or use -a",
       0},
      {"a right reference, two lone images",
       {drawn_gaps(20, 70, 30), {4}, {9}, 3},
       {},
       "1=1",
       nullptr,
       2},
      // Four shots, the left clock set an hour on before the third: the pairs go as before.
      {"too few images for -a to decide",
       {{60, 60, 60}, {}, {}, 3, 0, false, 2, true, 3600},
       {},
       "1=1",
       nullptr,
       4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> arguments = c.options;
    shoot s;
    s.silent_exiftool();
    const made_shoot made = make(s, c.plan);
    arguments.push_back(range(made));
    arguments.push_back(c.pairing);
    const run_result report = s.run(arguments);
    EXPECT_EQ(report.status, 0) << report.standard_error;
    EXPECT_TRUE(lines_starting(report, "pairsift: Nothing changed").empty())
        << report.standard_error;
    const auto left_before = tags(s, "Raw-Left");
    const auto right_before = tags(s, "Raw-Right");
    arguments.insert(arguments.begin(), "-r");
    const run_result renaming = s.run(arguments);
    if (c.refusal == nullptr) {
      EXPECT_EQ(renaming.status, 0) << renaming.standard_error;
      EXPECT_TRUE(lines_starting(renaming, "pairsift: Nothing changed").empty())
          << renaming.standard_error;
      EXPECT_EQ(lines_starting(renaming, "pairsift: Delete").size(), c.deletes)
          << renaming.standard_error;
      continue;
    }
    EXPECT_EQ(renaming.status, 1) << renaming.standard_error;
    ASSERT_FALSE(renaming.lines.empty());
    EXPECT_EQ(renaming.lines.back(), c.refusal) << renaming.standard_error;
    EXPECT_TRUE(lines_starting(renaming, "pairsift: Delete").empty());
    EXPECT_EQ(tags(s, "Raw-Left"), left_before);
    EXPECT_EQ(tags(s, "Raw-Right"), right_before);

    // Delete and Rename chosen at the menu is refused alike (after "Ignore errors and Continue"
    // where the battery change put the times out of order).
    arguments.front() = "-pr";
    run_options typed;
    typed.input = "1\n1\n";
    const run_result chosen = s.run(arguments, typed);
    EXPECT_EQ(chosen.status, 1) << chosen.standard_error;
    ASSERT_FALSE(chosen.lines.empty());
    EXPECT_EQ(chosen.lines.back(), c.refusal) << chosen.standard_error;
    EXPECT_EQ(tags(s, "Raw-Left"), left_before);
    EXPECT_EQ(tags(s, "Raw-Right"), right_before);
  }
}

// Shots at a fixed interval pair as well a shot away from the reference, so the times cannot tell
// a typo in it: the run says so where the reference check would stand, and goes on.
TEST(ReferenceCheck, AnIntervalometerIsToldToCheckTheReferenceByEye) {
  const shoot_plan every_30_seconds{std::vector<std::int64_t>(9, 30), {}, {}, 0};
  const shoot_plan every_30_seconds_30_shots{std::vector<std::int64_t>(29, 30), {4}, {17}, 2};
  const struct {
    const char* name;
    shoot_plan plan;
    std::vector<std::string> arguments; // before the range
    std::string pairing;
    const char* said; // nullptr: nothing
  } cases[] = {
      {"a typo in the reference",
       every_30_seconds,
       {},
       "1=3",
       "pairsift: The images pair as well at a delta of -30 seconds as at the reference's -60 "
       "seconds (shots every 30 seconds): only the reference pair decides; check "
       "Raw-Left/IMGP0001.PEF against Raw-Right/IMGP0003.PEF by eye"},
      {"the right first pair",
       every_30_seconds_30_shots,
       {"-f"},
       "",
       "pairsift: The images pair as well at a delta of -28 seconds as at the reference's 2 "
       "seconds (shots every 30 seconds): only the reference pair decides; check "
       "Raw-Left/IMGP0001.PEF against Raw-Right/IMGP0001.PEF by eye"},
      {"shots at random gaps", {drawn_gaps(20, 70, 30), {4}, {9}, 3}, {}, "1=1", nullptr},
      {"no reference", every_30_seconds, {}, "", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool rename : {false, true}) {
      SCOPED_TRACE(rename ? "-r" : "report");
      shoot s;
      s.silent_exiftool();
      const made_shoot made = make(s, c.plan);
      std::vector<std::string> arguments = c.arguments;
      if (rename) {
        arguments.insert(arguments.begin(), "-r");
      }
      arguments.push_back(range(made));
      if (!c.pairing.empty()) {
        arguments.push_back(c.pairing);
      }
      const run_result result = s.run(arguments);
      EXPECT_EQ(result.status, 0) << result.standard_error;
      const auto said = lines_starting(result, "pairsift: The images pair as well");
      if (c.said == nullptr) {
        EXPECT_TRUE(said.empty()) << result.standard_error;
        continue;
      }
      // The first line of the run, before any Skipping, Delete or Rename line.
      ASSERT_FALSE(result.lines.empty());
      EXPECT_EQ(result.lines.front(), c.said) << result.standard_error;
      EXPECT_EQ(said.size(), 1u) << result.standard_error;
    }
  }
}

} // namespace
