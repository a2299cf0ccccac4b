// -s end to end: shoots whose images carry previews of generated scenes, run through the real
// binary with the real exiftool.
#include "layered_scene.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

using namespace pairsift_test;

namespace {

std::string as_text(const std::vector<std::uint8_t>& bytes) {
  return {bytes.begin(), bytes.end()};
}

// A shoot of slow shots around one burst at 10 frames a second on whole-second file times. Shot
// k is frame k of the scene; the right camera misses the burst's shot `missed` (0: none), so its
// numbers run one behind from there.
struct burst_shoot {
  layered_scene::scene scene;
  std::int32_t before = 6;      // slow shots before the burst, 30 s apart
  std::int32_t burst = 8;       // frames of the burst
  std::int32_t after = 6;       // slow shots after it
  std::int32_t missed = 4;      // the burst frame the right camera misses, from 1
  std::int32_t left_missed = 0; // the burst frame the left camera misses, from 1; 0 none
  bool previews = true;         // else the files hold no preview
};

void write_burst(shoot& where, const burst_shoot& plan) {
  const std::int64_t start = utc("2019-05-01 12:00:00");
  std::int32_t left_number = 0;
  std::int32_t right_number = 0;
  const std::int32_t shots = plan.before + plan.burst + plan.after;
  for (std::int32_t shot = 0; shot < shots; ++shot) {
    double seconds = 30.0 * shot;
    if (shot >= plan.before) {
      const std::int32_t frame = shot - plan.before;
      seconds = frame < plan.burst ? 30.0 * plan.before + 0.1 * frame
                                   : 30.0 * (shot - plan.burst + 1) + 0.1 * plan.burst;
    }
    const auto whole = static_cast<std::int64_t>(std::floor(seconds));
    const auto view = [&](bool right) {
      return plan.previews ? as_text(layered_scene::tiff_with_thumbnail(layered_scene::encode_jpeg(
                                 layered_scene::render(plan.scene, shot, right),
                                 layered_scene::view_width, layered_scene::view_height)))
                           : std::string("no preview here");
    };
    if (plan.left_missed == 0 || shot != plan.before + plan.left_missed - 1) {
      where.image(image_name("Raw-Left", ++left_number), start + whole, view(false));
    }
    const bool right_missed = shot == plan.before + plan.missed - 1;
    if (!right_missed) {
      where.image(image_name("Raw-Right", ++right_number), start + whole, view(true));
    }
  }
}

} // namespace

// A stretch the times leave open: which frame of the burst the right camera missed. On a moving
// scene the previews name it; the line stands in place of the Ambiguous one, and -r goes on.
TEST(PreviewSettle, MovingBurstIsSettledAndRenamed) {
  shoot where;
  burst_shoot plan;
  plan.scene.seed = 1001;
  plan.missed = 2;
  write_burst(where, plan);
  const std::string ambiguous = "pairsift: Ambiguous: Raw-Left/IMGP0007.PEF to "
                                "Raw-Left/IMGP0014.PEF and Raw-Right/IMGP0007.PEF to "
                                "Raw-Right/IMGP0013.PEF pair equally well in more than one way";
  const run_result times_alone = where.run({"-a", "-w"});
  EXPECT_EQ(times_alone.lines.front(), ambiguous);

  const run_result verbose = where.run({"-a", "-s", "-v", "-w"});
  EXPECT_EQ(verbose.status, 0);
  EXPECT_EQ(lines_starting(verbose.standard_error, "pairsift: Ambiguous:"), 0U);
  ASSERT_FALSE(verbose.lines.empty());
  const std::string& settled = verbose.lines.front();
  EXPECT_EQ(settled.rfind("pairsift: Settled by the previews: IMGP0007.PEF to IMGP0014.PEF "
                          "paired with IMGP0007.PEF to IMGP0013.PEF (margin 0.",
                          0),
            0U)
      << settled;
  const auto previews = std::find(verbose.lines.begin(), verbose.lines.end(),
                                  "pairsift: Previews: 1 stretch(es) looked at, 1 settled, 0 left "
                                  "ambiguous");
  ASSERT_NE(previews, verbose.lines.end());
  EXPECT_EQ(std::next(previews)->rfind("pairsift: Will NOT alter", 0), 0U);
  EXPECT_EQ(lines_starting(verbose.standard_error, "pairsift: Skipping Raw-Left/IMGP0008.PEF"), 1U);

  // The pair list holds its pairs as pairs, the picture frames the stretch.
  const run_result listed = where.run({"-a", "-s", "-c", "-g", "pairing.svg", "-w"});
  EXPECT_EQ(listed.status, 0);
  EXPECT_EQ(listed.standard_output.find("ambiguous"), std::string::npos);
  EXPECT_EQ(lines_starting(times_alone.standard_error, "pairsift: Ambiguous"), 1U);
  const run_result listed_alone = where.run({"-a", "-c", "-w"});
  EXPECT_NE(listed_alone.standard_output.find("ambiguous"), std::string::npos);
  EXPECT_NE(read_file(where.root() / "pairing.svg")
                .find("<title>settled by the previews: left 7 to 14, right 7 to 13 (margin 0."),
            std::string::npos);

  const run_result renamed = where.run({"-a", "-s", "-r", "-w"});
  EXPECT_EQ(renamed.status, 0) << renamed.standard_error;
  // The missed frame's left is gone, and every left after it took its partner's number.
  EXPECT_FALSE(where.exists(image_name("Raw-Left", 20)));
  for (std::int32_t number = 1; number <= 19; ++number) {
    SCOPED_TRACE(number);
    const std::int32_t shot = number < 8 ? number : number + 1;
    EXPECT_EQ(read_file(where.root() / image_name("Raw-Left", number)),
              as_text(layered_scene::tiff_with_thumbnail(layered_scene::encode_jpeg(
                  layered_scene::render(plan.scene, shot - 1, false), layered_scene::view_width,
                  layered_scene::view_height))));
  }
}

// What the pictures cannot decide stays as the times left it, Ambiguous line and refusal alike:
// a still scene, a change of light alone, subjects moving only sideways, a panning rig.
TEST(PreviewSettle, UndecidableScenesStayAmbiguous) {
  using layered_scene::motion;
  for (const motion kind : {motion::still, motion::light, motion::sideways, motion::pan}) {
    for (const std::uint32_t seed : {1003U, 1008U}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(kind)) + " seed " + std::to_string(seed));
      shoot where;
      burst_shoot plan;
      plan.scene = {seed, kind, 1};
      plan.missed = 3;
      write_burst(where, plan);
      const run_result result = where.run({"-a", "-s", "-r", "-w"});
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(result.lines.front().rfind("pairsift: Ambiguous: Raw-Left/IMGP0007.PEF", 0), 0U)
          << result.standard_error;
      EXPECT_EQ(lines_starting(result.standard_error, "pairsift: Settled"), 0U);
      EXPECT_EQ(lines_starting(result.standard_error,
                               "pairsift: Nothing changed: 1 ambiguous stretch(es) must be paired "
                               "by hand"),
                1U);
    }
  }
}

// Each camera missed one of two frames that follow each other: the times would pair the two
// frames left over, which are two shots. The previews may settle the burst only as it was.
TEST(PreviewSettle, DoubleMissIsNeverSettledIntoAPair) {
  for (const std::uint32_t seed : {1001U, 1002U, 1013U, 1023U, 1026U, 1031U}) {
    SCOPED_TRACE(seed);
    shoot where;
    burst_shoot plan;
    plan.scene.seed = seed;
    plan.missed = 4;
    plan.left_missed = 5;
    write_burst(where, plan);
    const run_result result = where.run({"-a", "-s", "-c", "-w"});
    EXPECT_EQ(result.status, 0);
    // Left frame 4 is IMGP0010.PEF, and so is right frame 5: never one pair.
    const std::string row = "pair,10,Raw-Left/IMGP0010.PEF,";
    const std::size_t at = result.standard_output.find(row);
    if (at != std::string::npos) {
      const std::string line =
          result.standard_output.substr(at, result.standard_output.find('\n', at) - at);
      EXPECT_EQ(line.find(",10,Raw-Right/IMGP0010.PEF,"), std::string::npos) << line;
    }
    const bool settled = lines_starting(result.standard_error, "pairsift: Settled") == 1;
    EXPECT_EQ(lines_starting(result.standard_error, "pairsift: Ambiguous:"), settled ? 0U : 1U);
  }
}

// Files without an embedded JPEG leave the stretch as it is, said once for the run: the
// stretch's 15 images and the 6 decided pairs around it that would have taught the rig.
TEST(PreviewSettle, ImagesWithoutPreviewAreSaidOnce) {
  shoot where;
  burst_shoot plan;
  plan.previews = false;
  write_burst(where, plan);
  const run_result result = where.run({"-a", "-s", "-v", "-w"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.lines.front(),
            "pairsift: 27 image(s) have no preview to compare: Raw-Left/IMGP0007.PEF is the "
            "first");
  EXPECT_EQ(result.lines[1].rfind("pairsift: Ambiguous: Raw-Left/IMGP0007.PEF", 0), 0U);
  EXPECT_EQ(lines_starting(result.standard_error,
                           "pairsift: Previews: 1 stretch(es) looked at, 0 settled, 1 left "
                           "ambiguous"),
            1U);
}

// Where the times decided everything, -s reads nothing and every line is -a's own.
TEST(PreviewSettle, NoDoubtNoChange) {
  shoot where;
  // Shots at uneven gaps: a fixed interval would leave a doubt of its own.
  std::int64_t time = utc("2019-05-01 12:00:00");
  for (std::int32_t number = 1; number <= 12; ++number) {
    time += 30 + (number * number) % 17;
    where.left(number, time);
    where.right(number, time + 1);
  }
  where.silent_exiftool();
  for (const auto& extra : {std::vector<std::string>{"-w"}, std::vector<std::string>{"-v", "-w"},
                            std::vector<std::string>{"-r", "-w"}}) {
    SCOPED_TRACE(extra.front());
    std::vector<std::string> plain = {"-a"};
    plain.insert(plain.end(), extra.begin(), extra.end());
    std::vector<std::string> settling = {"-a", "-s"};
    settling.insert(settling.end(), extra.begin(), extra.end());
    const run_result without = where.run(plain);
    const run_result with = where.run(settling);
    EXPECT_EQ(with.status, without.status);
    std::string expected = without.standard_error;
    if (extra.front() == "-v") {
      const std::string before = "pairsift: Will NOT alter";
      expected.insert(expected.find(before),
                      "pairsift: Previews: 0 stretch(es) looked at, 0 settled, 0 left "
                      "ambiguous\n");
    }
    EXPECT_EQ(with.standard_error, expected);
  }
}

namespace {

// An intervalometer firing both cameras every 5 s, the right clock `behind` seconds behind the
// left one; shot k is frame k of the scene. The right camera was started a shot late and
// stopped a shot late, so that its numbers run one behind: the delta a shot away pairs every
// image, the true one all but two.
void write_time_lapse(shoot& where, const layered_scene::scene& scene, std::int32_t shots,
                      std::int64_t behind) {
  const std::int64_t start = utc("2019-05-02 09:00:00");
  const auto view = [&scene](std::int32_t shot, bool right) {
    return as_text(layered_scene::tiff_with_thumbnail(
        layered_scene::encode_jpeg(layered_scene::render(scene, shot, right),
                                   layered_scene::view_width, layered_scene::view_height)));
  };
  for (std::int32_t shot = 0; shot <= shots; ++shot) {
    const std::int64_t time = start + 5 * shot;
    if (shot < shots) {
      where.image(image_name("Raw-Left", shot + 1), time, view(shot, false));
    }
    if (shot > 0) {
      where.image(image_name("Raw-Right", shot), time - behind, view(shot, true));
    }
  }
}

} // namespace

// Without a reference the times cannot tell a delta from one a shot interval away, and take
// the one that pairs more: here the wrong one, whose own neighbour a shot further is the other
// the times offer. The previews of a changing scene choose the true one among the three, and the
// pairing is done again with it.
TEST(PreviewSettle, PeriodicDeltaIsSettledByAVoteOfWindows) {
  for (const std::int64_t behind : {2, -2}) {
    SCOPED_TRACE(behind);
    shoot where;
    write_time_lapse(where, {1002, layered_scene::motion::changing, 1}, 40, behind);
    const std::string doubt = "pairsift: Ambiguous: the images pair as well at a delta of " +
                              std::to_string(behind - 5) + " seconds as at " +
                              std::to_string(behind - 10) + " seconds (shots every 5 seconds)";
    const run_result times_alone = where.run({"-a", "-w"});
    EXPECT_EQ(lines_starting(times_alone.standard_error, doubt), 1U)
        << times_alone.standard_error.substr(0, 300);
    const run_result settled = where.run({"-a", "-s", "-v", "-c", "-w"});
    EXPECT_EQ(settled.status, 0);
    const std::string line = "pairsift: Settled by the previews: the delta of " +
                             std::to_string(behind) + " seconds, not " +
                             std::to_string(behind - 5) + " (margin 0.";
    EXPECT_EQ(lines_starting(settled.standard_error, line), 1U)
        << settled.standard_error.substr(0, 400);
    EXPECT_EQ(lines_starting(settled.standard_error, "pairsift: Ambiguous"), 0U);
    EXPECT_EQ(lines_starting(settled.standard_error,
                             "pairsift: Previews: 1 stretch(es) looked at, 1 settled, 0 left "
                             "ambiguous"),
              1U);
    // Shot k is left k + 1 and right k.
    EXPECT_EQ(lines_starting(settled.standard_output, "pair,"), 39U);
    for (std::int32_t shot = 1; shot < 40; ++shot) {
      SCOPED_TRACE(shot);
      const std::string left =
          std::to_string(shot + 1) + ",Raw-Left/" + image_name("", shot + 1).substr(1) + ",";
      const std::size_t at = settled.standard_output.find("pair," + left);
      ASSERT_NE(at, std::string::npos);
      // Formatted, not concatenated: gcc 12 at -O2 takes `"," + std::to_string(...)` for an
      // overlapping copy and warns.
      char right[32];
      std::snprintf(right, sizeof right, ",%d,Raw-Right/", shot);
      EXPECT_NE(settled.standard_output.find(right, at), std::string::npos);
    }
    const run_result renamed = where.run({"-a", "-s", "-r", "-w"});
    EXPECT_EQ(renamed.status, 0) << renamed.standard_error.substr(0, 400);
  }
  // Where only the light changes, the previews cannot tell, and -r still stops.
  shoot where;
  write_time_lapse(where, {1002, layered_scene::motion::light, 1}, 40, 2);
  const run_result light = where.run({"-a", "-s", "-r", "-w"});
  EXPECT_EQ(light.status, 1);
  EXPECT_EQ(lines_starting(light.standard_error, "pairsift: Settled"), 0U);
  EXPECT_EQ(lines_starting(light.standard_error,
                           "pairsift: Nothing changed: the delta is ambiguous; give a reference "
                           "pair"),
            1U);
}

// Where no pair around a doubt was decided by the times, the rig is learnt from the readings of
// the doubts themselves; a burst of a moving scene is settled all the same, and rightly.
TEST(PreviewSettle, BurstWithoutDecidedPairsIsSettled) {
  for (const std::uint32_t seed : {1001U, 1003U, 1004U}) {
    SCOPED_TRACE(seed);
    shoot where;
    burst_shoot plan;
    plan.scene.seed = seed;
    plan.before = 0;
    plan.after = 0;
    plan.burst = 9;
    plan.missed = 3;
    write_burst(where, plan);
    const run_result result = where.run({"-a", "-s", "-c", "-w"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(lines_starting(result.standard_error, "pairsift: Ambiguous"), 0U);
    EXPECT_EQ(lines_starting(result.standard_error,
                             "pairsift: Settled by the previews: IMGP0001.PEF to IMGP0009.PEF "
                             "paired with IMGP0001.PEF to IMGP0008.PEF"),
              1U);
    // The right camera missed frame 3: left 3 is lone, and every left after it pairs with the
    // right a number below.
    EXPECT_EQ(result.standard_output.find("pair,3,"), std::string::npos);
    for (std::int32_t left = 4; left <= 9; ++left) {
      SCOPED_TRACE(left);
      const std::string row = "pair," + std::to_string(left) + "," + image_name("Raw-Left", left) +
                              ",2019-05-01T12:00:00+00:00," + std::to_string(left - 1) + ",";
      EXPECT_NE(result.standard_output.find(row), std::string::npos);
    }
  }
}
