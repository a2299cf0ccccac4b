// The picture of -g: an SVG that a real renderer draws, written whole or not at all.
#include "clock_segments.h"
#include "delta_line.h"
#include "pair_list.h"
#include "pairing_picture.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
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
    bool before_the_scan; // the picture's folder is checked before any image is read
    bool size_limited;    // the run may write no file of more than 1024 bytes
  } cases[] = {
      {"missing/plan.svg", "No such file or directory", true, false},
      {"Raw-Left/IMGP0001.PEF/plan.svg", "Not a directory", true, false},
      {"Raw-Left", "Is a directory", false, false},
      {"plan.svg", "File too large", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    run_options options;
    std::vector<std::string> arguments = {"-g", c.file, "1-7", "1=1"};
    if (c.size_limited) {
      options.program = "/bin/sh";
      arguments.insert(arguments.begin(),
                       {"-c", "ulimit -f 1; exec \"$0\" \"$@\"", pairsift_binary()});
    }
    const run_result failed = s.run(arguments, options);
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.standard_error, (c.before_the_scan ? "" : plain.standard_error) +
                                         "pairsift: " + c.file + ": " + c.reason + "\n");
    EXPECT_EQ(s.listing("."), (std::vector<std::string>{"Raw-Left", "Raw-Right", "bin"}));
  }
}

// An earlier picture is replaced whole: one that carries the picture's mark, or one drawn before
// the mark, which begins with the same two lines.
TEST(PairingPicture, ReplacesAnOlderPictureWhole) {
  shoot s;
  shoot_with_gaps(s);
  ASSERT_EQ(s.run({"-g", "first.svg", "1-3", "1=1"}).status, 0);
  const std::string first = read_file(s.root() / "first.svg");
  const std::string head = first.substr(0, first.find('\n', first.find('\n') + 1) + 1);
  const struct {
    const char* name;
    std::string stale;
  } cases[] = {
      {"a picture of a shorter range", first + "<!-- stale picture -->\n"},
      {"a picture from before the mark", head + "<rect/>\n<!-- stale picture -->\n</svg>\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    s.image("plan.svg", utc("2020-01-01 00:00:00"), c.stale);
    const run_result drawn = s.run({"-g", "plan.svg", "1-7", "1=1"});
    EXPECT_EQ(drawn.status, 0) << drawn.standard_error;
    const std::string svg = read_file(s.root() / "plan.svg");
    EXPECT_EQ(svg.rfind(head, 0), 0u);
    EXPECT_NE(svg.find("<metadata>pairing picture of pairsift</metadata>"), std::string::npos);
    EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");
    EXPECT_EQ(svg.find("stale picture"), std::string::npos);
  }
}

// Only a picture is ever replaced: an image, a GPX track, an XMP sidecar, another program's
// drawing or any other file at that name stays as it was.
TEST(PairingPicture, NeverReplacesAFileThatIsNoPicture) {
  shoot s;
  shoot_with_gaps(s);
  const run_result plain = s.run({"1-7", "1=1"});
  const std::string image = image_name("Raw-Left", 1);
  s.image("notes.txt", utc("2020-01-01 00:00:00"), "my notes");
  s.image("day.gpx", utc("2020-01-01 00:00:00"),
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gpx version=\"1.1\" "
          "creator=\"a phone\">\n<trk><trkseg/></trk>\n</gpx>\n");
  s.image("Raw-Left/IMGP0003.PEF.xmp", utc("2020-01-01 00:00:00"),
          "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n<x:xmpmeta "
          "xmlns:x=\"adobe:ns:meta/\">\n</x:xmpmeta>\n<?xpacket end=\"w\"?>\n");
  s.image("drawing.svg", utc("2020-01-01 00:00:00"),
          "<?xml version=\"1.0\"?>\n<svg>someone's drawing</svg>\n");
  for (const std::string& file :
       {image, std::string("notes.txt"), std::string("day.gpx"),
        std::string("Raw-Left/IMGP0003.PEF.xmp"), std::string("drawing.svg")}) {
    SCOPED_TRACE(file);
    const std::string before = read_file(s.root() / file);
    const run_result refused = s.run({"-g", file, "1-7", "1=1"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.standard_error,
              plain.standard_error + "pairsift: " + file + ": File exists\n");
    EXPECT_EQ(read_file(s.root() / file), before);
  }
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

// A shoot made up in the tables as -a would leave it: days of shooting from 09:00 with nights
// between, shots 4 to 60 s apart, a clock drifting a second a day, 2 % of each side lone and
// 5 % of the shots in ambiguous stretches of three; in seconds, or hundredths as -e has them.
struct made_up_shoot {
  std::int32_t shots;
  std::int32_t days;
  std::int64_t ticks_per_second;
  int lone_percent = 2;          // of each side
  std::int32_t doubt_every = 60; // shots: a stretch of three starts at each multiple
};

void fill_shoot(run_state& state, const made_up_shoot& shape) {
  std::mt19937 draw(static_cast<std::uint32_t>(shape.shots));
  std::uniform_int_distribution<std::int64_t> gap(4, 60);
  std::uniform_int_distribution<int> percent(0, 99);
  const std::int64_t second = shape.ticks_per_second;
  state.ticks_per_second = second;
  state.line_active = 1;
  const std::int64_t first = 1716022800 * second; // Sat 2024-05-18 09:00 UTC
  state.auto_found.line = {first, 3.0 * static_cast<double>(second), 1.0 / 86400};
  state.auto_found.tolerance = 2 * second;
  pair_record_store& store = state.pair_records;
  const std::int32_t per_day = shape.shots / shape.days;
  std::int64_t time = first;
  for (std::int32_t shot = 1; shot <= shape.shots; ++shot) {
    if (shot % per_day == 1 && shot > 1) {
      time += (86400 - per_day * 32) * second; // the night, so that each day starts near 09:00
    }
    time += gap(draw) * second + percent(draw) % second;
    pair_row row;
    row.expected_delta = delta_at(state.auto_found.line, time);
    const int roll = percent(draw);
    if (roll < shape.lone_percent) {
      row.status = pair_status::lone_left;
    } else if (roll < 2 * shape.lone_percent) {
      row.status = pair_status::lone_right;
    } else if (shot % shape.doubt_every < 3) {
      row.status = pair_status::ambiguous;
      row.doubt = doubt_kind::stretch;
      row.doubt_index = shot / shape.doubt_every;
    }
    if (row.status != pair_status::lone_right) {
      row.left_number = row.left_name_number = shot;
      row.left_time = time;
    }
    if (row.status != pair_status::lone_left) {
      row.right_number = row.right_name_number = shot;
      row.right_time = time - row.expected_delta + (percent(draw) % 3 - 1) * second / 2;
    }
    store.rows[store.count++] = row;
  }
}

std::size_t occurrences(const std::string& text, const std::string& piece) {
  std::size_t count = 0;
  for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) {
    ++count;
  }
  return count;
}

// Every mark of a kind stands in a group that opens with its title; the legend's swatches stand
// in groups of their own, placed by a transform. Returns the marks with a title.
std::size_t titled_marks(const std::string& svg, const std::string& kind) {
  std::size_t titled = 0;
  const std::string piece = "class=\"" + kind + "\"";
  for (std::size_t at = svg.find(piece); at != std::string::npos; at = svg.find(piece, at + 1)) {
    const std::size_t group = svg.rfind("<g", at);
    EXPECT_NE(group, std::string::npos) << kind;
    if (group == std::string::npos) {
      continue;
    }
    const bool closed_between = svg.find("</g>", group) < at;
    if (svg.compare(group, 10, "<g><title>") == 0 && !closed_between) {
      ++titled;
    } else {
      EXPECT_EQ(svg.compare(group, 12, "<g transform"), 0) << kind << " at " << at;
    }
  }
  return titled;
}

// The x of every mark of a kind, drawn as a path or a rectangle, in order.
std::vector<double> mark_positions(const std::string& svg, const std::string& kind) {
  std::vector<double> positions;
  const std::string path = "<path class=\"" + kind + "\" d=\"M";
  const std::string rect = "<rect class=\"" + kind + "\" x=\"";
  for (const std::string& piece : {path, rect}) {
    for (std::size_t at = svg.find(piece); at != std::string::npos; at = svg.find(piece, at + 1)) {
      positions.push_back(std::stod(svg.substr(at + piece.size(), 12)));
    }
  }
  std::sort(positions.begin(), positions.end());
  return positions;
}

TEST(PairingPicture, ReadsAtAGlanceFromAWalkaboutToATrip) {
  ASSERT_EQ(access(renderer, X_OK), 0) << "rsvg-convert (librsvg2-bin) is needed";
  const struct {
    made_up_shoot shape;
    bool binned;
  } cases[] = {
      {{300, 1, 1}, false},
      {{300, 1, 100}, false},
      {{20000, 15, 1}, true},
      {{100000, 30, 1}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.shape.shots) + " shots, ticks " +
                 std::to_string(c.shape.ticks_per_second));
    shoot s;
    const std::string file = (s.root() / "trip.svg").string();
    run_state state;
    std::snprintf(state.my_name, sizeof state.my_name, "pairsift");
    state.range_start = 1;
    state.range_end = c.shape.shots;
    state.range_count = c.shape.shots;
    state.opt_picture = file.c_str();
    ASSERT_EQ(allocate_pair_records(state), keep_going);
    ASSERT_EQ(allocate_picture(state), keep_going);
    fill_shoot(state, c.shape);
    draw_pairing_picture(state);
    EXPECT_EQ(state.failed_operations, 0);
    const std::string svg = read_file(file);
    EXPECT_LT(svg.size(), 400u * 1024u);
    const png_size size = rendered(s, "trip.svg");
    EXPECT_EQ(size.width, 1200u);
    EXPECT_EQ(size.height, 600u);

    // The title counts the rows kind for kind, as the pair list does.
    std::int32_t counts[4] = {};
    for (std::int32_t index = 0; index < state.pair_records.count; ++index) {
      ++counts[static_cast<int>(state.pair_records.rows[index].status)];
    }
    const std::string title = std::to_string(counts[0]) + " pairs, " + std::to_string(counts[1]) +
                              " lone left, " + std::to_string(counts[2]) + " lone right images, " +
                              std::to_string(counts[3]) + " ambiguous<";
    EXPECT_NE(svg.find(title), std::string::npos) << title;
    // The band is the tolerance -a learnt, and the drift is said.
    EXPECT_NE(svg.find(c.shape.ticks_per_second == 1
                           ? "drift +1.00 s per day, tolerance \u00b12 s"
                           : "drift +1.00 s per day, tolerance \u00b12.00 s"),
              std::string::npos);
    // A date at the start of each day, or as many as fit; one day's date stands in the caption.
    const std::size_t dates = occurrences(svg, " May<") + occurrences(svg, " Jun<");
    EXPECT_GE(dates, static_cast<std::size_t>(c.shape.days > 1 ? std::min(c.shape.days, 7) : 0));
    EXPECT_NE(svg.find(">Sat 2024-05-18"), std::string::npos);

    if (!c.binned) {
      // Every mark its own, with its title, and lone images with their numbers.
      EXPECT_EQ(titled_marks(svg, "ll"), static_cast<std::size_t>(counts[1]));
      EXPECT_EQ(titled_marks(svg, "lr"), static_cast<std::size_t>(counts[2]));
      EXPECT_EQ(titled_marks(svg, "d"), static_cast<std::size_t>(counts[0]));
      EXPECT_GT(titled_marks(svg, "a"), 0u);
      EXPECT_GT(titled_marks(svg, "h"), 0u);
      EXPECT_GT(occurrences(svg, "<text class=\"n\""), 0u);
      EXPECT_EQ(occurrences(svg, "class=\"bp\""), 0u);
      // Neighbouring marks nearer than a pixel are within the share that keeps marks single.
      const std::vector<double> ticks = mark_positions(svg, "l");
      std::size_t near = 0;
      for (std::size_t index = 1; index < ticks.size(); ++index) {
        near += ticks[index] - ticks[index - 1] < 1.0 ? 1 : 0;
      }
      EXPECT_LE(near, ticks.size() / 2);
    } else {
      // Counted in bins, each bin a bar with its title, and no two bars of a strip overlap.
      for (const char* kind : {"bp", "bl", "br", "ba"}) {
        SCOPED_TRACE(kind);
        EXPECT_GT(titled_marks(svg, kind), 0u);
        const std::vector<double> bars = mark_positions(svg, kind);
        for (std::size_t index = 1; index < bars.size(); ++index) {
          EXPECT_GE(bars[index] - bars[index - 1], 4.0 - 1e-6);
        }
      }
      // Beneath, each bin's pairs counted by deviation in a column of shaded cells: every cell
      // under its bin's title, the columns as far apart as the bars.
      std::vector<double> cells;
      for (const char* shade : {"c1", "c2", "c3", "c4"}) {
        titled_marks(svg, shade);
        const std::vector<double> at = mark_positions(svg, shade);
        cells.insert(cells.end(), at.begin(), at.end());
      }
      EXPECT_GT(cells.size(), 0u);
      std::sort(cells.begin(), cells.end());
      cells.erase(std::unique(cells.begin(), cells.end()), cells.end());
      for (std::size_t index = 1; index < cells.size(); ++index) {
        EXPECT_GE(cells[index] - cells[index - 1], 4.0 - 1e-6);
      }
      EXPECT_EQ(titled_marks(svg, "l"), 0u);
      EXPECT_EQ(occurrences(svg, "class=\"ll\""), 0u);
    }
  }
}

// The right clock set an hour back halfway through the day: -a's two clock segments, each with
// its line, band and title, and the subtitle naming both.
TEST(PairingPicture, DrawsEachClockSegment) {
  shoot s;
  const std::string file = (s.root() / "set.svg").string();
  run_state state;
  std::snprintf(state.my_name, sizeof state.my_name, "pairsift");
  state.range_start = 1;
  state.range_end = 300;
  state.range_count = 300;
  state.opt_picture = file.c_str();
  ASSERT_EQ(allocate_pair_records(state), keep_going);
  ASSERT_EQ(allocate_picture(state), keep_going);
  fill_shoot(state, {300, 1, 1});
  pair_record_store& store = state.pair_records;
  const pair_row& halfway = store.rows[store.count / 2];
  const std::int64_t noon = halfway.left_time != 0 ? halfway.left_time : halfway.right_time + 3;
  std::array<clock_segment, 2> segments{};
  segments[0].line = state.auto_found.line;
  segments[1].line = {noon, 3603, 0};
  for (clock_segment& segment : segments) {
    segment.tolerance = 2;
    segment.earliest_left = INT64_MAX;
  }
  for (std::int32_t index = 0; index < store.count; ++index) {
    pair_row& row = store.rows[index];
    const std::int64_t time = row.left_time != 0 ? row.left_time : row.right_time + 3;
    clock_segment& segment = segments[time < noon ? 0 : 1];
    segment.earliest_left = std::min(segment.earliest_left, time);
    segment.latest_left = std::max(segment.latest_left, time);
    if (time >= noon) {
      row.expected_delta += 3600;
      row.right_time -= row.right_time != 0 ? 3600 : 0;
    }
  }
  state.auto_pairs.segments = segments.data();
  state.auto_pairs.segment_count = 2;
  draw_pairing_picture(state);
  EXPECT_EQ(state.failed_operations, 0);
  const std::string svg = read_file(file);
  EXPECT_NE(svg.find("Found by -a: 2 clock segments, the largest tolerance \u00b12 s"),
            std::string::npos);
  EXPECT_NE(svg.find("1) from 18 May 09:"), std::string::npos);
  EXPECT_NE(svg.find("; 2) from 18 May 10:"), std::string::npos);
  EXPECT_NE(svg.find(": delta +3603 s, drift +0.0 s per day, tolerance \u00b12 s"),
            std::string::npos);
  EXPECT_EQ(titled_marks(svg, "d"),
            static_cast<std::size_t>(
                std::count_if(store.rows, store.rows + store.count, [](const pair_row& row) {
                  return row.status == pair_status::pair;
                })));
  EXPECT_NE(svg.find("<g><title>clock segment 2: from 18 May 10:"), std::string::npos);
  // Each pair is drawn off its own segment's line, so the hour between the lines flattens
  // nothing: the panel spans the band and the pairs' half-second deviations, not the hour.
  EXPECT_NE(svg.find(">0 s<"), std::string::npos);
  EXPECT_NE(svg.find(">+2 s<"), std::string::npos);
  EXPECT_EQ(svg.find(">+3000 s<"), std::string::npos);
  const png_size size = rendered(s, "set.svg");
  EXPECT_EQ(size.width, 1200u);
}

} // namespace

// The numbers on the marks (lone images, stretches, the strips' bars and scales, the clock
// segments) as they stand on the page, each as wide as its digits at the widest.
struct placed_number {
  double first;
  double last;
  double y;
  std::string text;
};

std::vector<placed_number> placed_numbers(const std::string& svg) {
  std::vector<placed_number> numbers;
  const std::string piece = "<text class=\"n\" x=\"";
  for (std::size_t at = svg.find(piece); at != std::string::npos; at = svg.find(piece, at + 1)) {
    const std::size_t end = svg.find("</text>", at);
    const std::string element = svg.substr(at, end - at);
    const double x = std::stod(element.substr(piece.size()));
    const double y = std::stod(element.substr(element.find(" y=\"") + 4));
    const std::string text = element.substr(element.find('>') + 1);
    const double width = 6.4 * static_cast<double>(text.size());
    const bool middle = element.find("text-anchor=\"middle\"") != std::string::npos;
    numbers.push_back({middle ? x - width / 2 : x, middle ? x + width / 2 : x + width, y, text});
  }
  return numbers;
}

TEST(PairingPicture, NumbersNeverOverlapOneAnotherNorLeaveThePage) {
  ASSERT_EQ(access(renderer, X_OK), 0) << "rsvg-convert (librsvg2-bin) is needed";
  const made_up_shoot shapes[] = {
      {300, 1, 1, 15, 12},    // crowded with lone images and stretches, from the first shot on
      {1500, 1, 100, 10, 20}, // single marks still, in hundredths
      {20000, 15, 1, 10, 30}, // binned
      {100000, 30, 1, 3, 45},
  };
  for (const made_up_shoot& shape : shapes) {
    SCOPED_TRACE(std::to_string(shape.shots) + " shots");
    shoot s;
    const std::string file = (s.root() / "crowded.svg").string();
    run_state state;
    std::snprintf(state.my_name, sizeof state.my_name, "pairsift");
    state.range_start = 1;
    state.range_end = shape.shots;
    state.range_count = shape.shots;
    state.opt_picture = file.c_str();
    ASSERT_EQ(allocate_pair_records(state), keep_going);
    ASSERT_EQ(allocate_picture(state), keep_going);
    fill_shoot(state, shape);
    draw_pairing_picture(state);
    EXPECT_EQ(state.failed_operations, 0);
    const std::string svg = read_file(file);
    std::vector<placed_number> numbers = placed_numbers(svg);
    EXPECT_FALSE(numbers.empty());
    std::sort(numbers.begin(), numbers.end(), [](const placed_number& a, const placed_number& b) {
      return a.y != b.y ? a.y < b.y : a.first < b.first;
    });
    for (std::size_t index = 0; index < numbers.size(); ++index) {
      const placed_number& number = numbers[index];
      EXPECT_GE(number.first, 0.0) << number.text;
      EXPECT_LE(number.last, 1200.0) << number.text;
      if (index > 0 && numbers[index - 1].y == number.y) {
        EXPECT_GE(number.first, numbers[index - 1].last)
            << numbers[index - 1].text << " and " << number.text << " at y " << number.y;
      }
    }
    // The lines of numbers lie apart too: each a line of its own, 10 px high.
    std::vector<double> lines;
    for (const placed_number& number : numbers) {
      if (lines.empty() || lines.back() != number.y) {
        lines.push_back(number.y);
      }
    }
    for (std::size_t index = 1; index < lines.size(); ++index) {
      EXPECT_GE(lines[index] - lines[index - 1], 10.0) << lines[index];
    }
    EXPECT_EQ(rendered(s, "crowded.svg").width, 1200u);
  }
}
