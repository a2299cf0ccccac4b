// The picture of -g: an SVG that a real renderer draws, written whole or not at all.
#include "pair_list.h"
#include "pairing_picture.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace pairsift_test;

constexpr const char* renderer = "/usr/bin/rsvg-convert";

struct png_size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

std::uint32_t big_endian(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t index = at; index < at + 4; ++index) {
    value = value << 8 | static_cast<unsigned char>(bytes[index]);
  }
  return value;
}

// Renders the SVG with the real renderer and reads the PNG's header; zero when nothing was drawn.
png_size rendered(const shoot& s, const std::string& svg) {
  run_options options;
  options.program = renderer;
  const run_result result = s.run({svg, "-o", "rendered.png"}, options);
  EXPECT_EQ(result.status, 0) << result.standard_error;
  const std::string png = read_file(s.root() / "rendered.png");
  if (png.size() < 24 || png.compare(1, 3, "PNG") != 0 || png.compare(12, 4, "IHDR") != 0) {
    return {};
  }
  // A drawn page is far larger than a blank one of the same size.
  EXPECT_GT(png.size(), 10000u);
  return {big_endian(png, 16), big_endian(png, 20)};
}

void shoot_with_gaps(shoot& s) {
  s.silent_exiftool();
  const std::int64_t first = utc("2023-11-14 22:14:20");
  for (std::int32_t number = 1; number <= 6; ++number) {
    s.left(number, first + 60 * (number - 1));
  }
  for (std::int32_t number : {1, 3, 4, 5, 6, 7}) {
    s.right(number, first + 60 * (number - 1) + number);
  }
}

TEST(PairingPicture, DrawsTheRunAndLeavesTheReportAlone) {
  ASSERT_EQ(access(renderer, X_OK), 0) << "rsvg-convert (librsvg2-bin) is needed";
  shoot s;
  shoot_with_gaps(s);
  run_options zone;
  zone.environment = {"TZ=XYZ-1"};
  const run_result plain = s.run({"1-7", "1=1"}, zone);
  const run_result drawn = s.run({"-g", "plan.svg", "1-7", "1=1"}, zone);
  EXPECT_EQ(drawn.status, 0);
  EXPECT_EQ(drawn.standard_error, plain.standard_error);
  EXPECT_EQ(drawn.standard_output, "");
  const std::string svg = read_file(s.root() / "plan.svg");
  EXPECT_NE(svg.find("5 pairs, 1 lone left, 1 lone right images"), std::string::npos);
  EXPECT_NE(svg.find(">23:15<"), std::string::npos) << "axis labels in local time";
  const png_size size = rendered(s, "plan.svg");
  EXPECT_EQ(size.width, 1200u);
  EXPECT_EQ(size.height, 600u);
  EXPECT_EQ(s.listing("."),
            (std::vector<std::string>{"Raw-Left", "Raw-Right", "bin", "plan.svg", "rendered.png"}));
}

TEST(PairingPicture, AFailedWriteIsReportedAndLeavesNoFileBehind) {
  shoot s;
  shoot_with_gaps(s);
  const run_result plain = s.run({"1-7", "1=1"});
  const struct {
    std::string file;
    std::string reason;
  } cases[] = {
      {"missing/plan.svg", "No such file or directory"},
      {"Raw-Left", "Is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const run_result failed = s.run({"-g", c.file, "1-7", "1=1"});
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.standard_error,
              plain.standard_error + "pairsift: " + c.file + ": " + c.reason + "\n");
    EXPECT_EQ(s.listing("."), (std::vector<std::string>{"Raw-Left", "Raw-Right", "bin"}));
  }
}

TEST(PairingPicture, ReplacesAnOlderPictureWhole) {
  shoot s;
  shoot_with_gaps(s);
  s.image("plan.svg", utc("2020-01-01 00:00:00"),
          "<?xml version=\"1.0\"?>\n<svg>stale picture</svg>\n");
  const run_result drawn = s.run({"-g", "plan.svg", "1-7", "1=1"});
  EXPECT_EQ(drawn.status, 0);
  const std::string svg = read_file(s.root() / "plan.svg");
  EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
  EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");
  EXPECT_EQ(svg.find("stale picture"), std::string::npos);
}

// Only a picture is ever replaced: an image or any other file at that name stays as it was.
TEST(PairingPicture, NeverReplacesAFileThatIsNoPicture) {
  shoot s;
  shoot_with_gaps(s);
  const run_result plain = s.run({"1-7", "1=1"});
  const std::string image = image_name("Raw-Left", 1);
  const std::string before = read_file(s.root() / image);
  s.image("notes.txt", utc("2020-01-01 00:00:00"), "my notes");
  for (const std::string& file : {image, std::string("notes.txt")}) {
    SCOPED_TRACE(file);
    const run_result refused = s.run({"-g", file, "1-7", "1=1"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.standard_error,
              plain.standard_error + "pairsift: " + file + ": File exists\n");
  }
  EXPECT_EQ(read_file(s.root() / image), before);
  EXPECT_EQ(read_file(s.root() / "notes.txt"), "my notes");
}

// A day of shots made up in the tables: every 40th left shot lone, every 50th pair far off.
void fill_day(run_state& state, std::int32_t shots) {
  pair_record_store& store = state.pair_records;
  const std::int64_t first = 1700000000;
  for (std::int32_t shot = 1; shot <= shots; ++shot) {
    pair_row row;
    row.left_number = shot;
    row.left_name_number = shot;
    row.left_time = first + 4 * shot;
    row.expected_delta = -3;
    if (shot % 40 == 0) {
      row.status = pair_status::lone_left;
    } else {
      row.right_number = shot;
      row.right_name_number = shot;
      row.right_time = row.left_time + 3 + (shot % 50 == 0 ? 8 : shot % 3);
    }
    store.rows[store.count++] = row;
  }
}

TEST(PairingPicture, StaysReadableFromAFewHundredToTensOfThousandsOfShots) {
  ASSERT_EQ(access(renderer, X_OK), 0) << "rsvg-convert (librsvg2-bin) is needed";
  const struct {
    std::int32_t shots;
    std::string title;
  } cases[] = {
      {200, "195 pairs, 5 lone left, 0 lone right images"},
      {20000, "19500 pairs, 500 lone left, 0 lone right images"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shots);
    shoot s;
    const std::string file = (s.root() / "day.svg").string();
    run_state state;
    std::snprintf(state.my_name, sizeof state.my_name, "pairsift");
    state.range_start = 1;
    state.range_end = c.shots;
    state.range_count = c.shots;
    state.opt_picture = file.c_str();
    ASSERT_EQ(allocate_pair_records(state), keep_going);
    ASSERT_EQ(allocate_picture(state), keep_going);
    fill_day(state, c.shots);
    draw_pairing_picture(state);
    EXPECT_EQ(state.failed_operations, 0);
    const std::string svg = read_file(file);
    EXPECT_NE(svg.find(c.title), std::string::npos);
    // Thinned to the pixels of the page, so the file stays small at any number of shots.
    EXPECT_LT(svg.size(), 400u * 1024u);
    const png_size size = rendered(s, "day.svg");
    EXPECT_EQ(size.width, 1200u);
  }
}

} // namespace
