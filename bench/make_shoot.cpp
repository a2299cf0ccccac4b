// Makes a generated two-camera shoot for the benchmark: Left/ and Right/ below a folder, files
// named IMG######.RAW, empty, with modification times like a real day of shooting.
//
//   make_shoot FOLDER PAIRS [SEED [COMPANIONS [MISSED]]]
//
// Each camera misses about MISSED% (default 2) of the shots (never the same shot, never the first),
// shots are 20 to
// 90 seconds apart, the right clock runs 97 seconds behind, and each right time carries a jitter of
// up to 3 seconds either way. With COMPANIONS 1 or 2 each image gets its JPEG (IMG######.JPG) and
// then a sidecar (IMG######.RAW.xmp) beside it, empty as well. Prints the numbers of left and
// right images made.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

namespace {

constexpr std::int64_t first_shot = 1686384000; // 2023-06-10 08:00:00 UTC
constexpr std::int64_t right_clock_behind = 97;

bool make_folder(const char* path) {
  if (mkdir(path, 0755) != 0 && errno != EEXIST) {
    std::fprintf(stderr, "make_shoot: mkdir (%s) failed <%s>\n", path, std::strerror(errno));
    return false;
  }
  return true;
}

bool make_file(const char* folder, std::int32_t number, const char* suffix, std::int64_t time) {
  char path[4096];
  std::snprintf(path, sizeof path, "%s/IMG%06" PRId32 "%s", folder, number, suffix);
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) {
    std::fprintf(stderr, "make_shoot: open (%s) failed <%s>\n", path, std::strerror(errno));
    return false;
  }
  const struct timespec times[2] = {{static_cast<time_t>(time), 0}, {static_cast<time_t>(time), 0}};
  const bool ok = futimens(fd, times) == 0;
  if (!ok) {
    std::fprintf(stderr, "make_shoot: futimens (%s) failed <%s>\n", path, std::strerror(errno));
  }
  close(fd);
  return ok;
}

int companions = 0;

bool make_image(const char* folder, std::int32_t number, std::int64_t time) {
  const char* const suffixes[] = {".RAW", ".JPG", ".RAW.xmp"};
  for (int file = 0; file <= companions; ++file) {
    if (!make_file(folder, number, suffixes[file], time)) {
      return false;
    }
  }
  return true;
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: make_shoot FOLDER PAIRS [SEED [COMPANIONS [MISSED]]]\n");
    return 2;
  }
  const long pairs = std::strtol(argv[2], nullptr, 10);
  const unsigned seed = argc > 3 ? static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10)) : 1u;
  companions = argc > 4 ? static_cast<int>(std::strtol(argv[4], nullptr, 10)) : 0;
  const int missed = argc > 5 ? static_cast<int>(std::strtol(argv[5], nullptr, 10)) : 2;
  if (companions < 0 || companions > 2 || missed < 0 || missed > 40) {
    std::fprintf(stderr, "make_shoot: COMPANIONS must be 0, 1 or 2, MISSED 0 to 40\n");
    return 2;
  }
  char left[4096];
  char right[4096];
  std::snprintf(left, sizeof left, "%s/Left", argv[1]);
  std::snprintf(right, sizeof right, "%s/Right", argv[1]);
  if (!make_folder(argv[1]) || !make_folder(left) || !make_folder(right)) {
    return 1;
  }
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> gap(20, 90);
  std::uniform_int_distribution<int> jitter(-3, 3);
  std::uniform_int_distribution<int> percent(0, 99);
  std::int32_t left_number = 0;
  std::int32_t right_number = 0;
  std::int64_t shot_time = first_shot;
  for (long made = 0; made < pairs;) {
    const int roll = percent(random);
    const bool left_missed = left_number > 0 && roll < missed;
    const bool right_missed = left_number > 0 && roll >= missed && roll < 2 * missed;
    if (!left_missed && !make_image(left, ++left_number, shot_time)) {
      return 1;
    }
    if (!right_missed &&
        !make_image(right, ++right_number, shot_time - right_clock_behind + jitter(random))) {
      return 1;
    }
    made += left_missed || right_missed ? 0 : 1;
    shot_time += gap(random);
  }
  std::printf("%" PRId32 " %" PRId32 "\n", left_number, right_number);
  return 0;
}
