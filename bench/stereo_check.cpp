// Scores the previews' comparison on a real stereo sequence: the views left01.jpg to leftNN.jpg
// and right01.jpg to rightNN.jpg of one rig in a folder, a number missing on either side left
// out of both. Each view is decoded and scaled as -s
// does it, and every left view is scored against every right view under the rig the other
// pairs teach, as the decided pairs around a doubt teach it to -s (the median vertical offset,
// the range of shifts four pixels wider). Prints per left view its own right view's two scores,
// the best other right view's, and whether its own is best by both; exit status 1 when one is
// not, 2 when the views cannot be read.
//
//   stereo_check FOLDER [COUNT]   (COUNT defaults to 14)
#include "preview_compare.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// The rig as every pair but one shows it.
rig_model rig_without(const std::vector<grey_preview>& lefts,
                      const std::vector<grey_preview>& rights, std::size_t left_out) {
  constexpr std::int32_t slack = 4;
  std::vector<std::int32_t> verticals;
  rig_model rig = unlearnt_rig();
  std::int32_t low = preview_width;
  std::int32_t high = -preview_width;
  for (std::size_t k = 0; k < lefts.size(); ++k) {
    rig_model one;
    if (k != left_out && measure_rig(lefts[k], rights[k], one)) {
      verticals.push_back(one.vertical);
      low = std::min(low, one.low_shift);
      high = std::max(high, one.high_shift);
    }
  }
  if (verticals.empty()) {
    return rig;
  }
  std::sort(verticals.begin(), verticals.end());
  rig.vertical = verticals[verticals.size() / 2];
  rig.low_shift = std::max(rig.low_shift, low - slack);
  rig.high_shift = std::min(rig.high_shift, high + slack);
  return rig;
}

bool read_view(jpeg_decoder& decoder, const std::string& path, std::vector<std::uint8_t>& pixels,
               grey_preview& view) {
  std::ifstream file(path, std::ios::binary);
  const std::vector<std::uint8_t> jpeg{std::istreambuf_iterator<char>(file),
                                       std::istreambuf_iterator<char>()};
  pixels.assign(preview_pixels, 0);
  view.pixels = pixels.data();
  if (jpeg.empty() || !decode_preview(decoder, jpeg.data(), jpeg.size(), view)) {
    std::fprintf(stderr, "stereo_check: %s cannot be read as a JPEG at least %d pixels wide\n",
                 path.c_str(), preview_width);
    return false;
  }
  return true;
}

std::string view_name(const std::string& folder, const char* side, int number) {
  char name[32];
  std::snprintf(name, sizeof name, "/%s%02d.jpg", side, number);
  return folder + name;
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: stereo_check FOLDER [COUNT]\n");
    return 2;
  }
  const std::string folder = argv[1];
  const int count = argc == 3 ? std::atoi(argv[2]) : 14;
  std::vector<std::uint8_t> scratch(largest_decoded_pixels);
  jpeg_decoder decoder;
  decoder.scratch = scratch.data();
  if (count < 2 || !start_decoder(decoder)) {
    return 2;
  }
  std::vector<int> numbers;
  for (int k = 1; k <= count; ++k) {
    struct stat status {};
    if (stat(view_name(folder, "left", k).c_str(), &status) == 0 &&
        stat(view_name(folder, "right", k).c_str(), &status) == 0) {
      numbers.push_back(k);
    }
  }
  const std::size_t views = numbers.size();
  std::vector<std::vector<std::uint8_t>> left_pixels(views);
  std::vector<std::vector<std::uint8_t>> right_pixels(views);
  std::vector<grey_preview> lefts(views);
  std::vector<grey_preview> rights(views);
  for (std::size_t at = 0; at < views; ++at) {
    if (!read_view(decoder, view_name(folder, "left", numbers[at]), left_pixels[at], lefts[at]) ||
        !read_view(decoder, view_name(folder, "right", numbers[at]), right_pixels[at],
                   rights[at])) {
      end_decoder(decoder);
      return 2;
    }
  }
  end_decoder(decoder);
  if (views < 2) {
    std::fprintf(stderr, "stereo_check: fewer than two pairs of views in %s\n", folder.c_str());
    return 2;
  }
  int best = 0;
  std::printf("| Left view | Own gradient | Best other gradient | Own census | Best other census | "
              "Own best by both |\n|---|---|---|---|---|---|\n");
  const int pairs = static_cast<int>(views);
  for (int l = 0; l < pairs; ++l) {
    const grey_preview& left = lefts[static_cast<std::size_t>(l)];
    const rig_model rig = rig_without(lefts, rights, static_cast<std::size_t>(l));
    const double own_gradient = gradient_score(left, rights[static_cast<std::size_t>(l)], rig);
    const double own_census = census_score(left, rights[static_cast<std::size_t>(l)], rig);
    double other_gradient = -2;
    double other_census = -2;
    for (int r = 0; r < pairs; ++r) {
      if (r != l) {
        other_gradient = std::max(other_gradient,
                                  gradient_score(left, rights[static_cast<std::size_t>(r)], rig));
        other_census =
            std::max(other_census, census_score(left, rights[static_cast<std::size_t>(r)], rig));
      }
    }
    const bool own_best = own_gradient > other_gradient && own_census > other_census;
    best += own_best ? 1 : 0;
    std::printf("| left%02d | %.3f | %.3f | %.3f | %.3f | %s |\n",
                numbers[static_cast<std::size_t>(l)], own_gradient, other_gradient, own_census,
                other_census, own_best ? "yes" : "no");
  }
  std::printf("\n%d of %d left views score their own right view best among all %d\n", best, pairs,
              pairs);
  return best == pairs ? 0 : 1;
}
