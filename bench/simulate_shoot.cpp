// Draws two-camera shoots whose truth is known, and scores pairsift's runs on them.
//
//   simulate_shoot kinds                   lists the kinds: name, what the kind models,
//                                          whether its times can decide the pairing, and
//                                          whether its files carry previews (tabs)
//   simulate_shoot make KIND SEED FOLDER   makes FOLDER/Raw-Left and FOLDER/Raw-Right of empty
//                                          files (IMGP####.PEF) with the drawn times, or of
//                                          JPEGs (IMGP####.JPG) whose exif holds them, writes
//                                          the truth beside them (FOLDER/truth) and prints the
//                                          counts, a tab, the options a careful user of the
//                                          default mode would give, a tab, the automatic ones
//   simulate_shoot clone FROM TO           copies a made shoot, file times included, with a
//                                          truth of the copy's inodes (JPEGs are dear to make)
//   simulate_shoot score FOLDER LOG LIST   reads a report run's pair list (-c) and the
//                                          Ambiguous lines of its standard error, and prints:
//                                          exact (1/0), wrong pairs, missed pairs, things said
//                                          ambiguous, wrong or missed pairs outside them
//   simulate_shoot check FOLDER            after a -r run: prints the files of true pairs that
//                                          are gone, the numbers whose two files are no true
//                                          pair, and whether every file is where it was
//
// Each camera misses 2-5% of the shots (the first is always a pair), the right trigger lags by
// up to 0.3 s either way (the kind may say otherwise), the right clock is up to 300 s off, and
// one shoot in four has 2-second file times as on FAT cards; the older kinds keep sub-second
// file times otherwise, the newer ones whole seconds, as cameras write them. The kinds and what
// each models are in shoot_kinds below.
//
// The preview kinds write every image as a raw-like file (a minimal TIFF) whose thumbnail is the
// camera's view of a generated scene (bench/layered_scene.h): shot k is frame k of a scene seeded
// by the shoot's seed, so that -s has previews to compare.
//
// The JPEG kinds hold each camera's capture time in DateTimeOriginal and SubSecTimeOriginal
// (hundredths, cut, as a camera writes them), written by /usr/bin/exiftool in one process per
// shoot; their file times are whole seconds of the same clocks, or the copy's (copied: 1-4 s
// apart in copy order, left folder first).
#include "layered_scene.h"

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
constexpr double one_day = 86400;
constexpr double one_hour = 3600;
constexpr double never = 1e18; // a clock nobody touched during the shoot

// One release of the shutter.
struct planned_shot {
  double time = 0;        // true time, seconds after first_shot
  double right_delay = 0; // the right frame's own delay within a burst (the bodies' frame rates)
  char only = 0;          // 'L' or 'R': a mono shot, taken by that camera alone
};

// A camera's clock against the true time, and the one setting (or reset) it may get mid-shoot.
struct camera_clock {
  double offset = 0;       // seconds ahead of the true time
  double drift = 0;        // rate error, parts per one
  double set_at = never;   // true time at which it was set
  double offset_after = 0; // its offset from then on
  double reading(double time) const {
    return time + (time < set_at ? offset : offset_after) + drift * time;
  }
};

constexpr int left_camera = 0;
constexpr int right_camera = 1;

struct kind_plan {
  std::vector<planned_shot> shots;
  camera_clock clocks[2];
  double lag_spread = 0.3; // the right trigger lags by up to this, either way
  bool one_lag = false;    // one lag for the whole shoot (an intervalometer), not one per release
  bool right_test_frame = false;
  bool whole_seconds = false;          // file times in whole seconds (2 s on FAT cards)
  double file_step[2] = {-1, -1};      // a file-time step the kind fixes per camera, in seconds
  const char* careful_options = "1=1"; // a careful user's options in the default mode
  const char* automatic_options = "-a";
  bool jpeg = false;     // real JPEGs with the capture time in their exif
  bool copied = false;   // file times are the copy's, not the camera's
  bool previews = false; // raw-like files whose thumbnails show a generated scene
  layered_scene::motion scene = layered_scene::motion::moving;
};

double draw_between(std::mt19937& random, double low, double high) {
  return low + (high - low) * std::uniform_real_distribution<double>(0.0, 1.0)(random);
}

bool draw_chance(std::mt19937& random, double chance) {
  return std::uniform_real_distribution<double>(0.0, 1.0)(random) < chance;
}

double draw_sign(std::mt19937& random) {
  return draw_chance(random, 0.5) ? -1 : 1;
}

int draw_count(std::mt19937& random, int low, int high) {
  return low + static_cast<int>((high - low + 1) *
                                std::uniform_real_distribution<double>(0.0, 1.0)(random));
}

// Shots `count` times, each low to high seconds after the one before; returns the time after.
double add_gaps(kind_plan& plan, std::mt19937& random, double time, int count, double low,
                double high) {
  for (int k = 0; k < count; ++k) {
    plan.shots.push_back({time});
    time += draw_between(random, low, high);
  }
  return time;
}

void add_bursts(kind_plan& plan, std::mt19937& random) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  double time = 0;
  for (int burst = 0; burst < 60; ++burst) {
    const int frames = 3 + static_cast<int>(4 * unit(random));
    for (int frame = 0; frame < frames; ++frame) {
      plan.shots.push_back({time + 0.25 * frame});
    }
    time += 0.25 * frames + 10 + 50 * unit(random);
  }
}

// Days of travel, each from about eight in the morning to seven at night: sessions of brisk
// (4-9 s) or slower (10-90 s) shooting, with pauses of a quarter hour to two hours.
void add_trip(kind_plan& plan, std::mt19937& random, int days) {
  for (int day = 0; day < days; ++day) {
    double time = day * one_day + (day == 0 ? 0 : draw_between(random, 0, one_hour));
    const double evening = day * one_day + 11 * one_hour;
    while (time < evening) {
      const int count = draw_count(random, 8, 40);
      const bool brisk = draw_chance(random, 0.5);
      time = brisk ? add_gaps(plan, random, time, count, 4, 9)
                   : add_gaps(plan, random, time, count, 10, 90);
      time += draw_between(random, 900, 2 * one_hour);
    }
  }
}

// A gap between two shots near the middle of the shoot's time, where a clock gets set.
double midway_gap(const kind_plan& plan) {
  const double middle = (plan.shots.front().time + plan.shots.back().time) / 2;
  std::size_t k = 1;
  while (k + 1 < plan.shots.size() && plan.shots[k].time <= middle) {
    ++k;
  }
  return (plan.shots[k - 1].time + plan.shots[k].time) / 2;
}

// The night between the first day and the second.
double first_night(const kind_plan& plan) {
  std::size_t k = 1;
  while (k + 1 < plan.shots.size() && plan.shots[k].time < one_day) {
    ++k;
  }
  return (plan.shots[k - 1].time + plan.shots[k].time) / 2;
}

// Two cameras' crystals on a trip: a few ppm apart.
void add_small_drift(kind_plan& plan, std::mt19937& random) {
  plan.clocks[right_camera].drift = draw_between(random, -10e-6, 10e-6);
}

// One camera's clock set by hand mid-trip, by low to high seconds either way.
void draw_clock_set(kind_plan& plan, std::mt19937& random, double low, double high) {
  add_trip(plan, random, draw_count(random, 3, 5));
  add_small_drift(plan, random);
  camera_clock& clock = plan.clocks[draw_chance(random, 0.5) ? left_camera : right_camera];
  clock.set_at = midway_gap(plan);
  clock.offset_after = clock.offset + draw_sign(random) * draw_between(random, low, high);
  plan.whole_seconds = true;
}

void draw_set_hour(kind_plan& plan, unsigned, std::mt19937& random) {
  draw_clock_set(plan, random, one_hour - 30, one_hour + 30);
}

void draw_set_minutes(kind_plan& plan, unsigned, std::mt19937& random) {
  draw_clock_set(plan, random, 120, 480);
}

void draw_never_set(kind_plan& plan, unsigned, std::mt19937& random) {
  add_trip(plan, random, draw_count(random, 2, 4));
  camera_clock& clock = plan.clocks[draw_chance(random, 0.5) ? left_camera : right_camera];
  clock.offset = -draw_between(random, 1, 6) * 365.25 * one_day;
  plan.clocks[right_camera].drift = draw_sign(random) * draw_between(random, 20e-6, 50e-6);
  plan.careful_options = "-t 3 1=1";
  plan.whole_seconds = true;
}

void draw_trip15(kind_plan& plan, unsigned, std::mt19937& random) {
  add_trip(plan, random, 15);
  plan.clocks[right_camera].drift = draw_sign(random) * draw_between(random, 30e-6, 50e-6);
  plan.careful_options = "-t 3 1=1";
  plan.whole_seconds = true;
}

void draw_interval(kind_plan& plan, std::mt19937& random) {
  const int count = draw_count(random, 300, 600);
  for (int k = 0; k < count; ++k) {
    plan.shots.push_back({5.0 * k});
  }
  plan.one_lag = true;
  plan.whole_seconds = true;
}

void draw_interval_alone(kind_plan& plan, unsigned, std::mt19937& random) {
  draw_interval(plan, random);
}

void draw_interval_reference(kind_plan& plan, unsigned, std::mt19937& random) {
  draw_interval(plan, random);
  plan.automatic_options = "-a 1=1";
}

void draw_mono(kind_plan& plan, unsigned, std::mt19937& random) {
  constexpr int shots = 300;
  constexpr int quarter = shots / 4;
  add_gaps(plan, random, 0, shots, 5, 60);
  // Each run lies inside a quarter of its own, past the first shot.
  const int runs = draw_count(random, 2, 4);
  std::vector<int> quarters = {0, 1, 2, 3};
  std::shuffle(quarters.begin(), quarters.end(), random);
  for (int run = 0; run < runs; ++run) {
    const int length = draw_count(random, 25, 35);
    const int start = quarters[static_cast<std::size_t>(run)] * quarter + 1 +
                      draw_count(random, 0, quarter - 1 - length);
    const char camera = draw_chance(random, 0.5) ? 'L' : 'R';
    for (int k = start; k < start + length; ++k) {
      plan.shots[static_cast<std::size_t>(k)].only = camera;
    }
  }
  plan.whole_seconds = true;
}

void draw_mixed_cards(kind_plan& plan, unsigned, std::mt19937& random) {
  add_gaps(plan, random, 0, 300, 3, 30);
  plan.file_step[left_camera] = 2;
  plan.file_step[right_camera] = 0.01;
}

void draw_day(kind_plan& plan, unsigned, std::mt19937& random) {
  const int count = draw_count(random, 15, 25);
  std::vector<double> times = {0};
  for (int k = 1; k < count; ++k) {
    times.push_back(draw_between(random, 0, 12 * one_hour));
  }
  std::sort(times.begin(), times.end());
  for (const double time : times) {
    plan.shots.push_back({time});
  }
  plan.whole_seconds = true;
}

// Releases of 4-15 frames at 10 fps; the right body's frame rate is up to 0.5 % off the left's
// and its release up to 30 ms apart.
void draw_burst10_exif(kind_plan& plan, unsigned, std::mt19937& random) {
  const double rate_ratio = draw_between(random, -0.005, 0.005);
  double time = 0;
  for (int release = 0; release < 40; ++release) {
    const int frames = draw_count(random, 4, 15);
    for (int frame = 0; frame < frames; ++frame) {
      plan.shots.push_back({time + 0.1 * frame, 0.1 * frame * rate_ratio});
    }
    time += 0.1 * frames + draw_between(random, 10, 60);
  }
  plan.lag_spread = 0.03;
  plan.careful_options = "-t 1 1=1";
  plan.automatic_options = "-a -e";
  plan.jpeg = true;
}

// Six releases of 4-10 frames at 10 fps on whole-second file times, 10-60 s apart, one trigger
// lag a release: where a camera missed a frame only the previews can tell which.
void add_preview_bursts(kind_plan& plan, std::mt19937& random, layered_scene::motion scene) {
  double time = 0;
  for (int release = 0; release < 6; ++release) {
    const int frames = draw_count(random, 4, 10);
    for (int frame = 0; frame < frames; ++frame) {
      plan.shots.push_back({time + 0.1 * frame});
    }
    time += 0.1 * frames + draw_between(random, 10, 60);
  }
  plan.lag_spread = 0.03;
  plan.whole_seconds = true;
  plan.careful_options = "-t 1 1=1";
  plan.previews = true;
  plan.scene = scene;
}

void draw_burst10_moving(kind_plan& plan, unsigned, std::mt19937& random) {
  add_preview_bursts(plan, random, layered_scene::motion::moving);
}

void draw_burst10_still(kind_plan& plan, unsigned, std::mt19937& random) {
  add_preview_bursts(plan, random, layered_scene::motion::still);
}

void draw_burst10_sideways(kind_plan& plan, unsigned, std::mt19937& random) {
  add_preview_bursts(plan, random, layered_scene::motion::sideways);
}

// An intervalometer on both, every 5 s, one trigger lag, no reference: the delta pairs as well
// a shot away, and only the previews can tell.
void add_preview_timelapse(kind_plan& plan, std::mt19937& random, layered_scene::motion scene) {
  const int count = draw_count(random, 60, 120);
  for (int k = 0; k < count; ++k) {
    plan.shots.push_back({5.0 * k});
  }
  plan.one_lag = true;
  plan.whole_seconds = true;
  plan.previews = true;
  plan.scene = scene;
}

void draw_timelapse_changing(kind_plan& plan, unsigned, std::mt19937& random) {
  add_preview_timelapse(plan, random, layered_scene::motion::changing);
}

void draw_timelapse_light(kind_plan& plan, unsigned, std::mt19937& random) {
  add_preview_timelapse(plan, random, layered_scene::motion::light);
}

void draw_battery(kind_plan& plan, unsigned, std::mt19937& random) {
  add_trip(plan, random, 2);
  add_small_drift(plan, random);
  camera_clock& clock = plan.clocks[draw_chance(random, 0.5) ? left_camera : right_camera];
  clock.set_at = first_night(plan);
  // The camera's default date, from the moment the new battery went in.
  constexpr std::int64_t default_dates[] = {946684800, 1577836800}; // 2000-01-01, 2020-01-01
  const auto default_date = default_dates[draw_chance(random, 0.5) ? 0 : 1];
  clock.offset_after = static_cast<double>(default_date - first_shot) - clock.set_at;
  plan.whole_seconds = true;
}

// The careful user's answer to "give -i to go on regardless" after a battery change.
void draw_battery_ignoring(kind_plan& plan, unsigned seed, std::mt19937& random) {
  draw_battery(plan, seed, random);
  plan.careful_options = "-i -t 3 1=1";
}

// One clock set by hand mid-trip, by minutes or an hour, and the order errors of a clock set
// back passed over with -i. The careful user of these kinds knows the cameras' whole-second
// clocks agree to a second or two, and narrows the window to 3 s.
void draw_set_by_hand(kind_plan& plan, unsigned, std::mt19937& random) {
  if (draw_chance(random, 0.5)) {
    draw_clock_set(plan, random, 120, 480);
  } else {
    draw_clock_set(plan, random, one_hour - 30, one_hour + 30);
  }
  plan.careful_options = "-i -t 3 1=1";
}

// One camera keeps daylight saving time: its clock an hour on or back from the first night of a
// 3-5 day trip, the other's as it was.
void draw_dst_trip(kind_plan& plan, unsigned, std::mt19937& random) {
  add_trip(plan, random, draw_count(random, 3, 5));
  add_small_drift(plan, random);
  camera_clock& clock = plan.clocks[draw_chance(random, 0.5) ? left_camera : right_camera];
  clock.set_at = first_night(plan);
  clock.offset_after = clock.offset + draw_sign(random) * one_hour;
  plan.whole_seconds = true;
  plan.careful_options = "-t 3 1=1";
}

// An intervalometer every 30.000 s, and the reference typed 1=3 for 1=1.
void draw_interval_typo(kind_plan& plan, unsigned, std::mt19937& random) {
  const int count = draw_count(random, 300, 600);
  for (int k = 0; k < count; ++k) {
    plan.shots.push_back({30.0 * k});
  }
  plan.one_lag = true;
  plan.whole_seconds = true;
  plan.careful_options = "1=3";
}

void draw_hand(kind_plan& plan, unsigned, std::mt19937& random) {
  add_gaps(plan, random, 0, 300, 5, 60);
  plan.lag_spread = 0.6;
  plan.whole_seconds = true;
}

void draw_slow(kind_plan& plan, unsigned, std::mt19937& random) {
  add_gaps(plan, random, 0, 200, 20, 90);
}

void draw_brisk(kind_plan& plan, unsigned, std::mt19937& random) {
  add_gaps(plan, random, 0, 300, 4, 9);
}

void draw_dst(kind_plan& plan, unsigned, std::mt19937& random) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  add_gaps(plan, random, 0, 250, 6, 60);
  plan.clocks[right_camera].offset = -(3600 + (-90 + 180 * unit(random)));
  plan.right_test_frame = unit(random) < 0.5;
  plan.careful_options = "-f";
}

void draw_week(kind_plan& plan, unsigned, std::mt19937& random) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  double time = 0;
  for (int k = 0; k < 1500; ++k) {
    plan.shots.push_back({time});
    time += unit(random) < 0.9 ? 20 + 280 * unit(random) : 600 + 6600 * unit(random);
  }
  plan.clocks[right_camera].offset = -(10 + 190 * unit(random));
  plan.clocks[right_camera].drift = (unit(random) < 0.5 ? -1 : 1) * (30 + 20 * unit(random)) * 1e-6;
  plan.careful_options = "-t 3 1=1";
}

void draw_burst(kind_plan& plan, unsigned, std::mt19937& random) {
  add_bursts(plan, random);
  plan.careful_options = "-t 1 1=1";
}

void draw_burst_exif(kind_plan& plan, unsigned, std::mt19937& random) {
  add_bursts(plan, random);
  plan.careful_options = "-t 1 1=1";
  plan.automatic_options = "-a -e";
  plan.jpeg = true;
}

void draw_copied(kind_plan& plan, unsigned seed, std::mt19937& random) {
  if (seed % 2 == 1) {
    add_gaps(plan, random, 0, 200, 20, 90);
  } else {
    add_gaps(plan, random, 0, 300, 4, 9);
  }
  plan.automatic_options = "-a -e";
  plan.jpeg = true;
  plan.copied = true;
}

struct shoot_kind {
  const char* name;
  const char* models; // what the kind models, as the table of docs/accuracy.md says it
  void (*draw)(kind_plan&, unsigned seed, std::mt19937&);
  bool undecidable = false; // the times cannot tell the pairing: it must be said ambiguous
  bool previews = false;    // its files carry previews: -a -s is scored too
};

constexpr shoot_kind shoot_kinds[] = {
    {"slow", "slow shooting, 20-90 s apart", draw_slow},
    {"brisk", "brisk shooting, 4-9 s apart", draw_brisk},
    {"dst", "one clock an hour off, first right frame a lone test shot half the time", draw_dst},
    {"week", "a week's trip, 1500 shots, clocks 30-50 ppm apart", draw_week},
    {"burst", "bursts of 3-6 frames at 4 fps", draw_burst},
    {"burst-exif", "bursts of 3-6 frames at 4 fps, real JPEGs, capture times", draw_burst_exif},
    {"copied", "files copied without their times, real JPEGs, capture times", draw_copied},
    {"set-hour",
     "one clock set by an hour (to within 30 s), either way, halfway through a 3-5 day trip",
     draw_set_hour},
    {"set-minutes", "one clock set by 2-8 minutes, either way, halfway through a 3-5 day trip",
     draw_set_minutes},
    {"never-set", "one clock never set: 1-6 years behind, 20-50 ppm apart, a 2-4 day trip",
     draw_never_set},
    {"trip15", "a 15-day trip, clocks 30-50 ppm apart (39-65 s in all), brisk and slow sessions",
     draw_trip15},
    {"interval", "an intervalometer on both, every 5.000 s, one trigger lag; no reference",
     draw_interval_alone, true},
    {"interval-ref", "the intervalometer, with the first pair as reference under -a too",
     draw_interval_reference},
    {"mono", "2-4 runs of 25-35 mono shots on one camera, 5-60 s apart", draw_mono},
    {"mixed-cards", "left card 2 s file times (FAT), right 10 ms (exFAT), 3-30 s apart",
     draw_mixed_cards},
    {"day", "15-25 shots over a day", draw_day},
    {"burst10-exif",
     "releases of 4-15 frames at 10 fps, bodies up to 30 ms and 0.5 % in frame rate apart, real "
     "JPEGs, capture times",
     draw_burst10_exif},
    {"battery", "one clock reset to a default date (a battery change) between two days",
     draw_battery},
    {"hand", "shutters fired by hand, up to 0.6 s apart, 5-60 s between shots", draw_hand},
    {"battery-i", "the battery change, with -i for the order errors it makes and -t 3",
     draw_battery_ignoring},
    {"set-by-hand", "one clock set by hand by 2-8 minutes or an hour mid-trip, with -i and -t 3",
     draw_set_by_hand},
    {"dst-trip",
     "one camera on daylight saving: an hour on or back from the first night of 3-5 days",
     draw_dst_trip},
    {"interval-typo",
     "an intervalometer every 30.000 s, the reference typed 1=3 for 1=1; no "
     "reference under -a",
     draw_interval_typo, true},
    {"burst10-moving",
     "6 releases of 4-10 frames at 10 fps on whole-second file times, a scene moving up and "
     "down, previews",
     draw_burst10_moving, true, true},
    {"burst10-still", "the same bursts of a still scene, previews", draw_burst10_still, true, true},
    {"burst10-sideways", "the same bursts, subjects moving only sideways, previews",
     draw_burst10_sideways, true, true},
    {"timelapse-changing",
     "an intervalometer every 5 s, 60-120 shots of a changing scene, no reference, previews",
     draw_timelapse_changing, true, true},
    {"timelapse-light",
     "the intervalometer on a still scene whose light alone changes, no reference, previews",
     draw_timelapse_light, true, true},
};

const shoot_kind* find_kind(const std::string& name) {
  for (const shoot_kind& kind : shoot_kinds) {
    if (name == kind.name) {
      return &kind;
    }
  }
  return nullptr;
}

kind_plan draw_kind(const shoot_kind& kind, unsigned seed, std::mt19937& random) {
  kind_plan plan;
  // Drawn for every kind first, so that the older kinds draw the shoots they always drew.
  plan.clocks[right_camera].offset = -draw_between(random, -300, 300);
  kind.draw(plan, seed, random);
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
  int frame = 0;           // the shot's index: its frame of the scene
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

void write_contents(const planned_image& image, const kind_plan& plan, unsigned seed) {
  if (plan.previews) {
    const layered_scene::scene setting{seed, plan.scene, 1};
    if (!layered_scene::write_view(image.path, setting, image.frame, image.side == 'R')) {
      fail("write", image.path);
    }
    return;
  }
  const int fd = open(image.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) {
    fail("open", image.path);
  }
  if (plan.jpeg &&
      write(fd, tiny_jpeg, sizeof tiny_jpeg) != static_cast<ssize_t>(sizeof tiny_jpeg)) {
    fail("write", image.path);
  }
  close(fd);
}

// Dates the file at its file time, cut to the step (0: as drawn), and notes its inode.
void date_image(planned_image& image, double step) {
  const double absolute = static_cast<double>(first_shot) + image.file_time;
  auto seconds = static_cast<std::int64_t>(std::floor(absolute));
  long nanoseconds = static_cast<long>((absolute - std::floor(absolute)) * 1e9);
  if (step >= 1) {
    const auto whole_step = static_cast<std::int64_t>(step);
    seconds = seconds / whole_step * whole_step;
    nanoseconds = 0;
  } else if (step > 0) {
    const auto step_nanoseconds = static_cast<long>(std::lround(step * 1e9));
    nanoseconds = nanoseconds / step_nanoseconds * step_nanoseconds;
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

// A camera's file-time step: the kind's, else 2 s on FAT cards (one shoot in four), whole
// seconds for JPEGs and the kinds that say so, as drawn for the rest.
double file_step(const kind_plan& plan, int camera, unsigned seed) {
  if (plan.file_step[camera] >= 0) {
    return plan.file_step[camera];
  }
  if (seed % 4 == 0) {
    return 2;
  }
  return plan.jpeg || plan.whole_seconds ? 1 : 0;
}

int make_shoot(const shoot_kind& kind, unsigned seed, const std::string& folder) {
  const std::string name = kind.name;
  std::mt19937 random(seed * 7919u + static_cast<unsigned>(name.size()) * 104729u +
                      static_cast<unsigned>(name[0]));
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const kind_plan plan = draw_kind(kind, seed, random);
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
  auto add_image = [&](char side, double time, int frame) {
    int& number = side == 'L' ? left_number : right_number;
    ++number;
    images.push_back({image_name(side == 'L' ? left : right, number, plan.jpeg), side, number,
                      frame, time, time, 0});
    truth_entries.push_back({static_cast<int>(images.size()) - 1, -1, -1});
    return static_cast<int>(images.size()) - 1;
  };
  const camera_clock& left_clock = plan.clocks[left_camera];
  const camera_clock& right_clock = plan.clocks[right_camera];
  if (plan.right_test_frame) {
    const double test_time = -30 - 600 * unit(random);
    add_image('R', right_clock.reading(test_time), 0);
  }
  double lag = 0;
  for (std::size_t k = 0; k < plan.shots.size(); ++k) {
    const planned_shot& shot = plan.shots[k];
    // The first shot is taken by both: the careful user pairs it.
    bool left_took = k == 0 || unit(random) >= left_miss_rate;
    bool right_took = k == 0 || unit(random) >= right_miss_rate;
    left_took = left_took && shot.only != 'R';
    right_took = right_took && shot.only != 'L';
    // In a burst the trigger lag is the release's; the frames follow on the camera's own clock.
    if (k == 0 || (!plan.one_lag && shot.time - plan.shots[k - 1].time > 1)) {
      lag = -plan.lag_spread + 2 * plan.lag_spread * unit(random);
    }
    const double right_time =
        right_clock.reading(shot.time + shot.right_delay) + lag + 0.004 * (unit(random) - 0.5);
    const int frame = static_cast<int>(k);
    const int left_image = left_took ? add_image('L', left_clock.reading(shot.time), frame) : -1;
    const int right_image = right_took ? add_image('R', right_time, frame) : -1;
    if (left_took && right_took) {
      truth_entries.push_back({-1, left_image, right_image});
    }
  }
  if (plan.copied) {
    date_by_copy(images, random);
  }
  for (const planned_image& image : images) {
    write_contents(image, plan, seed);
  }
  if (plan.jpeg) {
    write_capture_times(images, folder);
  }
  const double steps[2] = {file_step(plan, left_camera, seed), file_step(plan, right_camera, seed)};
  for (planned_image& image : images) {
    date_image(image, steps[image.side == 'L' ? left_camera : right_camera]);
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
  std::printf("%d %d\t%s\t%s\n", left_number, right_number, plan.careful_options,
              plan.automatic_options);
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

// The images a run said were in doubt: per side the numbers from first to last, or the whole
// range when a line names no image (a delta the times cannot decide).
struct doubt {
  int first[2] = {-1, -1};
  int last[2] = {-1, -1};
  bool everything = false;
  void take(int camera, int number) {
    if (first[camera] < 0 || number < first[camera]) {
      first[camera] = number;
    }
    last[camera] = std::max(last[camera], number);
  }
  bool holds(int camera, int number) const {
    return everything || (number >= first[camera] && number <= last[camera]);
  }
};

// Every image an Ambiguous line names, on either side.
doubt read_ambiguous_line(const std::string& line) {
  doubt said;
  const char* markers[2] = {"Raw-Left/IMGP", "Raw-Right/IMGP"};
  for (int camera : {left_camera, right_camera}) {
    std::size_t at = 0;
    for (int number = number_after(line, markers[camera], 0, at); number >= 0;
         number = number_after(line, markers[camera], at, at)) {
      said.take(camera, number);
    }
  }
  said.everything = said.first[left_camera] < 0 && said.first[right_camera] < 0;
  return said;
}

std::vector<std::string> csv_fields(const std::string& line) {
  std::vector<std::string> fields(1);
  for (const char c : line) {
    if (c == ',') {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

// Scores a report run: its pair list (-c) against the truth, with what its standard error said
// was ambiguous. Prints: exactly right (1/0: every true pair, nothing else, nothing in doubt),
// wrong pairs, missed pairs, things said ambiguous, wrong or missed pairs outside them.
int score_run(const std::string& folder, const std::string& log_path,
              const std::string& list_path) {
  const truth_table truth = read_truth(folder);
  std::vector<doubt> doubts;
  std::ifstream log(log_path);
  std::string line;
  int said = 0;
  while (std::getline(log, line)) {
    if (line.find(": Ambiguous: ") != std::string::npos) {
      doubts.push_back(read_ambiguous_line(line));
      ++said;
    }
  }
  std::set<std::pair<int, int>> found;
  std::ifstream list(list_path);
  bool ambiguous_rows = false;
  while (std::getline(list, line)) {
    const std::vector<std::string> fields = csv_fields(line);
    constexpr std::size_t left_field = 1;
    constexpr std::size_t right_field = 4;
    if (fields.size() <= right_field) {
      continue;
    }
    const int l = fields[left_field].empty() ? -1 : std::atoi(fields[left_field].c_str());
    const int r = fields[right_field].empty() ? -1 : std::atoi(fields[right_field].c_str());
    if (fields[0] == "pair") {
      found.insert({l, r});
    } else if (fields[0] == "ambiguous") {
      ambiguous_rows = true;
      doubt row;
      if (l >= 0) {
        row.take(left_camera, l);
      }
      if (r >= 0) {
        row.take(right_camera, r);
      }
      doubts.push_back(row);
    }
  }
  if (said == 0 && ambiguous_rows) {
    said = 1;
  }
  auto excused = [&](int l, int r) {
    return std::any_of(doubts.begin(), doubts.end(), [&](const doubt& d) {
      return d.holds(left_camera, l) || d.holds(right_camera, r);
    });
  };
  int wrong = 0;
  int outside = 0;
  for (const auto& pair : found) {
    if (truth.pairs.count(pair) == 0) {
      ++wrong;
      outside += excused(pair.first, pair.second) ? 0 : 1;
    }
  }
  int missed = 0;
  for (const auto& pair : truth.pairs) {
    if (found.count(pair) == 0) {
      ++missed;
      outside += excused(pair.first, pair.second) ? 0 : 1;
    }
  }
  std::printf("%d %d %d %d %d\n", wrong == 0 && missed == 0 && said == 0 ? 1 : 0, wrong, missed,
              said, outside);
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
  // Folders left as they were hold the cameras' own numbering: -r mixed nothing there.
  std::printf("%d %d %d\n", deleted, untouched ? 0 : mixed, untouched ? 1 : 0);
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "kinds") == 0) {
    for (const shoot_kind& kind : shoot_kinds) {
      std::printf("%s\t%s\t%s\t%s\n", kind.name, kind.models,
                  kind.undecidable ? "undecidable" : "decidable",
                  kind.previews ? "previews" : "times");
    }
    return 0;
  }
  if (argc == 5 && std::strcmp(argv[1], "make") == 0) {
    const shoot_kind* kind = find_kind(argv[2]);
    if (kind == nullptr) {
      std::fprintf(stderr, "simulate_shoot: unknown kind %s\n", argv[2]);
      return 2;
    }
    return make_shoot(*kind, static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10)), argv[4]);
  }
  if (argc == 4 && std::strcmp(argv[1], "clone") == 0) {
    return clone_shoot(argv[2], argv[3]);
  }
  if (argc == 5 && std::strcmp(argv[1], "score") == 0) {
    return score_run(argv[2], argv[3], argv[4]);
  }
  if (argc == 3 && std::strcmp(argv[1], "check") == 0) {
    return check_folders(argv[2]);
  }
  std::fprintf(stderr, "usage: simulate_shoot kinds | make KIND SEED FOLDER | clone FROM TO | "
                       "score FOLDER LOG LIST | check FOLDER\n");
  return 2;
}
