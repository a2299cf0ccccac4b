// Several kept-open exiftools at once: the report is byte for byte that of one tool, exiftool's
// own complaints included, and a stand-in run per image still runs one process at a time.
#include "test_support.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace pairsift_test;

namespace {

namespace fs = std::filesystem;

const char* const direct_path = "/usr/bin:/bin"; // the real exiftool is the first one found

// The cores this process may run on.
std::size_t cores() {
  long usable = sysconf(_SC_NPROCESSORS_ONLN);
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    usable = std::min<long>(usable, CPU_COUNT(&allowed));
  }
  return usable < 1 ? 1 : static_cast<std::size_t>(usable);
}

run_options with_jobs(const std::string& jobs, const std::string& path) {
  run_options options;
  options.path_override = path;
  if (!jobs.empty()) {
    options.environment = {"PAIRSIFT_JOBS=" + jobs};
  }
  return options;
}

// `pairs` pairs of real JPEGs 30 seconds apart; every tenth right image differs in its settings,
// and a few files draw exiftool's errors and warnings: an empty one, one that is no image, and
// a broken JPEG, at places that fall to different tools.
void real_shoot(shoot& s, std::int32_t pairs) {
  std::string iso100;
  std::string iso400;
  write_exif_masters(s, iso100, iso400);
  const std::int64_t start = utc("2018-07-14 10:00:00");
  for (std::int32_t n = 1; n <= pairs; ++n) {
    std::string left = iso100;
    std::string right = n % 10 == 0 ? iso400 : iso100;
    if (n == 5 || n == 66) {
      left = "";
    }
    if (n == 31) {
      right = std::string("not an image at all\0\1\2\3", 23);
    }
    if (n == 47 || n == 48) {
      right = "\xff\xd8\xff\xe0garbage";
    }
    s.image(image_name("Raw-Left", n), start + 30 * n, left);
    s.image(image_name("Raw-Right", n), start + 30 * n + 2, right);
  }
}

} // namespace

TEST(ExifPool, ReportIsTheSameAsThroughOneTool) {
  shoot s;
  real_shoot(s, 100);
  const fs::path log = s.root() / "exiftool.log";
  logged_exiftool(s.root() / "logged", log);
  const std::string path = (s.root() / "logged").string() + ":" + direct_path;
  const struct {
    const char* jobs;
    std::size_t tools; // kept-open tools started
  } cases[] = {{"1", 1}, {"2", 2}, {"3", 3}, {"16", 4}, {"", std::min<std::size_t>(4, cores())}};
  // The exif phase alone, and with the capture times of -e read first through the same tools.
  const std::vector<std::string> runs[] = {{"-v", "1-100"}, {"-e", "-v", "1-100"}};
  for (const auto& arguments : runs) {
    SCOPED_TRACE(arguments[0]);
    run_result serial;
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string("PAIRSIFT_JOBS=") + c.jobs);
      fs::remove(log);
      const run_result result = s.run(arguments, with_jobs(c.jobs, path));
      EXPECT_EQ(lines_starting(read_file(log), "-stay_open True -@ -"), c.tools);
      EXPECT_EQ(lines_starting(read_file(log), "-T "), 0u);
      if (std::string(c.jobs) == "1") {
        serial = result;
        EXPECT_EQ(result.status, 1);
        EXPECT_GE(lines_starting(result.standard_error, "Error: File is empty"), 2u);
        EXPECT_GE(lines_starting(result.standard_error, "Error: File format error"), 1u);
        EXPECT_GE(lines_starting(result.standard_error, "Warning: JPEG format error"), 2u);
        // Under -e each failed image is said when its capture time is read, and again when
        // the comparison asks it for its settings.
        EXPECT_EQ(lines_starting(result.standard_error, "pairsift: exiftool ("),
                  arguments[0] == "-e" ? 6u : 3u);
        continue;
      }
      EXPECT_EQ(result.status, serial.status);
      EXPECT_EQ(result.standard_error, serial.standard_error);
    }
  }
}

// A tool of the pool that stops answering is killed and its share goes one process per image,
// the others go on: the report is that of one kept-open tool meeting the same fault.
TEST(ExifPool, ToolThatHangsIsReplacedOnItsOwn) {
  shoot s;
  real_shoot(s, 64);
  s.tool("exiftool", "#!/bin/sh\n"
                     "# Image::ExifTool kept open, its input held back at one image: stay_open\n"
                     "PATH=/usr/bin:/bin\n"
                     "[ \"$1\" = -stay_open ] || exec /usr/bin/exiftool \"$@\"\n"
                     "while IFS= read -r line; do\n"
                     "  case $line in *Left/IMGP0062*) sleep 300 ;; esac\n"
                     "  printf '%s\\n' \"$line\"\n"
                     "done | /usr/bin/exiftool \"$@\"\n");
  const std::string path = s.bin().string() + ":" + direct_path;
  run_options serial_options = with_jobs("1", path);
  run_options pool_options = with_jobs("2", path);
  serial_options.environment.push_back("PAIRSIFT_EXIFTOOL_TIMEOUT=1");
  pool_options.environment.push_back("PAIRSIFT_EXIFTOOL_TIMEOUT=1");
  const run_result serial = s.run({"1-64"}, serial_options);
  const run_result pool = s.run({"1-64"}, pool_options);
  const std::string failure =
      "pairsift: exiftool (Raw-Left/IMGP0062.PEF) failed <no answer in 1 seconds>\n";
  EXPECT_NE(serial.standard_error.find(failure), std::string::npos) << serial.standard_error;
  EXPECT_EQ(serial.status, 1);
  EXPECT_EQ(pool.status, serial.status);
  EXPECT_EQ(pool.standard_error, serial.standard_error);
}

// A tool stuck on its first image holds only the few images it was given: the other tool takes
// every later one as it comes free, and only the stuck tool's share goes one process per image.
TEST(ExifPool, StuckToolHoldsOnlyItsOwnFewImages) {
  shoot s;
  real_shoot(s, 100);
  const fs::path log = s.root() / "per-image.log";
  const auto install = [&](const char* hang_on) {
    s.tool("exiftool", std::string("#!/bin/sh\n"
                                   "# Image::ExifTool kept open, its input held back: stay_open\n"
                                   "PATH=/usr/bin:/bin\n"
                                   "if [ \"$1\" != -stay_open ]; then\n"
                                   "  echo per-image >>'") +
                           log.string() +
                           "'\n"
                           "  exec /usr/bin/exiftool \"$@\"\n"
                           "fi\n"
                           "while IFS= read -r line; do\n"
                           "  case $line in *" +
                           hang_on +
                           "*) sleep 300 ;; esac\n"
                           "  printf '%s\\n' \"$line\"\n"
                           "done | /usr/bin/exiftool \"$@\"\n");
  };
  const std::string path = s.bin().string() + ":" + direct_path;
  run_options options = with_jobs("2", path);
  options.environment.push_back("PAIRSIFT_EXIFTOOL_TIMEOUT=1");
  install("nosuchimage");
  const run_result clean = s.run({"1-100"}, options);
  install("Left/IMGP0001");
  fs::remove(log);
  const run_result stuck = s.run({"1-100"}, options);
  EXPECT_EQ(stuck.status, 1);
  EXPECT_EQ(stuck.standard_error,
            "pairsift: exiftool (Raw-Left/IMGP0001.PEF) failed <no answer in 1 seconds>\n"
            "pairsift: Sat 14-07-2018 10:00:30  Raw-Left/IMGP0001.PEF, ImageWidth: \n"
            "pairsift: Sat 14-07-2018 10:00:32 Raw-Right/IMGP0001.PEF, ImageWidth: -\n" +
                clean.standard_error);
  // Dealt in turn, the stuck tool would have had every other image, a hundred of them.
  const std::string per_image = fs::exists(log) ? read_file(log) : std::string();
  EXPECT_LE(lines_starting(per_image, "per-image"), 16u);
}

// Only exiftool itself is kept open; a stand-in goes on being started once per image, one
// process after the other, whatever the jobs allowed.
TEST(ExifPool, StandInsRunOneAtATime) {
  shoot s;
  const std::int64_t start = utc("2018-07-14 10:00:00");
  for (std::int32_t n = 1; n <= 80; ++n) {
    s.image(image_name("Raw-Left", n), start + 30 * n, "100\t1/250\n");
    s.image(image_name("Raw-Right", n), start + 30 * n + 1, n % 7 == 0 ? "400\t1/250\n" : "100\n");
  }
  s.tool("exiftool", "#!/bin/sh\n"
                     "PATH=/usr/bin:/bin\n"
                     "mkdir '" +
                         (s.root() / "busy").string() +
                         "' || echo overlap >&2\n"
                         "for argument; do :; done\n"
                         "echo \"note on $argument\" >&2\n"
                         "head -n 1 \"$argument\"\n"
                         "rmdir '" +
                         (s.root() / "busy").string() + "'\n");
  const std::string path = s.bin().string() + ":" + direct_path;
  const run_result serial = s.run({"1-80"}, with_jobs("1", path));
  const run_result allowed = s.run({"1-80"}, with_jobs("16", path));
  EXPECT_EQ(serial.status, 0);
  EXPECT_EQ(lines_starting(serial.standard_error, "note on "), 160u);
  EXPECT_EQ(lines_starting(allowed.standard_error, "overlap"), 0u);
  EXPECT_EQ(allowed.standard_error, serial.standard_error);
}

TEST(ExifPool, JobsSettingMustBeAWholeNumberOneOrMore) {
  const char* const refused[] = {"", "0", "-2", "+4", " 4", "4 ", "2.5", "many", "0x10"};
  for (const char* value : refused) {
    SCOPED_TRACE(std::string("\"") + value + "\"");
    shoot s;
    s.left(1, utc("2018-07-14 10:00:00"));
    s.right(1, utc("2018-07-14 10:00:01"));
    s.tool("exiftool", "#!/bin/sh\ntouch '" + (s.root() / "asked").string() + "'\n");
    run_options options;
    options.environment = {std::string("PAIRSIFT_JOBS=") + value};
    const run_result result = s.run({"-v", "1-1"}, options);
    EXPECT_EQ(result.status, 1);
    ASSERT_FALSE(result.lines.empty());
    EXPECT_EQ(result.lines.back(),
              std::string("pairsift: PAIRSIFT_JOBS must be a whole number, 1 or more: ") + value);
    EXPECT_FALSE(fs::exists(s.root() / "asked"));
  }
}
