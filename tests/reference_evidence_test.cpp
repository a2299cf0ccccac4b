// The default mode's check leaves the offset vote out where its answer could not contradict the
// reference: the verdict must be the one of the whole weighing.
#include "auto_pairing.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

struct drawn_times {
  std::vector<std::int64_t> left; // per index, 0 absent
  std::vector<std::int64_t> right;
};

// Shots 20 to 90 s apart, a few missed on each side, the right clock `behind` seconds behind
// with a jitter of up to `jitter` seconds either way.
drawn_times draw(std::int32_t count, std::int64_t behind, std::int64_t jitter, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<std::int64_t> gap_of(20, 90);
  std::uniform_int_distribution<std::int64_t> jitter_of(-jitter, jitter);
  std::uniform_int_distribution<int> percent(0, 99);
  drawn_times drawn;
  std::int64_t time = 1686384000;
  for (std::int32_t index = 0; index < count; ++index) {
    time += gap_of(random);
    drawn.left.push_back(percent(random) < 3 ? 0 : time);
    drawn.right.push_back(percent(random) < 3 ? 0 : time - behind + jitter_of(random));
  }
  return drawn;
}

// Twenty shots, none missed, the right clock 97 s behind for the first ten and 98 s for the rest.
drawn_times two_offsets() {
  drawn_times drawn = draw(20, 97, 0, 6);
  for (std::size_t index = 10; index < drawn.right.size(); ++index) {
    drawn.left[index] = drawn.left[index] != 0 ? drawn.left[index] : drawn.right[index] + 97;
    drawn.right[index] = drawn.left[index] - 98;
  }
  for (std::size_t index = 0; index < 10; ++index) {
    drawn.left[index] = drawn.left[index] != 0 ? drawn.left[index] : drawn.right[index] + 97;
    drawn.right[index] = drawn.left[index] - 97;
  }
  return drawn;
}

reference_evidence weigh(const drawn_times& drawn, std::int64_t reference_delta,
                         bool only_to_contradict) {
  side_times times;
  times.left = drawn.left.data();
  times.right = drawn.right.data();
  times.count = static_cast<std::int32_t>(drawn.left.size());
  auto_work work;
  EXPECT_TRUE(allocate_auto_work(work, times.count));
  return weigh_reference(times, reference_delta, 10, work, 0, 0, only_to_contradict);
}

TEST(ReferenceWeighing, LeavingOutTheVoteNeverChangesTheVerdict) {
  const struct {
    const char* name;
    drawn_times drawn;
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
    const reference_evidence whole = weigh(c.drawn, c.reference_delta, false);
    const reference_evidence checked = weigh(c.drawn, c.reference_delta, true);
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
