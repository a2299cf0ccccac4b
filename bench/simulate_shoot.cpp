// Draws two-camera shoots whose truth is known, and scores pairsift's runs on them.
//
//   simulate_shoot make KIND SEED FOLDER   makes FOLDER/Raw-Left and FOLDER/Raw-Right of empty
//                                          files (IMGP####.PEF) with the drawn times, or of
//                                          JPEGs (IMGP####.JPG) whose exif holds them, writes
//                                          FOLDER/truth and prints the counts and the options a
//                                          careful user of the default mode would give
//   simulate_shoot clone FROM TO           copies a made shoot, file times included, with a
//                                          truth of the copy's inodes (JPEGs are dear to make)
//   simulate_shoot score FOLDER LOG        reads the Matching and Ambiguous lines of a -v run
//                                          and prints: exact (1/0), wrong pairs, missed pairs,
//                                          ambiguous stretches, wrong pairs outside them
//   simulate_shoot check FOLDER            after a -r run: prints the files of true pairs that
//                                          are gone, the numbers whose two files are no true
//                                          pair, and whether every file is where it was
//
// Kinds: slow (20-90 s apart), brisk (4-9 s), dst (an hour off, a lone right test frame first
// in half the shoots), week (1500 shots over a week, clocks 30-50 ppm apart), burst (3-6 frames
// at 4 fps). Each camera misses 2-5% of the shots, the right trigger lags by up to 0.3 s either
// way, and one shoot in four has 2-second file times as on FAT cards.
//
// Two kinds are real JPEGs whose DateTimeOriginal and SubSecTimeOriginal (hundredths, cut, as a
// camera writes them) hold each camera's capture time, written by /usr/bin/exiftool in one
// process per shoot: burst-exif (the bursts above, file times in whole seconds of the same
// clocks) and copied (slow shooting in odd shoots, brisk in even ones, copied without their
// times: every file time is the copy's, 1-4 s apart in copy order, left folder first).
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr std::int64_t first_shot = 1686384000; // 2023-06-10 08:00:00 UTC

struct kind_plan {
  std::vector<double> shot_times;
  double right_behind = 0; // seconds the right clock runs behind
  double drift = 0;        // right clock's rate error, parts per one
  bool right_test_frame = false;
  const char* careful_options = "1=1";
  bool jpeg = false;   // real JPEGs with the capture time in their exif
  bool copied = false; // file times are the copy's, not the camera's
};

void add_bursts(kind_plan& plan, std::mt19937& random) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  double time = 0;
  for (int burst = 0; burst < 60; ++burst) {
    const int frames = 3 + static_cast<int>(4 * unit(random));
    for (int frame = 0; frame < frames; ++frame) {
      plan.shot_times.push_back(time + 0.25 * frame);
    }
    time += 0.25 * frames + 10 + 50 * unit(random);
  }
}

kind_plan draw_kind(const std::string& kind, unsigned seed, std::mt19937& random) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  kind_plan plan;
  double time = 0;
  auto add_gaps = [&](int count, double low, double high) {
    for (int k = 0; k < count; ++k) {
      plan.shot_times.push_back(time);
      time += low + (high - low) * unit(random);
    }
  };
  plan.right_behind = -300 + 600 * unit(random);
  if (kind == "slow") {
    add_gaps(200, 20, 90);
  } else if (kind == "brisk") {
    add_gaps(300, 4, 9);
  } else if (kind == "dst") {
    add_gaps(250, 6, 60);
    plan.right_behind = 3600 + (-90 + 180 * unit(random));
    plan.right_test_frame = unit(random) < 0.5;
    plan.careful_options = "-f";
  } else if (kind == "week") {
    for (int k = 0; k < 1500; ++k) {
      plan.shot_times.push_back(time);
      time += unit(random) < 0.9 ? 20 + 280 * unit(random) : 600 + 6600 * unit(random);
    }
    plan.right_behind = 10 + 190 * unit(random);
    plan.drift = (unit(random) < 0.5 ? -1 : 1) * (30 + 20 * unit(random)) * 1e-6;
    plan.careful_options = "-t 3 1=1";
  } else if (kind == "burst") {
    add_bursts(plan, random);
    plan.careful_options = "-t 1 1=1";
  } else if (kind == "burst-exif") {
    add_bursts(plan, random);
    plan.careful_options = "-t 1 1=1";
    plan.jpeg = true;
  } else if (kind == "copied") {
    if (seed % 2 == 1) {
      add_gaps(200, 20, 90);
    } else {
      add_gaps(300, 4, 9);
    }
    plan.jpeg = true;
    plan.copied = true;
  } else {
    std::fprintf(stderr, "simulate_shoot: unknown kind %s\n", kind.c_str());
    std::exit(2);
  }
  return plan;
}

bool make_folder(const std::string& path) {
  if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
    std::fprintf(stderr, "simulate_shoot: mkdir (%s) failed <%s>\n", path.c_str(),
                 std::strerror(errno));
    return false;
  }
  return true;
}

// The smallest baseline JPEG exiftool will write tags into.
constexpr unsigned char tiny_jpeg[] = {
    0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 0x00, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,
    0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,
    0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,
    0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,
    0x01, 0x01, 0x01, 0x01, 0x01, 0xFF, 0xC0, 0x00, 0x0B, 0x08, 0x00, 0x08, 0x00, 0x08, 0x01, 0x01,
    0x11, 0x00, 0xFF, 0xC4, 0x00, 0x14, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xC4, 0x00, 0x14, 0x10, 0x01, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xDA,
    0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00, 0x3F, 0xFF, 0xD9};

std::string image_name(const std::string& folder, int number, bool jpeg) {
  char name[64];
  std::snprintf(name, sizeof name, jpeg ? "/IMGP%04d.JPG" : "/IMGP%04d.PEF", number);
  return folder + name;
}

[[noreturn]] void fail(const char* call, const std::string& path) {
  std::fprintf(stderr, "simulate_shoot: %s (%s) failed <%s>\n", call, path.c_str(),
               std::strerror(errno));
  std::exit(1);
}

struct planned_image {
  std::string path;
  char side = 'L';
  int number = 0;
  double capture_time = 0; // seconds after first_shot, on the camera's clock
  double file_time = 0;    // the same, for the file's modification time
  ino_t inode = 0;
};

// One truth line: an image, or a true pair of two images, by index into the images.
struct truth_entry {
  int image = -1;
  int left = -1;
  int right = -1;
};

void write_contents(const planned_image& image, bool jpeg) {
  const int fd = open(image.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) {
    fail("open", image.path);
  }
  if (jpeg && write(fd, tiny_jpeg, sizeof tiny_jpeg) != static_cast<ssize_t>(sizeof tiny_jpeg)) {
    fail("write", image.path);
  }
  close(fd);
}

// Dates the file at its file time, cut to the step (whole seconds at least for JPEGs, as a
// card's), and notes its inode.
void date_image(planned_image& image, int step, bool whole_seconds) {
  const double absolute = static_cast<double>(first_shot) + image.file_time;
  auto seconds = static_cast<std::int64_t>(std::floor(absolute));
  long nanoseconds = static_cast<long>((absolute - std::floor(absolute)) * 1e9);
  if (step > 1 || whole_seconds) {
    seconds = seconds / step * step;
    nanoseconds = 0;
  }
  const struct timespec times[2] = {{static_cast<time_t>(seconds), nanoseconds},
                                    {static_cast<time_t>(seconds), nanoseconds}};
  struct stat status {};
  if (utimensat(AT_FDCWD, image.path.c_str(), times, 0) != 0 ||
      stat(image.path.c_str(), &status) != 0) {
    fail("utimensat", image.path);
  }
  image.inode = status.st_ino;
}

// Writes every capture time into its JPEG through one exiftool run over an argument file.
void write_capture_times(const std::vector<planned_image>& images, const std::string& folder) {
  const std::string argument_path = folder + "/exiftool-arguments";
  {
    std::ofstream arguments(argument_path);
    for (const planned_image& image : images) {
      const double absolute = static_cast<double>(first_shot) + image.capture_time;
      const double whole = std::floor(absolute);
      const time_t seconds = static_cast<time_t>(whole);
      const int hundredths = std::min(99, static_cast<int>((absolute - whole) * 100));
      struct tm fields {};
      gmtime_r(&seconds, &fields);
      char stamp[32];
      std::strftime(stamp, sizeof stamp, "%Y:%m:%d %H:%M:%S", &fields);
      char sub_second[16];
      std::snprintf(sub_second, sizeof sub_second, "%02d", hundredths);
      arguments << "-q\n-overwrite_original\n-DateTimeOriginal=" << stamp
                << "\n-SubSecTimeOriginal=" << sub_second << '\n'
                << image.path << "\n-execute\n";
    }
  }
  std::string tool = "/usr/bin/exiftool";
  std::string at = "-@";
  std::string argument_copy = argument_path;
  char* const arguments[] = {tool.data(), at.data(), argument_copy.data(), nullptr};
  pid_t child = 0;
  if (posix_spawn(&child, tool.c_str(), nullptr, nullptr, arguments, environ) != 0) {
    fail("posix_spawn", tool);
  }
  int status = 0;
  if (waitpid(child, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "simulate_shoot: exiftool failed on %s\n", folder.c_str());
    std::exit(1);
  }
  unlink(argument_path.c_str());
}

// Copy order is the left folder, then the right, each by number, a few seconds apart.
void date_by_copy(std::vector<planned_image>& images, std::mt19937& random) {
  std::uniform_int_distribution<int> gap(1, 4);
  double copy_time = 3 * 86400 + 7 * 3600; // three days later, in the evening
  for (const char side : {'L', 'R'}) {
    for (planned_image& image : images) {
      if (image.side == side) {
        image.file_time = copy_time;
        copy_time += gap(random);
      }
    }
  }
}

int make_shoot(const std::string& kind, unsigned seed, const std::string& folder) {
  std::mt19937 random(seed * 7919u + static_cast<unsigned>(kind.size()) * 104729u +
                      static_cast<unsigned>(kind[0]));
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const kind_plan plan = draw_kind(kind, seed, random);
  const int step = seed % 4 == 0 ? 2 : 1;
  const double left_miss_rate = 0.02 + 0.03 * unit(random);
  const double right_miss_rate = 0.02 + 0.03 * unit(random);
  const std::string left = folder + "/Raw-Left";
  const std::string right = folder + "/Raw-Right";
  if (!make_folder(folder) || !make_folder(left) || !make_folder(right)) {
    return 1;
  }
  std::vector<planned_image> images;
  std::vector<truth_entry> truth_entries;
  int left_number = 0;
  int right_number = 0;
  auto add_image = [&](char side, double time) {
    int& number = side == 'L' ? left_number : right_number;
    ++number;
    images.push_back(
        {image_name(side == 'L' ? left : right, number, plan.jpeg), side, number, time, time, 0});
    truth_entries.push_back({static_cast<int>(images.size()) - 1, -1, -1});
    return static_cast<int>(images.size()) - 1;
  };
  if (plan.right_test_frame) {
    const double test_time = -30 - 600 * unit(random);
    add_image('R', test_time - plan.right_behind);
  }
  double burst_jitter = 0;
  for (std::size_t k = 0; k < plan.shot_times.size(); ++k) {
    const double time = plan.shot_times[k];
    // The first shot is taken by both: the careful user pairs it.
    const bool left_took = k == 0 || unit(random) >= left_miss_rate;
    const bool right_took = k == 0 || unit(random) >= right_miss_rate;
    // In a burst the trigger lag is the release's; the frames follow on the camera's own clock.
    if (k == 0 || time - plan.shot_times[k - 1] > 1) {
      burst_jitter = -0.3 + 0.6 * unit(random);
    }
    const double right_time =
        time - plan.right_behind + plan.drift * time + burst_jitter + 0.004 * (unit(random) - 0.5);
    const int left_image = left_took ? add_image('L', time) : -1;
    const int right_image = right_took ? add_image('R', right_time) : -1;
    if (left_took && right_took) {
      truth_entries.push_back({-1, left_image, right_image});
    }
  }
  if (plan.copied) {
    date_by_copy(images, random);
  }
  for (const planned_image& image : images) {
    write_contents(image, plan.jpeg);
  }
  if (plan.jpeg) {
    write_capture_times(images, folder);
  }
  for (planned_image& image : images) {
    date_image(image, step, plan.jpeg);
  }
  std::ofstream truth(folder + "/truth");
  for (const truth_entry& entry : truth_entries) {
    if (entry.image >= 0) {
      const planned_image& image = images[static_cast<std::size_t>(entry.image)];
      truth << image.side << ' ' << image.number << ' ' << image.inode << '\n';
    } else {
      const planned_image& l = images[static_cast<std::size_t>(entry.left)];
      const planned_image& r = images[static_cast<std::size_t>(entry.right)];
      truth << "P " << l.number << ' ' << r.number << ' ' << l.inode << ' ' << r.inode << '\n';
    }
  }
  std::printf("%d %d %s\n", left_number, right_number, plan.careful_options);
  return 0;
}

// Copies every image of FROM's two folders to TO with its file time, and FROM's truth with each
// inode replaced by its copy's.
int clone_shoot(const std::string& from, const std::string& to) {
  std::map<ino_t, ino_t> copy_of;
  if (!make_folder(to)) {
    return 1;
  }
  for (const char* side : {"/Raw-Left", "/Raw-Right"}) {
    if (!make_folder(to + side)) {
      return 1;
    }
    DIR* directory = opendir((from + side).c_str());
    if (directory == nullptr) {
      fail("opendir", from + side);
    }
    while (const dirent* entry = readdir(directory)) {
      if (entry->d_name[0] == '.') {
        continue;
      }
      const std::string source = from + side + "/" + entry->d_name;
      const std::string target = to + side + "/" + entry->d_name;
      struct stat source_status {};
      if (stat(source.c_str(), &source_status) != 0) {
        fail("stat", source);
      }
      {
        std::ifstream in(source, std::ios::binary);
        std::ofstream out(target, std::ios::binary | std::ios::trunc);
        out << in.rdbuf();
      }
      const struct timespec times[2] = {source_status.st_atim, source_status.st_mtim};
      struct stat target_status {};
      if (utimensat(AT_FDCWD, target.c_str(), times, 0) != 0 ||
          stat(target.c_str(), &target_status) != 0) {
        fail("utimensat", target);
      }
      copy_of[source_status.st_ino] = target_status.st_ino;
    }
    closedir(directory);
  }
  std::ifstream in(from + "/truth");
  std::ofstream out(to + "/truth");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string tag;
    fields >> tag;
    out << tag;
    int numbers = tag == "P" ? 2 : 1;
    for (std::string word; fields >> word; --numbers) {
      if (numbers > 0) {
        out << ' ' << word;
      } else {
        out << ' ' << copy_of[static_cast<ino_t>(std::strtoull(word.c_str(), nullptr, 10))];
      }
    }
    out << '\n';
  }
  return 0;
}

struct truth_table {
  std::set<std::pair<int, int>> pairs;           // by original numbers
  std::set<std::pair<ino_t, ino_t>> inode_pairs; // by inodes
  std::set<ino_t> paired_inodes;                 // files of true pairs
  std::map<std::string, ino_t> original;         // "L 12" -> inode
};

truth_table read_truth(const std::string& folder) {
  truth_table truth;
  std::ifstream in(folder + "/truth");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string tag;
    fields >> tag;
    if (tag == "P") {
      int l = 0;
      int r = 0;
      ino_t li = 0;
      ino_t ri = 0;
      fields >> l >> r >> li >> ri;
      truth.pairs.insert({l, r});
      truth.inode_pairs.insert({li, ri});
      truth.paired_inodes.insert(li);
      truth.paired_inodes.insert(ri);
    } else {
      int number = 0;
      ino_t inode = 0;
      fields >> number >> inode;
      truth.original[tag + " " + std::to_string(number)] = inode;
    }
  }
  return truth;
}

int number_after(const std::string& text, const std::string& marker, std::size_t from,
                 std::size_t& at) {
  at = text.find(marker, from);
  if (at == std::string::npos) {
    return -1;
  }
  at += marker.size();
  return std::atoi(text.c_str() + at);
}

int score_run(const std::string& folder, const std::string& log_path) {
  const truth_table truth = read_truth(folder);
  std::ifstream log(log_path);
  std::set<std::pair<int, int>> found;
  struct stretch {
    int first_left, last_left, first_right, last_right;
  };
  std::vector<stretch> stretches;
  std::string line;
  while (std::getline(log, line)) {
    std::size_t at = 0;
    if (line.find(": Matching ") != std::string::npos) {
      const int l = number_after(line, "Raw-Left/IMGP", 0, at);
      const int r = number_after(line, "Raw-Right/IMGP", at, at);
      found.insert({l, r});
    } else if (line.find(": Ambiguous: ") != std::string::npos) {
      stretch s{};
      s.first_left = number_after(line, "Raw-Left/IMGP", 0, at);
      s.last_left = number_after(line, "Raw-Left/IMGP", at, at);
      s.first_right = number_after(line, "Raw-Right/IMGP", at, at);
      s.last_right = number_after(line, "Raw-Right/IMGP", at, at);
      stretches.push_back(s);
    }
  }
  auto excused = [&](int l, int r) {
    for (const stretch& s : stretches) {
      if ((l >= s.first_left && l <= s.last_left) || (r >= s.first_right && r <= s.last_right)) {
        return true;
      }
    }
    return false;
  };
  int wrong = 0;
  int wrong_outside = 0;
  for (const auto& pair : found) {
    if (truth.pairs.count(pair) == 0) {
      ++wrong;
      wrong_outside += excused(pair.first, pair.second) ? 0 : 1;
    }
  }
  int missed = 0;
  int missed_outside = 0;
  for (const auto& pair : truth.pairs) {
    if (found.count(pair) == 0) {
      ++missed;
      missed_outside += excused(pair.first, pair.second) ? 0 : 1;
    }
  }
  std::printf("%d %d %d %zu %d\n", wrong == 0 && missed == 0 ? 1 : 0, wrong, missed,
              stretches.size(), wrong_outside + missed_outside);
  return 0;
}

// Inode of every file in a folder, by number.
std::map<int, ino_t> list_folder(const std::string& folder) {
  std::map<int, ino_t> files;
  DIR* directory = opendir(folder.c_str());
  if (directory == nullptr) {
    return files;
  }
  while (const dirent* entry = readdir(directory)) {
    if (std::strncmp(entry->d_name, "IMGP", 4) == 0) {
      files[std::atoi(entry->d_name + 4)] = entry->d_ino;
    }
  }
  closedir(directory);
  return files;
}

int check_folders(const std::string& folder) {
  const truth_table truth = read_truth(folder);
  const std::map<int, ino_t> left = list_folder(folder + "/Raw-Left");
  const std::map<int, ino_t> right = list_folder(folder + "/Raw-Right");
  std::set<ino_t> present;
  for (const auto& [number, inode] : left) {
    present.insert(inode);
  }
  for (const auto& [number, inode] : right) {
    present.insert(inode);
  }
  int deleted = 0;
  for (ino_t inode : truth.paired_inodes) {
    deleted += present.count(inode) == 0 ? 1 : 0;
  }
  int mixed = 0;
  for (const auto& [number, inode] : left) {
    const auto partner = right.find(number);
    if (partner != right.end() && truth.inode_pairs.count({inode, partner->second}) == 0) {
      ++mixed;
    }
  }
  bool untouched = true;
  for (const auto& [name, inode] : truth.original) {
    const int number = std::atoi(name.c_str() + 2);
    const std::map<int, ino_t>& side = name[0] == 'L' ? left : right;
    const auto file = side.find(number);
    untouched = untouched && file != side.end() && file->second == inode;
  }
  std::printf("%d %d %d\n", deleted, mixed, untouched ? 1 : 0);
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "make") == 0) {
    return make_shoot(argv[2], static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10)), argv[4]);
  }
  if (argc == 4 && std::strcmp(argv[1], "clone") == 0) {
    return clone_shoot(argv[2], argv[3]);
  }
  if (argc == 4 && std::strcmp(argv[1], "score") == 0) {
    return score_run(argv[2], argv[3]);
  }
  if (argc == 3 && std::strcmp(argv[1], "check") == 0) {
    return check_folders(argv[2]);
  }
  std::fprintf(stderr, "usage: simulate_shoot make KIND SEED FOLDER | clone FROM TO | "
                       "score FOLDER LOG | check FOLDER\n");
  return 2;
}
