// One exiftool kept open for the whole exif phase: when it is used, when it is not, and that the
// report never depends on which way the settings were read.
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace pairsift_test;

namespace {

namespace fs = std::filesystem;

const char* const direct_path = "/usr/bin:/bin"; // the real exiftool is the first one found

run_options on_path(const std::string& path) {
  run_options options;
  options.path_override = path;
  return options;
}

// ---- The real exiftool on real images.

// Left images in `left_folder`: an equal pair, a pair whose settings differ, a pair whose left
// file is empty, two whose left file is no image, and three lone images.
void real_shoot(shoot& s, const std::string& left_folder) {
  std::string iso100;
  std::string iso400;
  write_exif_masters(s, iso100, iso400);
  const std::int64_t start = utc("2018-07-14 10:00:00");
  const auto pair = [&](std::int32_t n, const std::string& left, const std::string& right,
                        std::int64_t right_later) {
    s.image(image_name(left_folder, n), start + 60 * n, left);
    s.image(image_name("Raw-Right", n), start + 60 * n + right_later, right);
  };
  pair(1, iso100, iso100, 1);
  pair(2, iso100, iso400, 2);
  pair(3, "", iso100, 0);
  pair(4, std::string("not an image at all\0\1\2\3", 23), iso100, 0);
  pair(5, "\xff\xd8\xff\xe0garbage", iso400, 0);
  pair(6, iso100, iso100, 40);
  s.image(image_name(left_folder, 7), start + 420, iso100);
}

// ---- A stand-in for exiftool: prints the first line of the image file as its exif line and
// logs how it was asked, "per-image <argument count> <path>" or "persistent <path>". The two
// words exiftool is known by appear only where the comment puts them. Run per image it goes on
// writing after its line, into the pipe pairsift has closed by then, as a real tool may.

const char* const well_behaved = "        head -n 1 \"$argument\"\n"
                                 "        printf '{ready%s}\\n' \"${line#-execute}\"\n";

std::string fake_exiftool(const fs::path& log, const std::string& comment,
                          const std::string& on_execute = well_behaved) {
  return "#!/bin/sh\n"
         "# " +
         comment +
         "\n"
         "log='" +
         log.string() +
         "'\n"
         "if [ \"$1\" = -stay\"\"_open ]; then\n"
         "  while IFS= read -r line; do\n"
         "    case $line in\n"
         "      -execute*)\n"
         "        printf 'persistent %s\\n' \"$argument\" >>\"$log\"\n" +
         on_execute +
         "        ;;\n"
         "      False) printf 'farewell\\n' >>\"$log\"; exit 0 ;;\n"
         "      *) argument=$line ;;\n"
         "    esac\n"
         "  done\n"
         "  exit 0\n"
         "fi\n"
         "for argument; do :; done\n"
         "printf 'per-image %s %s\\n' $# \"$argument\" >>\"$log\"\n"
         "head -n 1 \"$argument\"\n"
         "head -c 100000 /dev/zero | tr '\\0' '\\n'\n";
}

const char* const both_words = "a stand-in for Image::ExifTool that knows -stay_open";
const char* const neither_word = "a stand-in";

// Two pairs whose files hold their exif lines; the second pair differs in its first field.
void fake_shoot(shoot& s, const std::string& left_folder = "Raw-Left") {
  const std::int64_t start = utc("2018-07-14 10:00:00");
  s.image(image_name(left_folder, 1), start, "100\t1/250\n");
  s.image(image_name("Raw-Right", 1), start + 1, "100\t1/250\n");
  s.image(image_name(left_folder, 2), start + 60, "100\t1/250\n");
  s.image(image_name("Raw-Right", 2), start + 62, "400\t1/250\n");
}

std::string queries(const char* left_way, const std::string& left_folder, const char* right_way) {
  std::string log;
  for (int n = 1; n <= 2; ++n) {
    log += std::string(left_way) + " " + image_name(left_folder, n) + "\n";
    log += std::string(right_way) + " " + image_name("Raw-Right", n) + "\n";
  }
  return log;
}

const std::string all_persistent = queries("persistent", "Raw-Left", "persistent") + "farewell\n";
const std::string all_per_image = queries("per-image 15", "Raw-Left", "per-image 15");

// Where a test puts its exiftool; each returns the PATH for the run.
std::string first_in_bin(shoot& s, const std::string& script) {
  s.tool("exiftool", script);
  return s.bin().string() + ":" + direct_path;
}

std::string in_second_folder(shoot& s, const std::string& script) {
  fs::create_directories(s.root() / "second");
  std::ofstream(s.root() / "second/exiftool") << script;
  fs::permissions(s.root() / "second/exiftool", fs::perms::owner_all);
  return s.bin().string() + ":" + (s.root() / "second").string() + ":" + direct_path;
}

std::string behind_unrunnable(shoot& s, const std::string& script) {
  s.tool("exiftool", "#!/bin/sh\necho never run\n");
  fs::permissions(s.bin() / "exiftool", fs::perms::owner_read | fs::perms::owner_write);
  return in_second_folder(s, script);
}

std::string behind_folder(shoot& s, const std::string& script) {
  fs::create_directories(s.bin() / "exiftool");
  return in_second_folder(s, script);
}

std::string behind_symlink(shoot& s, const std::string& script) {
  const std::string path = in_second_folder(s, script);
  fs::create_symlink(s.root() / "second/exiftool", s.bin() / "exiftool");
  return path;
}

std::string in_current_folder(shoot& s, const std::string& script) {
  std::ofstream(s.root() / "exiftool") << script;
  fs::permissions(s.root() / "exiftool", fs::perms::owner_all);
  return std::string(":") + direct_path;
}

} // namespace

// The whole standard error through one exiftool is that through one exiftool per image,
// exiftool's own complaints about the empty and the broken files included, in the same place,
// and so are the failure lines and the exit status of the queries exiftool itself failed.
TEST(ExifPersistent, RealReportIsTheSameOnBothPaths) {
  const struct {
    const char* left_folder;
    std::size_t left_alone; // left queries that one argument line cannot carry
  } cases[] = {{"Raw-Left", 0}, {"Raw\nLeft", 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.left_folder);
    shoot s;
    real_shoot(s, c.left_folder);
    const fs::path log = s.root() / "exiftool.log";
    logged_exiftool(s.root() / "logged", log);
    s.tool("exiftool",
           "#!/bin/sh\nexec '" + (s.root() / "logged/exiftool").string() + "' \"$@\"\n");
    const std::vector<std::string> arguments = {"-v", "-lf", c.left_folder, "1-7"};

    const run_result per_image = s.run(arguments);
    const std::string per_image_log = read_file(log);
    fs::remove(log);
    const run_result logged =
        s.run(arguments, on_path((s.root() / "logged").string() + ":" + direct_path));
    const std::string persistent_log = read_file(log);
    const run_result persistent = s.run(arguments, on_path(direct_path));

    EXPECT_EQ(per_image.status, 1);
    EXPECT_EQ(lines_starting(per_image.standard_error, "pairsift: exiftool ("), 2u);
    EXPECT_EQ(persistent.status, per_image.status);
    EXPECT_EQ(persistent.standard_error, per_image.standard_error);
    EXPECT_EQ(logged.status, per_image.status);
    EXPECT_EQ(logged.standard_error, per_image.standard_error);
    EXPECT_EQ(lines_starting(per_image_log, "-T -ImageWidth "), 10u);
    EXPECT_EQ(lines_starting(per_image_log, "-stay_open"), 0u);
    EXPECT_EQ(lines_starting(persistent_log, "-T -ImageWidth "), c.left_alone);
    EXPECT_EQ(lines_starting(persistent_log, "-stay_open True -@ -"), 1u);
  }
}

TEST(ExifPersistent, ExiftoolComplaintsStayBesideTheirPair) {
  shoot s;
  real_shoot(s, "Raw-Left");
  const run_result result = s.run({"-v", "1-7"}, on_path(direct_path));
  // An error ends exiftool with status 1, a failed query; a warning does not.
  const struct {
    const char* complaint;
    const char* failure; // nullptr: none
    const char* match_line_start;
  } cases[] = {
      {"Error: File is empty - Raw-Left/IMGP0003.PEF",
       "pairsift: exiftool (Raw-Left/IMGP0003.PEF) failed <exit status 1>",
       "pairsift: Raw-Left/IMGP0003.PEF ("},
      {"Error: File format error - Raw-Left/IMGP0004.PEF",
       "pairsift: exiftool (Raw-Left/IMGP0004.PEF) failed <exit status 1>",
       "pairsift: Raw-Left/IMGP0004.PEF ("},
      {"Warning: JPEG format error - Raw-Left/IMGP0005.PEF", nullptr,
       "pairsift: Raw-Left/IMGP0005.PEF ("},
  };
  EXPECT_EQ(result.status, 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.complaint);
    auto line = std::find(result.lines.begin(), result.lines.end(), c.complaint);
    ASSERT_NE(line, result.lines.end()) << result.standard_error;
    ++line;
    if (c.failure != nullptr) {
      ASSERT_NE(line, result.lines.end());
      EXPECT_EQ(*line, c.failure);
      ++line;
    }
    ASSERT_NE(line, result.lines.end());
    EXPECT_EQ(line->rfind(c.match_line_start, 0), 0u) << *line;
  }
  const auto differing = std::find(result.lines.begin(), result.lines.end(),
                                   "pairsift: Sat 14-07-2018 10:02:02 Raw-Right/IMGP0002.PEF, "
                                   "ISO: 400, ExposureTime: 1/60");
  EXPECT_NE(differing, result.lines.end()) << result.standard_error;
}

// Only exiftool itself, found as the system finds programs on PATH, is kept open; every other
// program in its place gets one call per image with its fifteen arguments.
TEST(ExifPersistent, OnlyExiftoolItselfIsKeptOpen) {
  // The words end at byte 65536 of the file, or one byte later.
  const auto padded = [](const fs::path& log, std::size_t beyond) {
    const std::string tail = " Image::ExifTool stay_open";
    const std::string head = "#!/bin/sh\n#";
    const std::string filler(65536 - head.size() - tail.size() + beyond, 'x');
    return head + filler + tail + "\n" + fake_exiftool(log, neither_word).substr(10);
  };

  const struct {
    const char* name;
    int script; // 0 both words, 1 neither, 2 only stay_open, 3 only Image::ExifTool,
                // 4 words within 64 KiB, 5 words beyond it
    std::string (*place)(shoot&, const std::string&);
    bool kept_open;
  } cases[] = {
      {"both words", 0, first_in_bin, true},
      {"a plain stand-in", 1, first_in_bin, false},
      {"only stay_open", 2, first_in_bin, false},
      {"only Image::ExifTool", 3, first_in_bin, false},
      {"words end at 64 KiB", 4, first_in_bin, true},
      {"words run past 64 KiB", 5, first_in_bin, false},
      {"an unrunnable file comes first", 0, behind_unrunnable, true},
      {"a folder comes first", 0, behind_folder, true},
      {"a symlink comes first", 0, behind_symlink, true},
      {"an empty PATH entry is the current folder", 0, in_current_folder, true},
      {"a stand-in in the current folder", 1, in_current_folder, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    shoot s;
    fake_shoot(s);
    const fs::path log = s.root() / "exiftool.log";
    const std::string scripts[] = {fake_exiftool(log, both_words),
                                   fake_exiftool(log, neither_word),
                                   fake_exiftool(log, "knows stay_open"),
                                   fake_exiftool(log, "Image::ExifTool"),
                                   padded(log, 0),
                                   padded(log, 1)};
    const std::string path = c.place(s, scripts[c.script]);
    const run_result result = s.run({"-v", "1-2"}, on_path(path));
    EXPECT_EQ(result.status, 0) << result.standard_error;
    EXPECT_EQ(read_file(log), c.kept_open ? all_persistent : all_per_image);
    EXPECT_EQ(result.lines.back(),
              "pairsift: Sat 14-07-2018 10:01:02 Raw-Right/IMGP0002.PEF, ImageWidth: 400");
  }
}

// exiftool strips white space at the start of an argument line, takes "#" lines as comments
// and ends an argument at a line feed: such a path gets a process of its own.
TEST(ExifPersistent, PathsOneArgumentLineCannotCarryGoPerImage) {
  const struct {
    const char* left_folder;
    const char* left_way;
    const char* left_argument_folder; // as the tool receives it
  } cases[] = {
      {"Le\nft", "per-image 15", "Le\nft"},   {"Le\rft", "per-image 15", "Le\rft"},
      {"#Left", "per-image 15", "#Left"},     {" Left", "per-image 15", " Left"},
      {"\tLeft", "per-image 15", "\tLeft"},   {"-Left", "persistent", "./-Left"},
      {"Left #1 ", "persistent", "Left #1 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.left_folder);
    shoot s;
    fake_shoot(s, c.left_folder);
    const fs::path log = s.root() / "exiftool.log";
    s.tool("exiftool", fake_exiftool(log, both_words));
    const std::vector<std::string> arguments = {"-v", "-lf", c.left_folder, "1-2"};
    const run_result mixed = s.run(arguments);
    EXPECT_EQ(read_file(log),
              queries(c.left_way, c.left_argument_folder, "persistent") + "farewell\n");
    s.tool("exiftool", fake_exiftool(log, neither_word));
    const run_result per_image = s.run(arguments);
    EXPECT_EQ(mixed.standard_error, per_image.standard_error);
    EXPECT_EQ(mixed.status, per_image.status);
  }
}

// A kept-open tool that goes wrong hands this query and every later one to one process per
// image, silently: the report is the per-image report.
TEST(ExifPersistent, FailingToolFallsBackToOneProcessPerImage) {
  const struct {
    const char* name;
    std::string on_execute;
    std::string log;
  } cases[] = {
      {"exits after its first answer", std::string(well_behaved) + "        exit 0\n",
       "persistent Raw-Left/IMGP0001.PEF\n" + all_per_image.substr(all_per_image.find('\n') + 1)},
      // Its input is closed before it answers, so the next query's write meets a closed pipe.
      {"stops reading before its first answer", "        exec 0<&-\n" + std::string(well_behaved),
       "persistent Raw-Left/IMGP0001.PEF\n" + all_per_image.substr(all_per_image.find('\n') + 1)},
      {"exits without an answer", "        exit 0\n",
       "persistent Raw-Left/IMGP0001.PEF\n" + all_per_image},
      {"answers out of step", "        head -n 1 \"$argument\"\n        printf '{ready7}\\n'\n",
       "persistent Raw-Left/IMGP0001.PEF\n" + all_per_image},
      {"closes its output first", "        exec >&-\n",
       "persistent Raw-Left/IMGP0001.PEF\n" + all_per_image},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    shoot s;
    fake_shoot(s);
    const fs::path log = s.root() / "exiftool.log";
    s.tool("exiftool", fake_exiftool(log, both_words, c.on_execute));
    const run_result failing = s.run({"-v", "1-2"});
    EXPECT_EQ(read_file(log), c.log);
    fs::remove(log);
    s.tool("exiftool", fake_exiftool(log, neither_word));
    const run_result per_image = s.run({"-v", "1-2"});
    EXPECT_EQ(failing.standard_error, per_image.standard_error);
    EXPECT_EQ(failing.status, per_image.status);
    EXPECT_EQ(failing.status, 0);
  }
}
