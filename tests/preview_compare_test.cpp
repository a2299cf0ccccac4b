// The previews' pieces on generated scenes: the raw-like file's thumbnail as exiftool finds it,
// where the answer says it lies, decoding, the two scores, and the decision on a stretch.
#include "layered_scene.h"
#include "preview_compare.h"
#include "preview_read.h"
#include "preview_settle.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

using namespace pairsift_test;

namespace {

std::string tool_output(const std::string& command) {
  std::string out;
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    return out;
  }
  char buffer[4096];
  for (std::size_t got = 0; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
    out.append(buffer, got);
  }
  pclose(pipe);
  return out;
}

struct decoded {
  std::vector<std::uint8_t> pixels = std::vector<std::uint8_t>(preview_pixels);
  grey_preview view{0, nullptr};
  decoded() {
    view.pixels = pixels.data();
  }
};

class Previews : public ::testing::Test {
protected:
  Previews() {
    decoder.scratch = scratch.data();
    EXPECT_TRUE(start_decoder(decoder));
  }
  ~Previews() override {
    end_decoder(decoder);
  }
  bool decode(const std::vector<std::uint8_t>& jpeg, decoded& out) {
    return decode_preview(decoder, jpeg.data(), jpeg.size(), out.view);
  }
  void decode_view(const layered_scene::scene& setting, std::int32_t frame, bool right,
                   decoded& out) {
    ASSERT_TRUE(
        decode(layered_scene::encode_jpeg(layered_scene::render(setting, frame, right),
                                          layered_scene::view_width, layered_scene::view_height),
               out));
  }
  std::vector<std::uint8_t> scratch = std::vector<std::uint8_t>(largest_decoded_pixels);
  jpeg_decoder decoder;
};

} // namespace

// exiftool finds the JPEG as the thumbnail, and says where it lies in the file; the bytes read
// from there are the JPEG itself.
TEST_F(Previews, ThumbnailOfTheRawLikeFileIsFoundAndRead) {
  shoot where;
  const layered_scene::scene setting{5, layered_scene::motion::moving, 1};
  const std::vector<std::uint8_t> jpeg =
      layered_scene::encode_jpeg(layered_scene::render(setting, 0, false),
                                 layered_scene::view_width, layered_scene::view_height);
  const std::string path = (where.root() / "IMGP0001.PEF").string();
  ASSERT_TRUE(layered_scene::write_file(path, layered_scene::tiff_with_thumbnail(jpeg)));
  EXPECT_EQ(tool_output(std::string(real_exiftool) + " -b -ThumbnailImage " + path),
            std::string(jpeg.begin(), jpeg.end()));

  std::string command = std::string(real_exiftool) + " -T";
  for (const char* tag : preview_tags) {
    command += std::string(" ") + tag;
  }
  const std::string answer = tool_output(command + " " + path);
  preview_places places;
  ASSERT_EQ(read_preview_places(answer.c_str(), places), 1) << answer;
  EXPECT_EQ(places[0].length, static_cast<std::int64_t>(jpeg.size()));
  std::vector<std::uint8_t> bytes(jpeg.size() + 16);
  const char* failed_call = nullptr;
  ASSERT_EQ(read_preview_bytes(path.c_str(), places[0], bytes.data(), bytes.size(), failed_call),
            preview_bytes::read);
  bytes.resize(jpeg.size());
  EXPECT_EQ(bytes, jpeg);
  // A place beyond the buffer, past the end of the file, or on bytes that are no JPEG.
  EXPECT_EQ(read_preview_bytes(path.c_str(), places[0], bytes.data(), jpeg.size() - 1, failed_call),
            preview_bytes::not_jpeg);
  EXPECT_EQ(read_preview_bytes(path.c_str(), {places[0].offset + 100, places[0].length},
                               bytes.data(), bytes.size(), failed_call),
            preview_bytes::not_jpeg);
  EXPECT_EQ(read_preview_bytes(path.c_str(), {0, 64}, bytes.data(), bytes.size(), failed_call),
            preview_bytes::not_jpeg);
  EXPECT_EQ(read_preview_bytes((path + ".gone").c_str(), places[0], bytes.data(), bytes.size(),
                               failed_call),
            preview_bytes::failed);
  EXPECT_STREQ(failed_call, "open");
}

TEST(PreviewPlaces, AnswerColumnsAreReadSmallestFirst) {
  const struct {
    const char* answer;
    std::int32_t count;
    std::int64_t first_offset, first_length;
  } cases[] = {
      {"1234\t5000\t-\t-\t-\t-", 1, 1234, 5000},
      {"-\t-\t-\t-\t-\t-", 0, 0, 0},
      {"", 0, 0, 0},
      {"900\t70000\t80000\t6000\t-\t-", 2, 80000, 6000},
      {"12x\t5000\t10\t0\t20\t300", 1, 20, 300}, // a broken offset, a length of zero
      {"-5\t100\t0\t100", 1, 0, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    preview_places places;
    EXPECT_EQ(read_preview_places(c.answer, places), c.count);
    EXPECT_EQ(places[0].offset, c.first_offset);
    EXPECT_EQ(places[0].length, c.first_length);
  }
}

TEST_F(Previews, DecodingScalesToThePreviewWidth) {
  decoded out;
  const layered_scene::scene setting{9, layered_scene::motion::still, 0};
  decode_view(setting, 0, false, out);
  EXPECT_EQ(out.view.height,
            preview_width * layered_scene::view_height / layered_scene::view_width);
  // Narrower than the preview width, or no JPEG at all.
  const std::string tiny = tiny_jpeg();
  EXPECT_FALSE(decode({tiny.begin(), tiny.end()}, out));
  EXPECT_FALSE(decode({0xff, 0xd8, 0xff, 0x00, 0x12}, out));
}

// Within a stretch the true partner scores best of its neighbours by both scores, on scenes
// that move up and down and on a time-lapse of a changing scene.
TEST_F(Previews, TruePartnerScoresBestAmongNeighbours) {
  using layered_scene::motion;
  for (const motion kind : {motion::moving, motion::changing}) {
    for (const std::uint32_t seed : {11U, 12U, 13U}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(kind)) + " seed " + std::to_string(seed));
      const layered_scene::scene setting{seed, kind, 1};
      std::vector<decoded> lefts(5);
      std::vector<decoded> rights(5);
      for (std::int32_t frame = 0; frame < 5; ++frame) {
        decode_view(setting, frame, false, lefts[static_cast<std::size_t>(frame)]);
        decode_view(setting, frame, true, rights[static_cast<std::size_t>(frame)]);
      }
      rig_model rig;
      ASSERT_TRUE(measure_rig(lefts[0].view, rights[0].view, rig));
      EXPECT_EQ(rig.vertical, -setting.rig_vertical);
      EXPECT_LE(rig.low_shift, rig.high_shift);
      rig.low_shift -= 4;
      rig.high_shift += 4;
      const decoded& left = lefts[2];
      const double gradient = gradient_score(left.view, rights[2].view, rig);
      const double census = census_score(left.view, rights[2].view, rig);
      for (const std::size_t other : {0U, 1U, 3U, 4U}) {
        EXPECT_GT(gradient, gradient_score(left.view, rights[other].view, rig)) << other;
        EXPECT_GT(census, census_score(left.view, rights[other].view, rig)) << other;
      }
    }
  }
}

// The frames of a camera: as they stand alike in a still scene, alike once shifted sideways
// when the subjects move sideways, once shifted up or down when they move so.
TEST_F(Previews, FrameChangesShowHowTheSceneMoved) {
  using layered_scene::motion;
  const auto change = [this](motion kind) {
    decoded first;
    decoded second;
    const layered_scene::scene setting{21, kind, 1};
    decode_view(setting, 3, false, first);
    decode_view(setting, 4, false, second);
    return compare_frames(first.view, second.view);
  };
  const frame_change still = change(motion::still);
  EXPECT_GT(still.unshifted, 0.95);
  EXPECT_DOUBLE_EQ(still.sideways, still.unshifted);
  const frame_change sideways = change(motion::sideways);
  EXPECT_GT(sideways.sideways - sideways.unshifted, 2 * (sideways.upright - sideways.unshifted));
  const frame_change upright = change(motion::moving);
  EXPECT_GT(upright.upright - upright.unshifted, 2 * (upright.sideways - upright.unshifted));
}

namespace {

// A stretch of three lefts and two rights, every pair allowed, two pairs: the second left is the
// one without a partner when the scores say so.
struct small_stretch {
  std::uint8_t allowed[6] = {1, 1, 1, 1, 1, 1};
  double gradient[6] = {0.80, 0.60, 0.62, 0.64, 0.58, 0.82};
  double census[6] = {0.90, 0.80, 0.81, 0.82, 0.79, 0.91};
  stretch_scores scores() const {
    stretch_scores out;
    out.lefts = 3;
    out.rights = 2;
    out.allowed = allowed;
    out.gradient = gradient;
    out.census = census;
    out.pairs = 2;
    out.frames = {0.5, 0.52, 0.6};
    return out;
  }
};

} // namespace

TEST(StretchDecision, TakesOnlyAClearReadingBothScoresChoose) {
  const std::size_t bytes = reading_space_bytes();
  std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[bytes]);
  reading_space space;
  place_reading_space(block.get(), space);

  small_stretch clear;
  stretch_decision decision = decide_stretch(clear.scores(), space);
  EXPECT_TRUE(decision.settled);
  EXPECT_EQ(decision.picks[0], 0);
  EXPECT_EQ(decision.picks[1], -1);
  EXPECT_EQ(decision.picks[2], 1);
  // The next readings of two pairs give the second left a partner in place of the first or the
  // third: 1.44 against 1.62, one pair differing, 0.18. The best reading of one pair fewer that
  // shares none, as a double miss would leave it, scores 0.64 a pair against 0.81: 0.17.
  EXPECT_NEAR(decision.margin, 0.17, 1e-4);

  // Frames alike as a whole, yet not where the scene changes (a subject moving before a still
  // background): the weighted scores settle it.
  {
    stretch_scores scores = clear.scores();
    scores.frames = {0.9, 0.9, 0.9};
    scores.plain = clear.gradient;
    scores.changed_frames = 0.5;
    EXPECT_TRUE(decide_stretch(scores, space).settled);
  }

  // As many lefts as rights: no other reading of as many pairs, but the frames one along (0.70
  // against 0.81 a pair), and each pair against its images' neighbours: the first left beats
  // the second right by 0.10 only.
  {
    const std::uint8_t allowed[4] = {1, 1, 1, 1};
    const double gradient[4] = {0.80, 0.70, 0.55, 0.82};
    const double census[4] = {0.90, 0.85, 0.80, 0.91};
    stretch_scores scores = clear.scores();
    scores.lefts = 2;
    scores.allowed = allowed;
    scores.gradient = gradient;
    scores.census = census;
    const stretch_decision square = decide_stretch(scores, space);
    EXPECT_TRUE(square.settled);
    EXPECT_NEAR(square.margin, 0.80 - 0.70, 1e-4);
    double closer[4] = {0.80, 0.80, 0.55, 0.82};
    scores.gradient = closer;
    EXPECT_FALSE(decide_stretch(scores, space).settled);
  }

  const struct {
    const char* why;
    void (*change)(small_stretch&, stretch_scores&);
  } cases[] = {
      {"close", [](small_stretch& s, stretch_scores&) { s.gradient[2] = 0.79; }},
      {"census disagrees", [](small_stretch& s, stretch_scores&) { s.census[2] = 0.95; }},
      {"still frames",
       [](small_stretch&, stretch_scores& t) {
         t.frames = {0.9, 0.9, 0.9};
       }},
      {"sideways motion",
       [](small_stretch&, stretch_scores& t) {
         t.frames = {0.5, 0.78, 0.52};
       }},
      {"one reading",
       [](small_stretch& s, stretch_scores&) {
         s.allowed[1] = s.allowed[2] = s.allowed[3] = s.allowed[4] = 0;
       }},
      {"more pairs than the times found", [](small_stretch&, stretch_scores& t) { t.pairs = 3; }},
      {"a neighbour's census as close",
       [](small_stretch& s, stretch_scores&) { s.census[1] = 0.90; }},
      // The third left leads the second right's other left by 0.03, beyond the margin, but far
      // less than the first pair leads its neighbours (0.18): the two frames a double miss
      // leaves over.
      {"a pair leading its neighbours by far less",
       [](small_stretch& s, stretch_scores&) { s.gradient[3] = 0.79; }},
      {"still where the scene changes",
       [](small_stretch& s, stretch_scores& t) {
         t.frames = {0.5, 0.5, 0.5}; // alike as a whole only as much as no pair is
         t.plain = s.gradient;
         t.changed_frames = 0.9;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    small_stretch changed;
    stretch_scores scores = changed.scores();
    c.change(changed, scores);
    EXPECT_FALSE(decide_stretch(scores, space).settled);
  }
}
