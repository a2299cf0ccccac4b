// -s end to end: shoots whose images carry previews of generated scenes, run through the real
// binary with the real exiftool.
#include "layered_scene.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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
  std::int32_t before = 6;     // slow shots before the burst, 30 s apart
  std::int32_t burst = 8;      // frames of the burst
  std::int32_t after = 6;      // slow shots after it
  std::int32_t missed = 4;     // the burst frame the right camera misses, from 1
  bool previews = true;        // else the files hold no preview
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
    where.image(image_name("Raw-Left", ++left_number), start + whole, view(false));
    const bool right_missed = shot == plan.before + plan.missed - 1;
    if (!right_missed) {
      where.image(image_name("Raw-Right", ++right_number), start + whole, view(true));
    }
  }
}

} // namespace

TEST(PreviewSettle, Experiment) {
  for (int kind = 0; kind < 6; ++kind) {
  if (kind == 1) continue;
  for (std::uint32_t seed = 1001; seed < 1016; ++seed) {
  shoot where;
  burst_shoot plan;
  plan.scene.seed = seed;
  plan.scene.kind = static_cast<layered_scene::motion>(kind);
  plan.missed = 1 + static_cast<std::int32_t>(seed % 8);
  std::printf("KIND %d seed %u missed %d\n", kind, seed, plan.missed);
  write_burst(where, plan);
  for (const auto& args : {std::vector<std::string>{"-a", "-s", "-v", "-w"}}) {
    run_options o; o.environment={"PV_DEBUG=1"}; const run_result result = where.run(args, o);
    std::printf("%s\n", result.standard_error.c_str());
  }
  }
  }
}
