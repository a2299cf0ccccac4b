// Capture times under -e: read from the images' own exif, in hundredths of a second.
#include "capture_time.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {

using namespace pairsift_test;
using lines = std::vector<std::string>;

// What exiftool writes into one image; an empty text leaves the tag out.
struct exif_times {
  // Path below the shoot's root: write_images joins it to s.root() to set the times and hands the
  // same text to exiftool as the file to write.
  std::string relative_path;
  std::string original;   // DateTimeOriginal, "YYYY:MM:DD HH:MM:SS"
  std::string subseconds; // SubSecTimeOriginal
  std::string created;    // CreateDate
};

// Writes the tags of every image with one exiftool run, then dates every file at file_time, as a
// copy without its times leaves them.
void write_images(shoot& s, const std::vector<exif_times>& images, std::int64_t file_time) {
  // Collects the arguments for all images into one list, so exiftool starts once however many
  // images there are.
  std::vector<std::string> words;
  for (const exif_times& image : images) {
    // The file must exist before exiftool can tag it. An image with neither original nor created
    // stays as tiny_jpeg() made it, and a subseconds value on its own would not be written.
    s.image(image.relative_path, file_time, tiny_jpeg());
    if (image.original.empty() && image.created.empty()) {
      continue;
    }
    // -execute ends one exiftool command and begins the next. Without it every tag assignment
    // would apply to every file named, and all images would end up with the same times. It goes
    // only between groups, so the first image gets none in front.
    if (!words.empty()) {
      words.push_back("-execute");
    }
    // Options do not carry over an -execute, so each group repeats them. -overwrite_original keeps
    // exiftool from leaving a backup copy beside each image, which would show up in the folder
    // listings the tests compare.
    words.insert(words.end(), {"-q", "-overwrite_original", "-ISO=200"});
    if (!image.original.empty()) {
      words.push_back("-DateTimeOriginal=" + image.original);
    }
    if (!image.subseconds.empty()) {
      words.push_back("-SubSecTimeOriginal=" + image.subseconds);
    }
    if (!image.created.empty()) {
      words.push_back("-CreateDate=" + image.created);
    }
    words.push_back(image.relative_path);
  }
  // When no image has a date there is nothing to write and exiftool is not started.
  if (!words.empty()) {
    run_options options;
    options.program = real_exiftool;
    const run_result written = s.run(words, options);
    // ASSERT_EQ needs a function returning void, which is why this helper returns nothing. On
    // failure it leaves this helper only, not the test that called it.
    ASSERT_EQ(written.status, 0) << written.standard_error;
  }
  // Has to come after the exiftool run: rewriting a file gives it a new modification time, which
  // would undo the one s.image set. The loop covers untagged images too, so all files end with the
  // same time.
  for (const exif_times& image : images) {
    struct timespec times[2] = {{static_cast<time_t>(file_time), 0},
                                {static_cast<time_t>(file_time), 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (s.root() / image.relative_path).c_str(), times, 0), 0);
  }
}

// Keeps, in their order, only the lines that tell what happened to an image and drops the rest,
// such as the plan, the counts of time sources and errors. rfind with position 0 can match only at
// the start of the line, so it works as a prefix test.
lines walk_lines(const run_result& result) {
  lines walk;
  for (const std::string& line : result.lines) {
    if (line.rfind("pairsift: Matching ", 0) == 0 || line.rfind("pairsift: Skipping ", 0) == 0 ||
        line.rfind("pairsift: Delete ", 0) == 0 || line.rfind("pairsift: Rename ", 0) == 0) {
      walk.push_back(line);
    }
  }
  return walk;
}

// exiftool writes only what a file's name says it is, so these images are named .JPG.
std::string jpeg_name(const std::string& folder, int number) {
  // Only the last three characters are replaced, so image_name must return a name with a
  // three-letter extension. The dot and the number stay.
  std::string name = image_name(folder, number);
  return name.replace(name.size() - 3, 3, "JPG");
}
std::string left_name(int number) {
  return jpeg_name("Raw-Left", number);
}
std::string right_name(int number) {
  return jpeg_name("Raw-Right", number);
}

// Runs pairsift on the .JPG images.
run_result run_on_jpegs(const shoot& s, std::vector<std::string> arguments,
                        const run_options& options = {}) {
  // The pattern goes in front of the caller's arguments, so each test lists just its own options
  // and ranges. With it the range 1-5 means IMGP0001.JPG to IMGP0005.JPG.
  arguments.insert(arguments.begin(), {"-p", "IMGP####.JPG"});
  return s.run(arguments, options);
}

// Six frames of a burst at 4 frames a second, the right camera's clock 0.12 s ahead: the left
// camera missed frame 2, the right camera frame 4. Every file carries the same second.
const std::int64_t copied = utc("2026-01-01 12:00:00");

// Counting frames from 0, frame n lies at n times 0.25 s. The left side holds frames 0, 1, 3, 4, 5
// and the right side 0, 1, 2, 3, 5, the latter at 0.12 s more. File numbers therefore stop
// agreeing after the second image: frame 3 is left image 3 but right image 4, and both sides meet
// again at image 5.
void burst(shoot& s) {
  write_images(s,
               {
                   {left_name(1), "2024:05:18 10:00:00", "00", ""},
                   {left_name(2), "2024:05:18 10:00:00", "25", ""},
                   {left_name(3), "2024:05:18 10:00:00", "75", ""},
                   {left_name(4), "2024:05:18 10:00:01", "00", ""},
                   {left_name(5), "2024:05:18 10:00:01", "25", ""},
                   {right_name(1), "2024:05:18 10:00:00", "12", ""},
                   {right_name(2), "2024:05:18 10:00:00", "37", ""},
                   {right_name(3), "2024:05:18 10:00:00", "62", ""},
                   {right_name(4), "2024:05:18 10:00:00", "87", ""},
                   {right_name(5), "2024:05:18 10:00:01", "37", ""},
               },
               copied);
}

// Differences are taken after removing the clock offset, left minus right = -0.12. Right 3 against
// left 2 gives 0.25 - 0.62 = -0.37, which is 0.25 off the expected -0.12. Left 4 against right 4
// gives 1.00 - 0.87 = 0.13, again 0.25 off. Both lone frames are just as far from their later
// neighbour, and the earlier one is the one named.
const lines burst_walk = {
    "pairsift: Matching Raw-Left/IMGP0001.JPG (Sat 18-05-2024 10:00:00.00) to "
    "Raw-Right/IMGP0001.JPG (Sat 18-05-2024 10:00:00.12), Differ by 0.00 seconds",
    "pairsift: Matching Raw-Left/IMGP0002.JPG (Sat 18-05-2024 10:00:00.25) to "
    "Raw-Right/IMGP0002.JPG (Sat 18-05-2024 10:00:00.37), Differ by 0.00 seconds",
    "pairsift: Skipping Raw-Right/IMGP0003.JPG (Sat 18-05-2024 10:00:00.62), Closest Match is "
    "Raw-Left/IMGP0002.JPG (Sat 18-05-2024 10:00:00.25), Differ by 0.25 seconds (adjusted)",
    "pairsift: Matching Raw-Left/IMGP0003.JPG (Sat 18-05-2024 10:00:00.75) to "
    "Raw-Right/IMGP0004.JPG (Sat 18-05-2024 10:00:00.87), Differ by 0.00 seconds",
    "pairsift: Skipping Raw-Left/IMGP0004.JPG (Sat 18-05-2024 10:00:01.00), Closest Match is "
    "Raw-Right/IMGP0004.JPG (Sat 18-05-2024 10:00:00.87), Differ by 0.25 seconds (adjusted)",
    "pairsift: Matching Raw-Left/IMGP0005.JPG (Sat 18-05-2024 10:00:01.25) to "
    "Raw-Right/IMGP0005.JPG (Sat 18-05-2024 10:00:01.37), Differ by 0.00 seconds",
};

} // namespace

TEST(ExifTime, ReadsLocalTimesInHundredths) {
  // Subsecond digits are a decimal fraction, cut and not rounded: "5" is 50 hundredths, "130" is
  // 13, and "995" stays 99 instead of reaching the next second. "-" counts as no value, a fraction
  // may also stand in the date text itself, and a zone offset such as +02:00 does not shift the
  // result. Second 60 is accepted and lands on the next midnight, while 61 is refused.
  const struct {
    const char* date_time;
    const char* subseconds;
    bool read;
    std::int64_t hundredths; // since the epoch, TZ=UTC
  } cases[] = {
      {"2024:05:18 10:00:00", "", true, 171602640000},
      {"2024:05:18 10:00:00", "-", true, 171602640000},
      {"2024:05:18 10:00:00", "37", true, 171602640037},
      {"2024:05:18 10:00:00", "5", true, 171602640050},
      {"2024:05:18 10:00:00", "130", true, 171602640013},
      {"2024:05:18 10:00:00", "995", true, 171602640099},
      {"2024:05:18 10:00:00.42", "", true, 171602640042},
      {"2024:05:18 10:00:00+02:00", "", true, 171602640000},
      {"0000:00:00 00:00:00", "", false, 0},
      {"2024:13:18 10:00:00", "", false, 0},
      // Each field within the calendar: the month's length in its year, no hour 24.
      {"2023:02:30 10:00:00", "", false, 0},
      {"2023:02:29 10:00:00", "", false, 0},
      {"1900:02:29 10:00:00", "", false, 0},
      {"2024:02:29 10:00:00", "", true, 170920080000},
      {"2000:02:29 10:00:00", "", true, 95181840000},
      {"2023:04:31 10:00:00", "", false, 0},
      {"2023:11:31 10:00:00", "", false, 0},
      {"2023:12:31 10:00:00", "", true, 170401680000},
      {"2023:05:00 10:00:00", "", false, 0},
      {"2024:05:18 24:00:00", "", false, 0},
      {"2024:05:18 10:60:00", "", false, 0},
      {"2016:12:31 23:59:60", "", true, 148322880000},
      {"2024:05:18 10:00:61", "", false, 0},
      {"2024:05:18", "", false, 0},
      {"-", "37", false, 0},
      {"", "", false, 0},
  };
  // The text is copied because a later setenv may invalidate what getenv returned. After that the
  // pointer is only compared with null, which tells an unset TZ from an empty one.
  const char* saved_zone = std::getenv("TZ");
  const std::string saved = saved_zone == nullptr ? "" : saved_zone;
  setenv("TZ", "UTC", 1);
  // Makes the C library take up the changed TZ; needed after each setenv or unsetenv here.
  tzset();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.date_time) + " / " + c.subseconds);
    std::int64_t hundredths = 0;
    EXPECT_EQ(read_exif_time(c.date_time, c.subseconds, hundredths), c.read);
    // For refused input only the return value is checked, not what is left in hundredths.
    if (c.read) {
      EXPECT_EQ(hundredths, c.hundredths);
    }
  }
  // Exif times are wall-clock times: the run's zone places them.
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  std::int64_t summer = 0;
  ASSERT_TRUE(read_exif_time("2024:05:18 12:00:00", "", summer));
  // Berlin is two hours ahead of UTC in May, so 12:00 there is the same instant as 10:00 UTC in
  // the first cases above.
  EXPECT_EQ(summer, 171602640000);
  // The hour summer time skips is still a capture time.
  std::int64_t skipped = 0;
  // Clocks in Berlin jump from 02:00 to 03:00 on this date. Only acceptance is checked, not which
  // instant is chosen.
  EXPECT_TRUE(read_exif_time("2024:03:31 02:30:00", "", skipped));
  // An unset TZ has to be unset again, since an empty one means UTC and not the system's zone.
  if (saved_zone == nullptr) {
    unsetenv("TZ");
  } else {
    setenv("TZ", saved.c_str(), 1);
  }
  tzset();
}

TEST(ExifTime, AnswerFallsBackSourceBySource) {
  // The expected ticks below are UTC instants, so the zone has to be set before any answer is
  // read.
  setenv("TZ", "UTC", 1);
  tzset();
  // An answer is one line of tab-separated fields: original time, subseconds, created time. Fields
  // after the third are ignored, as the case with 100 and 200 shows. Created 09:00 is 3600 s
  // before 10:00, hence 171602640000 - 360000 = 171602280000.
  const struct {
    const char* answer;
    capture_source source;
    std::int64_t ticks;
  } cases[] = {
      {"2024:05:18 10:00:00\t37\t2024:05:18 09:00:00", capture_source::original_with_fraction,
       171602640037},
      {"2024:05:18 10:00:00\t-\t2024:05:18 09:00:00", capture_source::original, 171602640000},
      {"-\t-\t2024:05:18 09:00:00\t100\t200", capture_source::created, 171602280000},
      {"-\t-\t-", capture_source::file_time, 7},
      {"", capture_source::file_time, 7},
      {"garbage", capture_source::file_time, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    std::int64_t ticks = 0;
    // The 7 is the file's own time. It comes back unchanged when no field gives a usable date,
    // whether the answer is empty, all dashes or not a date at all.
    EXPECT_EQ(read_capture_answer(c.answer, 7, ticks), c.source);
    EXPECT_EQ(ticks, c.ticks);
  }
}

TEST(CaptureTime, BurstPairsRightWhereFileTimesCannotTell) {
  // A missing exiftool fails the test here with a clear message instead of skipping it.
  ASSERT_EQ(access(real_exiftool, X_OK), 0) << "exiftool is needed";
  shoot s;
  burst(s);
  {
    SCOPED_TRACE("report");
    // 1=1 names the pair whose difference sets the expected delta, 0.00 - 0.12 = -0.12. With a
    // threshold of 0.10 a pair may differ by -0.22 to -0.02; neighbouring frames are 0.25 s
    // further off and fall outside.
    const run_result result = run_on_jpegs(s, {"-e", "-v", "-t", "0.1", "1-5", "1=1"});
    EXPECT_EQ(result.status, 0) << result.standard_error;
    EXPECT_EQ(walk_lines(result), burst_walk);
    // The plan is printed ahead of the walk, so it is compared apart from it, in exact order.
    const lines plan(result.lines.begin(), result.lines.begin() + 5);
    const lines expected_plan = {
        "pairsift: Will examine files from IMGP0001.JPG to IMGP0005.JPG",
        "pairsift: Image Raw-Left/IMGP0001.JPG (Sat 2024-05-18 10:00:00.00) is Older than Image "
        "Raw-Right/IMGP0001.JPG (Sat 2024-05-18 10:00:00.12) by 0.12 seconds",
        "pairsift: Expected Delta: -0.12, Time Threshhold: 0.10 (left file older than right file "
        "by 0.22 seconds TO left file older than right file by 0.02 seconds)",
        "pairsift: Left times: 5 from DateTimeOriginal with SubSecTimeOriginal, 0 from "
        "DateTimeOriginal alone, 0 from CreateDate, 0 from the file",
        "pairsift: Right times: 5 from DateTimeOriginal with SubSecTimeOriginal, 0 from "
        "DateTimeOriginal alone, 0 from CreateDate, 0 from the file",
    };
    EXPECT_EQ(plan, expected_plan);
  }
  {
    SCOPED_TRACE("without -e every frame shares one file time");
    // The threshold is 0 and not 0.1 because decimals are refused without -e. This run has no -r,
    // so the files are intact for the next block.
    const run_result result = run_on_jpegs(s, {"-v", "-t", "0", "1-5", "1=1"});
    EXPECT_NE(walk_lines(result), burst_walk);
  }
  {
    SCOPED_TRACE("-r");
    // Has to be the last of the three blocks, as -r deletes and renames the files that the other
    // two read.
    const run_result result = run_on_jpegs(s, {"-e", "-r", "-t", "0.1", "1-5", "1=1"});
    EXPECT_EQ(result.status, 0) << result.standard_error;
    // Lone frames 2 and 4 are gone; right frame 3 took the number of the deleted right 3.
    const lines names = {"IMGP0001.JPG", "IMGP0002.JPG", "IMGP0003.JPG", "IMGP0005.JPG"};
    // Left 4 and right 3 were deleted. The pair numbered 5 on both sides keeps its number, so the
    // gap at 4 stays.
    EXPECT_EQ(s.listing("Raw-Left"), names);
    EXPECT_EQ(s.listing("Raw-Right"), names);
    // Renames move files, never their exif: the third pair is frame 3 on both sides now.
    const run_result after = run_on_jpegs(s, {"-e", "-v", "-t", "0.1", "1-5", "1=1"});
    EXPECT_EQ(after.status, 0) << after.standard_error;
    const lines walk = walk_lines(after);
    // Stops the test before walk[2] is read if there are fewer lines than expected.
    ASSERT_EQ(walk.size(), 4u);
    EXPECT_EQ(walk[2], "pairsift: Matching Raw-Left/IMGP0003.JPG (Sat 18-05-2024 10:00:00.75) to "
                       "Raw-Right/IMGP0003.JPG (Sat 18-05-2024 10:00:00.87), Differ by 0.00 "
                       "seconds");
  }
}

TEST(CaptureTime, StandInIsAskedPerImageAndGivesTheSamePairs) {
  ASSERT_EQ(access(real_exiftool, X_OK), 0) << "exiftool is needed";
  shoot s;
  burst(s);
  const run_result kept_open = run_on_jpegs(s, {"-e", "-v", "-t", "0.1", "1-5", "1=1"});
  // The script passes its arguments on unchanged, "$@" keeping each one whole, so the real
  // exiftool still gives the answers. It must be put in place after the first run and before the
  // second, or the two would not differ.
  s.tool("exiftool", std::string("#!/bin/sh\nexec ") + real_exiftool + " \"$@\"\n");
  const run_result per_image = run_on_jpegs(s, {"-e", "-v", "-t", "0.1", "1-5", "1=1"});
  EXPECT_EQ(per_image.status, 0);
  EXPECT_EQ(walk_lines(kept_open), burst_walk);
  EXPECT_EQ(walk_lines(per_image), burst_walk);
}

TEST(CaptureTime, EachImageFallsBackToTheNextSource) {
  ASSERT_EQ(access(real_exiftool, X_OK), 0) << "exiftool is needed";
  shoot s;
  // Five minutes past the hour is a time no tag carries, so 10:05:00 in the output can only have
  // come from the file.
  const std::int64_t file_time = utc("2024-05-18 10:05:00");
  write_images(s,
               {
                   {left_name(1), "2024:05:18 10:00:00", "50", ""},
                   {left_name(2), "2024:05:18 10:01:00", "", ""},
                   {left_name(3), "", "", "2024:05:18 10:02:00"},
                   {left_name(4), "", "", ""},
                   {right_name(1), "2024:05:18 10:00:00", "50", ""},
                   {right_name(2), "2024:05:18 10:01:00", "", ""},
                   {right_name(3), "", "", "2024:05:18 10:02:00"},
               },
               file_time);
  // An empty file has no exif to read, and says nothing of it.
  s.image(right_name(4), file_time, "");
  // With a threshold of 0 a pair matches only if both sides give the same time to the hundredth,
  // so one image falling back to the wrong source would break its match.
  const run_result result = run_on_jpegs(s, {"-e", "-v", "-t", "0", "1-4", "1=1"});
  EXPECT_EQ(result.status, 1) << result.standard_error; // the empty file's exif query failed
  for (const char* side_name : {"Left", "Right"}) {
    // Images 1 to 4 on each side use one source each, in the order of preference, so every count
    // is 1.
    const std::string sources = std::string("pairsift: ") + side_name +
                                " times: 1 from DateTimeOriginal with SubSecTimeOriginal, 1 from "
                                "DateTimeOriginal alone, 1 from CreateDate, 1 from the file";
    EXPECT_NE(std::find(result.lines.begin(), result.lines.end(), sources), result.lines.end())
        << result.standard_error;
  }
  const lines expected = {
      "pairsift: Matching Raw-Left/IMGP0001.JPG (Sat 18-05-2024 10:00:00.50) to "
      "Raw-Right/IMGP0001.JPG (Sat 18-05-2024 10:00:00.50), Differ by 0.00 seconds",
      "pairsift: Matching Raw-Left/IMGP0002.JPG (Sat 18-05-2024 10:01:00.00) to "
      "Raw-Right/IMGP0002.JPG (Sat 18-05-2024 10:01:00.00), Differ by 0.00 seconds",
      "pairsift: Matching Raw-Left/IMGP0003.JPG (Sat 18-05-2024 10:02:00.00) to "
      "Raw-Right/IMGP0003.JPG (Sat 18-05-2024 10:02:00.00), Differ by 0.00 seconds",
      "pairsift: Matching Raw-Left/IMGP0004.JPG (Sat 18-05-2024 10:05:00.00) to "
      "Raw-Right/IMGP0004.JPG (Sat 18-05-2024 10:05:00.00), Differ by 0.00 seconds",
  };
  // The failed query changes the exit status but not the pairing: the empty file is still matched,
  // by its file time.
  EXPECT_EQ(walk_lines(result), expected);
}

// exiftool writes what it is given: these left images carry dates that no calendar has, and
// each then takes its CreateDate, the time of its partner. In the zone of the run the last
// pair lies in the hour summer time skips, a time still.
TEST(CaptureTime, ImpossibleDatesFallToTheNextSource) {
  ASSERT_EQ(access(real_exiftool, X_OK), 0) << "exiftool is needed";
  shoot s;
  write_images(s,
               {
                   {left_name(1), "2023:02:30 10:00:00", "", "2023:02:27 10:00:00"},
                   {left_name(2), "2023:04:31 10:00:00", "", "2023:04:27 10:01:00"},
                   {left_name(3), "2023:11:31 10:00:00", "", "2023:11:27 10:02:00"},
                   {left_name(4), "2023:11:28 24:00:00", "", "2023:11:28 10:03:00"},
                   {left_name(5), "2024:03:31 02:30:00", "", ""},
                   {right_name(1), "2023:02:27 10:00:00", "", ""},
                   {right_name(2), "2023:04:27 10:01:00", "", ""},
                   {right_name(3), "2023:11:27 10:02:00", "", ""},
                   {right_name(4), "2023:11:28 10:03:00", "", ""},
                   {right_name(5), "2024:03:31 02:30:00", "", ""},
               },
               copied);
  run_options berlin;
  // The zone is set for this run alone; the test process keeps its own.
  berlin.environment = {"TZ=Europe/Berlin"};
  // -r goes ahead although the sides use different tags, since both are capture times. Each pair
  // already shares a number and matches, so nothing should be deleted or renamed.
  const run_result result = run_on_jpegs(s, {"-e", "-v", "-r", "-t", "0", "1-5", "1=1"}, berlin);
  EXPECT_EQ(result.status, 0) << result.standard_error;
  // Images 1 to 4 have an impossible original date and count under CreateDate. Image 5 has no
  // CreateDate, so its skipped hour must be accepted as the original time or it would count under
  // the file.
  const std::string left_sources = "pairsift: Left times: 0 from DateTimeOriginal with "
                                   "SubSecTimeOriginal, 1 from DateTimeOriginal alone, 4 from "
                                   "CreateDate, 0 from the file";
  EXPECT_EQ(lines_starting(result.standard_error, left_sources), 1u) << result.standard_error;
  const lines walk = walk_lines(result);
  EXPECT_EQ(walk.size(), 5u) << result.standard_error;
  for (const std::string& line : walk) {
    EXPECT_EQ(line.rfind("pairsift: Matching ", 0), 0u) << line;
    EXPECT_NE(line.find("Differ by 0.00 seconds"), std::string::npos) << line;
  }
  // All five images on each side must survive; an unmatched one would have been deleted.
  EXPECT_EQ(s.listing("Raw-Left").size(), 5u);
  EXPECT_EQ(s.listing("Raw-Right").size(), 5u);
}

TEST(CaptureTime, FileTimesResetByACopyDoNotMatter) {
  ASSERT_EQ(access(real_exiftool, X_OK), 0) << "exiftool is needed";
  shoot s;
  // Slow shooting, the right camera missed shot 2; the copy gave every file the same time.
  write_images(s,
               {
                   {left_name(1), "2024:05:18 10:00:00", "", ""},
                   {left_name(2), "2024:05:18 10:00:40", "", ""},
                   {left_name(3), "2024:05:18 10:01:30", "", ""},
                   {right_name(1), "2024:05:18 10:00:03", "", ""},
                   {right_name(2), "2024:05:18 10:01:33", "", ""},
               },
               copied);
  // No pair is given here, yet the first images still set the offset: 10:00:00 - 10:00:03 = -3 s.
  const run_result result = run_on_jpegs(s, {"-e", "-r", "-f", "1-3"});
  EXPECT_EQ(result.status, 0) << result.standard_error;
  // Left 2 is 37 s later than right 1, which is 40 s off the expected -3. Against right 2 it is 53
  // s earlier, 50 s off, so right 1 is the closest. Left 3 minus right 2 is exactly -3 and
  // matches. Deleting left 2 first frees the number that left 3 then takes.
  const lines expected = {
      "pairsift: Skipping Raw-Left/IMGP0002.JPG (Sat 18-05-2024 10:00:40.00), Closest Match is "
      "Raw-Right/IMGP0001.JPG (Sat 18-05-2024 10:00:03.00), Differ by 40.00 seconds (adjusted)",
      "pairsift: Delete Raw-Left/IMGP0002.JPG",
      "pairsift: Matching Raw-Left/IMGP0003.JPG (Sat 18-05-2024 10:01:30.00) to "
      "Raw-Right/IMGP0002.JPG (Sat 18-05-2024 10:01:33.00), Differ by 0.00 seconds",
      "pairsift: Rename Raw-Left/IMGP0003.JPG to Raw-Left/IMGP0002.JPG",
  };
  EXPECT_EQ(walk_lines(result), expected);
  // The exif inside the files is never changed, and neither are the file times.
  EXPECT_EQ(s.modification_time(left_name(2)), copied);
}

TEST(CaptureTime, ThresholdTakesHundredthsOnlyUnderE) {
  shoot s;
  s.silent_exiftool();
  // Both files get the same time, so the expected delta is 0.00 and the accepted window reaches
  // equally far to either side.
  s.left(1, utc("2024-05-18 10:00:00"));
  s.right(1, utc("2024-05-18 10:00:00"));
  // Under -e the threshold may have one or two decimals, a leading space and a plus sign: " +2.5"
  // is taken as 2.50. A third decimal, a minus sign or trailing text is refused, and the message
  // repeats the argument as given.
  const struct {
    std::vector<std::string> arguments;
    int status;
    std::string last_line;
  } cases[] = {
      {{"-t", "0.3", "1-1"},
       1,
       "pairsift: Time threshold must be a whole number of seconds, 0 or more: 0.3"},
      {{"-e", "-t", "0.333", "1-1"},
       1,
       "pairsift: Time threshold must be a number of seconds, 0 or more, at most two decimals: "
       "0.333"},
      {{"-e", "-t", "-0.3", "1-1"},
       1,
       "pairsift: Time threshold must be a number of seconds, 0 or more, at most two decimals: "
       "-0.3"},
      {{"-e", "-t", "0.3x", "1-1"},
       1,
       "pairsift: Time threshold must be a number of seconds, 0 or more, at most two decimals: "
       "0.3x"},
      {{"-e", "-v", "-t", "0.3", "1-1"},
       0,
       "pairsift: Expected Delta: 0.00, Time Threshhold: 0.30 (left file older than right file "
       "by 0.30 seconds TO left file newer than right file by 0.30 seconds)"},
      {{"-e", "-v", "-t", " +2.5", "1-1"},
       0,
       "pairsift: Expected Delta: 0.00, Time Threshhold: 2.50 (left file older than right file "
       "by 2.50 seconds TO left file newer than right file by 2.50 seconds)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.last_line);
    const run_result result = s.run(c.arguments);
    EXPECT_EQ(result.status, c.status) << result.standard_error;
    if (c.status != 0) {
      // A refused threshold must yield its message and nothing else, so the whole output is
      // compared. An accepted one only has to show its line somewhere among the others.
      EXPECT_EQ(result.lines, lines{c.last_line});
    } else {
      EXPECT_NE(std::find(result.lines.begin(), result.lines.end(), c.last_line),
                result.lines.end())
          << result.standard_error;
    }
  }
}

TEST(CaptureTime, WithoutExiftoolTheRunStopsBeforeMatching) {
  shoot s;
  s.left(1, utc("2024-05-18 10:00:00"));
  s.right(1, utc("2024-05-18 10:00:00"));
  run_options options;
  options.keep_path = false;
  // The search path becomes s.bin(), where this test has put no exiftool.
  options.path_override = s.bin().string();
  const run_result result = s.run({"-e", "-r", "1-1"}, options);
  EXPECT_EQ(result.status, 1);
  // The left side is asked first, and its failure ends the run: this is the sole line, with no
  // word on the right side.
  EXPECT_EQ(result.lines, lines{"pairsift: popen (exif left) failed <No such file or directory>"});
  // Even with -r the image is still in place after the failure.
  EXPECT_TRUE(s.exists(image_name("Raw-Left", 1)));
}

// Right JPEGs without exif beside left ones with it, all copied: a rename would compare copy
// times with capture times, so it changes nothing; a report goes on.
TEST(CaptureTime, CaptureTimesBesideFileTimesStopARename) {
  ASSERT_EQ(access(real_exiftool, X_OK), 0) << "exiftool is needed";
  shoot s;
  // The right images have neither date, so write_images never passes them to exiftool and they
  // carry no capture time.
  write_images(s,
               {
                   {left_name(1), "2024:05:18 10:00:00", "", ""},
                   {left_name(2), "2024:05:18 10:00:40", "", ""},
                   {left_name(3), "2024:05:18 10:01:30", "", ""},
                   {right_name(1), "", "", ""},
                   {right_name(2), "", "", ""},
                   {right_name(3), "", "", ""},
               },
               copied);
  // The report runs first and leaves the files alone, so the rename below starts from the same
  // images.
  const run_result report = run_on_jpegs(s, {"-e", "1-3", "1=1"});
  EXPECT_EQ(report.status, 0) << report.standard_error;
  const run_result renaming = run_on_jpegs(s, {"-e", "-r", "1-3", "1=1"});
  EXPECT_EQ(renaming.status, 1);
  const lines expected_tail = {
      "pairsift: Left times: 0 from DateTimeOriginal with SubSecTimeOriginal, 3 from "
      "DateTimeOriginal alone, 0 from CreateDate, 0 from the file",
      "pairsift: Right times: 0 from DateTimeOriginal with SubSecTimeOriginal, 0 from "
      "DateTimeOriginal alone, 0 from CreateDate, 3 from the file",
      "pairsift: Nothing changed: 3 image(s) have no capture time; their file times cannot be "
      "compared with capture times; run without -e"};
  // Guards the end() - 3 below, which needs at least three lines.
  ASSERT_GE(renaming.lines.size(), expected_tail.size()) << renaming.standard_error;
  // Only the last three lines are fixed; others may come before them. The refusal must be the
  // final one.
  EXPECT_EQ(lines(renaming.lines.end() - 3, renaming.lines.end()), expected_tail);
  // No Matching, Skipping, Delete or Rename line may appear: the run stops before it handles the
  // first image.
  EXPECT_EQ(walk_lines(renaming), lines{});
  const lines names = {"IMGP0001.JPG", "IMGP0002.JPG", "IMGP0003.JPG"};
  EXPECT_EQ(s.listing("Raw-Left"), names);
  EXPECT_EQ(s.listing("Raw-Right"), names);
  EXPECT_EQ(s.modification_time(left_name(2)), copied);
}
