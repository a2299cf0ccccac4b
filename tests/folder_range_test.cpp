// -w: the range from the lowest to the highest number the pattern names in either folder.
#include "folder_range.h"
#include "image_catalogue.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace pairsift_test;

TEST(FolderRange, ANameCountsOnlyAsThePatternWritesIt) {
  const struct {
    const char* pattern;
    const char* name;
    std::int32_t number;
  } cases[] = {
      {"IMGP####.PEF", "IMGP0001.PEF", 1},
      {"IMGP####.PEF", "IMGP9999.PEF", 9999},
      {"IMGP####.PEF", "IMGP12345.PEF", 12345}, // wider than the run, written in full
      {"IMGP####.PEF", "IMGP2147483647.PEF", 2147483647},
      {"IMGP####.PEF", "IMGP00001.PEF", 0}, // padded wider than the pattern pads
      {"IMGP####.PEF", "IMGP001.PEF", 0},
      {"IMGP####.PEF", "IMGP0000.PEF", 0}, // 0 names no image
      {"IMGP####.PEF", "IMGP2147483648.PEF", 0},
      {"IMGP####.PEF", "IMGP99999999999999999999.PEF", 0},
      {"IMGP####.PEF", "imgp0001.PEF", 0},
      {"IMGP####.PEF", "IMGP0001.PEF.xmp", 0},
      {"IMGP####.PEF", "IMGP00x1.PEF", 0},
      {"IMGP####.PEF", "IMGP+001.PEF", 0},
      {"IMGP####.PEF", "IMGP.PEF", 0},
      {"A#0.JPG", "A10.JPG", 1}, // a suffix that begins with a digit
      {"A#0.JPG", "A1230.JPG", 123},
      {"A#0.JPG", "A0.JPG", 0},
      {"100%_##", "100%_07", 7},
      {"##", "42", 42},
      {"NOHASH.PEF", "NOHASH.PEF", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " " + c.name);
    name_format format;
    create_sprintf_format(format, c.pattern);
    EXPECT_EQ(pattern_number(format, c.name), c.number);
  }
}

const std::int64_t t0 = utc("2019-03-02 09:00:00");

// Thirty shots 20 to 90 s apart; the left camera numbers them from 3, the right one from 1 with
// its clock 5 s ahead; each side misses shots, and names the pattern never writes lie beside.
void offset_shoot(shoot& s) {
  s.silent_exiftool();
  const std::vector<std::int64_t> gaps = evenly_drawn_gaps(20, 90, 30, 7);
  std::int64_t time = t0;
  for (std::int32_t shot = 0; shot < 30; ++shot) {
    time += gaps[static_cast<std::size_t>(shot)];
    if (shot != 9 && shot != 20) {
      s.left(shot + 3, time);
    }
    if (shot != 14) {
      s.right(shot + 1, time + 5);
    }
  }
  s.image("Raw-Left/IMGP00099.PEF", t0);
  s.image("Raw-Left/IMGP0000.PEF", t0);
  s.image("Raw-Right/IMGP0090.PEF.xmp", t0);
  s.image("Raw-Right/notes.txt", t0);
}

// The same report as the range written out, and the folders changed alike by -r.
TEST(FolderRange, GivesTheReportOfTheRangeWrittenOut) {
  const struct {
    std::vector<std::string> whole;
    std::vector<std::string> written;
  } cases[] = {
      {{"-v", "-w"}, {"-v", "1-32"}},
      {{"-v", "-w", "5=3"}, {"-v", "1-32", "5=3"}},
      {{"-v", "-a", "-w"}, {"-v", "-a", "1-32"}},
      {{"-c", "-a", "-w"}, {"-c", "-a", "1-32"}},
      {{"-v", "-n", "-w"}, {"-v", "-n", "1-32"}},
      // -f and -l take each folder's own first or last image.
      {{"-v", "-w", "-f"}, {"-v", "1-32", "3=1"}},
      {{"-v", "-w", "-l"}, {"-v", "1-32", "32=30"}},
      {{"-v", "-t", "3", "-w", "-f"}, {"-v", "-t", "3", "1-32", "3=1"}},
      {{"-r", "-d", "-w", "-f"}, {"-r", "-d", "1-32", "3=1"}},
      {{"-r", "-a", "-w"}, {"-r", "-a", "1-32"}},
  };
  for (const auto& c : cases) {
    std::string trace;
    for (const std::string& argument : c.whole) {
      trace += argument + " ";
    }
    SCOPED_TRACE(trace);
    shoot whole;
    shoot written;
    offset_shoot(whole);
    offset_shoot(written);
    const run_result from_folders = whole.run(c.whole);
    const run_result from_range = written.run(c.written);
    EXPECT_EQ(from_folders.status, 0) << from_folders.standard_error;
    EXPECT_EQ(from_folders.status, from_range.status);
    EXPECT_EQ(from_folders.standard_error, from_range.standard_error);
    EXPECT_EQ(from_folders.standard_output, from_range.standard_output);
    EXPECT_EQ(whole.listing("Raw-Left"), written.listing("Raw-Left"));
    EXPECT_EQ(whole.listing("Raw-Right"), written.listing("Raw-Right"));
  }
}

// One folder empty: the range is the other's, and -f names the missing image.
TEST(FolderRange, OneEmptyFolderGivesTheOthersRange) {
  shoot s;
  s.silent_exiftool();
  for (std::int32_t number = 5; number <= 8; ++number) {
    s.left(number, t0 + 30 * number);
  }
  std::filesystem::create_directories(s.root() / "Raw-Right");
  const run_result report = s.run({"-v", "-w"});
  EXPECT_EQ(report.status, 0);
  ASSERT_FALSE(report.lines.empty());
  EXPECT_EQ(report.lines[0], "pairsift: Will examine files from IMGP0005.PEF to IMGP0008.PEF");
  const run_result first = s.run({"-w", "-f"});
  EXPECT_EQ(first.status, 1);
  EXPECT_EQ(first.lines, std::vector<std::string>{
                             "pairsift: Reference image Raw-Right/IMGP0005.PEF: No such file or "
                             "directory"});
}

} // namespace
