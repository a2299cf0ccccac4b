// Image names, the pair-time sentence and the path-length check.
#include "image_catalogue.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

using namespace pairsift_test;

namespace {

// The sentence shows local time, so the process itself must run in UTC.
class catalogue_in_utc : public testing::Test {
protected:
  // Runs once before the first test of each suite, not before each test, so a test that changes TZ
  // has to put UTC back itself. The libc functions work from the zone tzset loads, hence the call
  // after setenv.
  static void SetUpTestSuite() {
    setenv("TZ", "UTC", 1);
    tzset();
  }
};

using CatalogueNames = catalogue_in_utc;
using CatalogueSentence = catalogue_in_utc;

// Compiles the pattern into a fresh run_state, so no case sees another's format. The buffer starts
// uninitialised: bare_name must terminate it even when the pattern yields no name, which the cases
// expecting "" depend on.
std::string bare(const char* pattern, std::int32_t number) {
  run_state state;
  create_sprintf_format(state.opt_format, pattern);
  char out[path_capacity];
  bare_name(state, number, out);
  return out;
}

// Same steps as bare, with the folder handed straight to image_path, so a trailing slash or a
// percent sign reaches it unaltered.
std::string path(const char* pattern, const char* folder, std::int32_t number) {
  run_state state;
  create_sprintf_format(state.opt_format, pattern);
  char out[path_capacity];
  image_path(state, folder, number, out);
  return out;
}

// Pattern and folders are left at the defaults of run_state; the expected texts therefore hold
// Raw-Left, Raw-Right and IMGP####.PEF, and change if those defaults do.
std::string sentence(std::int32_t first_number, std::int32_t second_number, std::int64_t first_time,
                     std::int64_t second_time, std::int32_t mode) {
  run_state state;
  create_sprintf_format(state.opt_format, state.opt_pattern);
  char out[name_capacity];
  format_delta_t(state, out, first_number, second_number, first_time, second_time, mode);
  return out;
}

std::string folder_of(std::size_t length) {
  return std::string(length, 'f');
}

} // namespace

// Only the first run of # takes the number, and its length is a minimum width: P##_#.JPG with 7
// gives P07_#.JPG, while # with 12345 gives all five digits. Percent signs come through as plain
// text, even %s and %n, and a pattern without # gives an empty name.
TEST_F(CatalogueNames, BareNamesFollowThePattern) {
  const struct {
    const char* pattern;
    std::int32_t number;
    const char* expected;
  } cases[] = {
      {"IMGP####.PEF", 1, "IMGP0001.PEF"},
      {"IMGP####.PEF", 12345, "IMGP12345.PEF"},
      {"#.jpg", 7, "7.jpg"},
      {"#.jpg", 123, "123.jpg"},
      {"P##_#.JPG", 7, "P07_#.JPG"},
      {"A###B###.RAW", 7, "A007B###.RAW"},
      {"100%_###.JPG", 7, "100%_007.JPG"},
      {"%s%n%d_##%%", 7, "%s%n%d_07%%"},
      {"IMG.JPG", 7, ""},
      {"", 7, ""},
      {"###", 7, "007"},
      {"#", 12345, "12345"},
      {"##", INT32_MAX, "2147483647"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " " + std::to_string(c.number));
    EXPECT_EQ(bare(c.pattern, c.number), c.expected);
  }
}

// One slash is put between folder and name whatever the folder ends in, so Raw-Left/ gives a
// double slash. A pattern that names no image gives an empty path, not the folder alone.
TEST_F(CatalogueNames, ImagePathsJoinFolderAndName) {
  const struct {
    const char* pattern;
    const char* folder;
    std::int32_t number;
    const char* expected;
  } cases[] = {
      {"IMGP####.PEF", "Raw-Left", 12, "Raw-Left/IMGP0012.PEF"},
      {"IMGP####.PEF", "Raw-Right", 13, "Raw-Right/IMGP0013.PEF"},
      {"IMGP####.PEF", "Raw-Left/", 12, "Raw-Left//IMGP0012.PEF"},
      {"100%_###.JPG", "50%", 7, "50%/100%_007.JPG"},
      {"IMG.JPG", "Raw-Left", 7, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.folder) + " " + c.pattern);
    EXPECT_EQ(path(c.pattern, c.folder, c.number), c.expected);
  }
}

// The doubled slash stays in the message yet still opens the file, since POSIX reads repeated
// slashes inside a path as one.
TEST(CatalogueNamesEndToEnd, PercentPatternAndTrailingSlashFindTheFiles) {
  shoot s;
  s.silent_exiftool();
  s.image("L/100%_001.JPG", utc("2018-07-14 10:00:05"));
  s.image("R/100%_001.JPG", utc("2018-07-14 10:00:00"));
  const run_result result =
      s.run({"-v", "-f", "-lf", "L/", "-rf", "R/", "-p", "100%_###.JPG", "1-1"});
  EXPECT_EQ(result.status, 0);
  // Fatal on failure, because the checks below index into lines.
  ASSERT_GE(result.lines.size(), 3U);
  EXPECT_EQ(result.lines[0], "pairsift: Will examine files from 100%_001.JPG to 100%_001.JPG");
  EXPECT_EQ(result.lines[1], "pairsift: Image L//100%_001.JPG (Sat 2018-07-14 10:00:05) is Newer "
                             "than Image R//100%_001.JPG (Sat 2018-07-14 10:00:00) by 5 seconds");
}

// Mode 1 puts both images in the left folder, mode 2 both in the right; 0 and the out-of-range 7
// and -1 take the first from the left and the second from the right. Older or Newer describes the
// first image, and the seconds are shown without a sign: t against t + 24 is Older by 24.
TEST_F(CatalogueSentence, ThreeSentencesAndFourModes) {
  const std::int64_t t = utc("2018-03-10 14:02:07");
  const struct {
    std::int32_t first_number, second_number;
    std::int64_t first_time, second_time;
    std::int32_t mode;
    const char* expected;
  } cases[] = {
      {12, 11, t, t + 24, 1,
       "Image Raw-Left/IMGP0012.PEF (Sat 2018-03-10 14:02:07) is Older than Image "
       "Raw-Left/IMGP0011.PEF (Sat 2018-03-10 14:02:31) by 24 seconds"},
      {30, 31, t + 38, t, 2,
       "Image Raw-Right/IMGP0030.PEF (Sat 2018-03-10 14:02:45) is Newer than Image "
       "Raw-Right/IMGP0031.PEF (Sat 2018-03-10 14:02:07) by 38 seconds"},
      {5, 5, t, t, 0,
       "Image Raw-Left/IMGP0005.PEF (Sat 2018-03-10 14:02:07) and Image Raw-Right/IMGP0005.PEF "
       "(Sat 2018-03-10 14:02:07) have Matching Creation Times"},
      {3, 4, t, t, 1,
       "Image Raw-Left/IMGP0003.PEF (Sat 2018-03-10 14:02:07) and Image Raw-Left/IMGP0004.PEF "
       "(Sat 2018-03-10 14:02:07) have Matching Creation Times"},
      {2, 1, t + 1, t, 7,
       "Image Raw-Left/IMGP0002.PEF (Sat 2018-03-10 14:02:08) is Newer than Image "
       "Raw-Right/IMGP0001.PEF (Sat 2018-03-10 14:02:07) by 1 seconds"},
      {2, 1, t + 1, t, -1,
       "Image Raw-Left/IMGP0002.PEF (Sat 2018-03-10 14:02:08) is Newer than Image "
       "Raw-Right/IMGP0001.PEF (Sat 2018-03-10 14:02:07) by 1 seconds"},
      {1, 2, 0, t, 0,
       "Image Raw-Left/IMGP0001.PEF (Thu 1970-01-01 00:00:00) is Older than Image "
       "Raw-Right/IMGP0002.PEF (Sat 2018-03-10 14:02:07) by 1520690527 seconds"},
      // Beyond 2^31 and beyond 2^32: the low 32 bits would read -1294967296 and 5.
      {1, 2, 3000000000, 0, 0,
       "Image Raw-Left/IMGP0001.PEF (Sat 2065-01-24 05:20:00) is Newer than Image "
       "Raw-Right/IMGP0002.PEF (Thu 1970-01-01 00:00:00) by 3000000000 seconds"},
      {1, 2, 0, 4294967301, 2,
       "Image Raw-Right/IMGP0001.PEF (Thu 1970-01-01 00:00:00) is Older than Image "
       "Raw-Right/IMGP0002.PEF (Sun 2106-02-07 06:28:21) by 4294967301 seconds"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(sentence(c.first_number, c.second_number, c.first_time, c.second_time, c.mode),
              c.expected);
  }
}

TEST_F(CatalogueSentence, EpochIsShownInLocalTime) {
  // A zone five hours west of Greenwich, written out so that no zone database is needed.
  setenv("TZ", "XYZ5", 1);
  // POSIX does not require localtime_r to look at TZ again, so the new zone is loaded explicitly.
  tzset();
  // A POSIX zone string counts hours west as positive, so XYZ5 shows the epoch as 19:00 on the day
  // before.
  const std::string west = sentence(1, 1, 0, 0, 0);
  // UTC is restored before the check, as later tests in this process share the environment.
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(west, "Image Raw-Left/IMGP0001.PEF (Wed 1969-12-31 19:00:00) and Image "
                  "Raw-Right/IMGP0001.PEF (Wed 1969-12-31 19:00:00) have Matching Creation Times");
}

TEST(CataloguePathLength, LongestPathIsRefusedBeforeTheScan) {
  // 242 characters of folder, a slash and IMGP####.PEF make exactly 255.
  const std::string fits = folder_of(242);
  // One character more than fits: 243 + 1 + 12 makes 256.
  const std::string long_folder = folder_of(243);
  const std::string long_pattern = "IMGP" + std::string(300, '#') + ".PEF";
  // The refused path carries the highest number, and the left folder is named when both are too
  // long. A five-digit number adds a character, so 10000 overflows the 242-character folder,
  // whether it comes from the range or from a reference pair. In 10000=1 the left image is 10000
  // and the right is 1, so a long right folder still fits.
  const struct {
    std::vector<std::string> arguments;
    std::string path; // the path refused; empty when every path fits and the scan runs
  } cases[] = {
      {{"-lf", long_folder, "1-2"}, long_folder + "/IMGP0002.PEF"},
      {{"-rf", long_folder, "1-2"}, long_folder + "/IMGP0002.PEF"},
      {{"-lf", long_folder + "L", "-rf", long_folder + "R", "1-2"}, long_folder + "L/IMGP0002.PEF"},
      {{"-lf", fits, "1-10000"}, fits + "/IMGP10000.PEF"},
      {{"-lf", fits, "1-2", "10000=1"}, fits + "/IMGP10000.PEF"},
      {{"-rf", fits, "1-2", "1=10000"}, fits + "/IMGP10000.PEF"},
      {{"-rf", fits, "10000=1", "2-1"}, ""},
      {{"-p", long_pattern, "1-2"}, "Raw-Left/IMGP" + std::string(299, '0') + "2.PEF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.front() + " " + c.arguments.back());
    shoot s;
    s.silent_exiftool();
    // Out of order, so a scan would report it.
    s.left(1, utc("2018-07-14 10:00:10"));
    s.left(2, utc("2018-07-14 10:00:00"));
    s.right(1, utc("2018-07-14 10:00:00"));
    s.right(2, utc("2018-07-14 10:00:10"));
    // Refused cases create no long folder, as the check needs only the text of the path.
    if (c.path.empty()) {
      // The run that gets to its scan finds its folder and its reference images.
      s.image(fits + "/IMGP0001.PEF", utc("2018-07-14 10:00:00"));
      s.image(fits + "/IMGP0002.PEF", utc("2018-07-14 10:00:10"));
      s.image("Raw-Left/IMGP10000.PEF", utc("2018-07-14 11:00:00"));
    }
    std::vector<std::string> arguments = {"-v"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const run_result result = s.run(arguments);
    if (c.path.empty()) {
      EXPECT_EQ(result.status, 1);
      ASSERT_FALSE(result.lines.empty());
      // Both outcomes exit with 1, so the prefix tells them apart. rfind from position 0 matches
      // only at the start of the line.
      EXPECT_EQ(result.lines[0].rfind("pairsift: ERROR: ", 0), 0U) << result.lines[0];
      continue;
    }
    EXPECT_EQ(result.status, 1);
    const std::vector<std::string> expected = {"pairsift: Image path too long: " + c.path};
    // Comparing all the lines shows that the refusal is the sole output: the left images, out of
    // order, went unreported.
    EXPECT_EQ(result.lines, expected);
  }
}

TEST(CataloguePathLength, PathOfExactly255CharactersIsUsed) {
  const std::string folder = folder_of(242);
  shoot s;
  s.silent_exiftool();
  s.image(folder + "/IMGP0001.PEF", utc("2018-07-14 10:00:00"));
  s.right(1, utc("2018-07-14 10:00:00"));
  const run_result result = s.run({"-v", "-f", "-lf", folder, "1-1"});
  EXPECT_EQ(result.status, 0);
  ASSERT_GE(result.lines.size(), 2U);
  // The full path has to appear uncut within the longer sentence.
  EXPECT_EQ(result.lines[1], "pairsift: Image " + folder +
                                 "/IMGP0001.PEF (Sat 2018-07-14 10:00:00) and Image "
                                 "Raw-Right/IMGP0001.PEF (Sat 2018-07-14 10:00:00) have "
                                 "Matching Creation Times");
}
