// The default mode's check leaves the offset vote out where its answer could not contradict the
// reference: the verdict must be the one of the whole weighing.
#include "auto_pairing.h"
#include "model_tables.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

using pairsift_test::frame;
using pairsift_test::shot_model;

// Shots 20 to 90 s apart, a few files lost on each side, the right clock `behind` seconds behind
// with a jitter of up to `jitter` seconds either way.
shot_model draw(std::int32_t count, std::int64_t behind, std::int64_t jitter, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<std::int64_t> gap_of(20, 90);
  std::uniform_int_distribution<std::int64_t> jitter_of(-jitter, jitter);
  std::uniform_int_distribution<int> percent(0, 99);
  shot_model shots;
  std::int64_t time = 1686384000;
  for (std::int32_t index = 0; index < count; ++index) {
    time += gap_of(random);
    const frame left = percent(random) < 3 ? frame::lost() : frame(time);
    shots.add(left, percent(random) < 3 ? frame::lost() : frame(time - behind + jitter_of(random)));
  }
  return shots;
}

// Twenty shots, none lost, the right clock 97 s behind for the first ten and 98 s for the rest; a
// left file the draw lost is put back 97 s after its right one.
shot_model two_offsets() {
  const shot_model drawn = draw(20, 97, 0, 6);
  const std::vector<std::int64_t> left = drawn.left_times();
  const std::vector<std::int64_t> right = drawn.right_times();
  shot_model shots;
  for (std::size_t index = 0; index < left.size(); ++index) {
    const std::int64_t time = left[index] != 0 ? left[index] : right[index] + 97;
    shots.add(time, time - (index < 10 ? 97 : 98));
  }
  return shots;
}

reference_evidence weigh(const shot_model& shots, std::int64_t reference_delta,
                         bool only_to_contradict) {
  const model_times drawn(shots);
  auto_work work;
  EXPECT_TRUE(allocate_auto_work(work, drawn.times().count));
  return weigh_reference(drawn.times(), reference_delta, 10, work, 0, 0, only_to_contradict);
}

TEST(ReferenceWeighing, LeavingOutTheVoteNeverChangesTheVerdict) {
  const struct {
    const char* name;
    shot_model shots;
    std::int64_t reference_delta;
    bool vote_left_out;
  } cases[] = {
      {"the reference right, no jitter", draw(2000, 97, 0, 1), 97, true},
      // Most pairs lie more than the file-time step off any delta: neither pairs half the side.
      {"the reference right, wide jitter", draw(2000, 97, 6, 2), 97, false},
      {"the reference an hour off", draw(2000, 97, 0, 3), 97 + 3600, false},
      {"the reference three seconds off", draw(2000, 97, 1, 4), 100, false},
      {"few images", draw(15, 97, 0, 5), 97, false},
      // The reference pairs exactly half the smaller side, the images' delta all of it.
      {"the reference pairs half", two_offsets(), 96, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const reference_evidence whole = weigh(c.shots, c.reference_delta, false);
    const reference_evidence checked = weigh(c.shots, c.reference_delta, true);
    EXPECT_EQ(reference_contradicted(checked), reference_contradicted(whole));
    EXPECT_EQ(checked.reference_pairs, whole.reference_pairs);
    EXPECT_EQ(checked.smaller_side, whole.smaller_side);
    EXPECT_EQ(!checked.vote.found, c.vote_left_out);
    if (checked.vote.found) {
      EXPECT_EQ(checked.vote.delta, whole.vote.delta);
      EXPECT_EQ(checked.image_pairs, whole.image_pairs);
    }
  }
}

} // namespace
