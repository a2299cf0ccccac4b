// Automatic pairing: finds the clock offset between the two cameras from their images, follows its
// drift, and pairs the images one to one in order, flagging stretches the times cannot decide.
//
// In: the two sides' times per image number (index = number - first number), in ticks, 0 for an
// absent image, each side's times never falling as the numbers rise. Ticks per second is 1 for
// whole-second file times. Out: a delta line (the expected left-minus-right difference along the
// range), a tolerance, and per left index the right index it pairs with, plus the stretches that
// another matching, as good up to the file times' step, would pair differently.
// Nothing here touches files or the run state; the work space is allocated once by the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

struct side_times {
  const std::int64_t* left = nullptr; // ticks, 0 for an absent image
  const std::int64_t* right = nullptr;
  std::int32_t count = 0; // entries of each side
  std::int64_t ticks_per_second = 1;
};

// The expected left-minus-right difference as a function of the left time.
struct delta_line {
  std::int64_t origin = 0;    // left time at which delta_at_origin holds, ticks
  double delta_at_origin = 0; // ticks, with the fraction that many pairs reveal
  double slope = 0;           // change of the delta per tick of left time
};

// The delta at a left time, rounded to ticks.
std::int64_t delta_at(const delta_line& line, std::int64_t left_time);

// Consecutive images on both sides that another matching, as good as the chosen one up to the
// file times' step, pairs differently. Indices into the sides' tables, both ends included.
struct ambiguous_stretch {
  std::int32_t first_left;
  std::int32_t last_left;
  std::int32_t first_right;
  std::int32_t last_right;
};

struct dp_score {
  std::int32_t pairs = 0;
  std::int64_t deviation_sum = 0; // sum of |deviation| of the pairs, ticks
};

struct work_block_deleter {
  void operator()(void* block) const {
    std::free(block);
  }
};

// One block of work space for a range of `count` numbers, allocated once after the scan.
struct auto_work {
  std::int32_t count = 0;
  std::int32_t* left_at = nullptr; // index of the k-th present left image
  std::int32_t* right_at = nullptr;
  std::int32_t left_present = 0;
  std::int32_t right_present = 0;
  std::int64_t* vote = nullptr; // differences of the offset vote
  std::size_t vote_capacity = 0;
  std::int64_t* fit_x = nullptr; // left times of confident pairs
  std::int64_t* fit_y = nullptr; // their left-minus-right differences
  double* slopes = nullptr;
  std::int32_t* nearest_right = nullptr; // per present left: present right index, -1 none
  std::int32_t* nearest_left = nullptr;  // per present right: present left index, -1 none
  std::int32_t* window_low = nullptr;    // per present left: first candidate present right
  std::int32_t* window_high = nullptr;   // last candidate; below first when none
  dp_score* forward = nullptr;           // best prefix matching per cell of a stretch
  dp_score* backward = nullptr;          // best suffix matching per cell
  dp_score* below = nullptr;             // per present left: best prefix just below its window
  dp_score* above = nullptr;             // per present left: best suffix just above its window
  std::int32_t* cell_start = nullptr;    // per present left: its first cell in the stretch
  std::uint8_t* choice = nullptr;        // forward step taken per cell
  std::size_t cell_capacity = 0;
  std::int32_t* partner = nullptr;        // per left index: right index, -1 for none
  ambiguous_stretch* stretches = nullptr; // capacity: present lefts
  std::int32_t stretch_count = 0;
  std::unique_ptr<void, work_block_deleter> block;
  std::size_t block_bytes = 0;
};

// Returns false, with errno set, when the block cannot be had; block_bytes says how large.
bool allocate_auto_work(auto_work& work, std::int32_t count);

// Lists the present images of each side into the work space.
void list_present_images(const side_times& times, auto_work& work);

// Greatest common step of all times, at most two seconds: 2 s on FAT cards, 1 s for whole
// seconds. Ticks; one second when no two times differ.
std::int64_t file_time_step(const side_times& times, const auto_work& work);

// The offset most images agree on: a vote over left-minus-right differences of nearby numbers
// (within a few percent of the range), on a deterministic sample of left images.
struct offset_vote {
  bool found = false;
  std::int64_t delta = 0; // ticks
  std::int32_t votes = 0;
};
offset_vote vote_offset(const side_times& times, std::int64_t vote_width, auto_work& work);

// Pairs that a constant delta makes within the window, one to one in order, the earliest right
// first. Linear.
std::int32_t count_pairs_at(const side_times& times, const auto_work& work, std::int64_t delta,
                            std::int64_t window);
// The same along a delta line.
std::int32_t count_pairs_along(const side_times& times, const auto_work& work,
                               const delta_line& line, std::int64_t window);
// The same leaving out one left and one right index (-1: none), such as the two images of a
// reference pair, which always agree with their own delta.
std::int32_t count_pairs_leaving_out(const side_times& times, const auto_work& work,
                                     const delta_line& line, std::int64_t window,
                                     std::int32_t left_index, std::int32_t right_index);

// The delta line fitted to the mutual nearest pairs within the window around `guess`: a
// Theil-Sen slope, and the mean of the intercepts near their median, which finds the offset's
// fraction of a tick. On times finer than the `step` of a second, the pairs are those of the
// first image of each release (more than a second after the one before), wherever there are a
// few. `pairs_used` gets how many pairs it rests on.
delta_line fit_delta_line(const side_times& times, const delta_line& guess, std::int64_t window,
                          std::int64_t step, auto_work& work, std::int32_t& pairs_used);

// 2.5 times (on times finer than a second, 4 times) the median absolute deviation of the same
// pairs as the fit around the line, never below the step, never above the window.
std::int64_t learn_tolerance(const side_times& times, const delta_line& line, std::int64_t step,
                             std::int64_t window, auto_work& work);

// The one-to-one non-crossing matching within the tolerance with the most pairs, then the
// smallest sum of |deviation|, then the lower right numbers, into work.partner. Into
// work.stretches go the stretches that another matching as good up to `step` pairs differently,
// and those where a pair may be the leftovers of a double miss because the images on its sides
// lie closer together than its deviation and a step (a burst), each widened over the whole run
// of frames no more than a step apart.
dp_score match_in_order(const side_times& times, const delta_line& line, std::int64_t tolerance,
                        std::int64_t step, auto_work& work);

// What a reference delta pairs beside what the images' own offset pairs, one to one in order,
// each within one file-time step of its delta (never more than the window).
struct reference_evidence {
  std::int32_t smaller_side = 0;            // present images of the side with fewer
  std::int32_t reference_pairs = 0;         // pairs the reference's delta makes
  std::int32_t pairs_besides_reference = 0; // the same without the reference images
  offset_vote vote;                         // the images' offset
  std::int32_t image_pairs = 0;             // pairs the images' offset makes
};
// reference_left and reference_right: the indices of the reference pair's images, -1 for none.
reference_evidence weigh_reference(const side_times& times, std::int64_t reference_delta,
                                   std::int64_t window, auto_work& work,
                                   std::int32_t reference_left = -1,
                                   std::int32_t reference_right = -1);

// Images a side needs before the weighing's counts are evidence.
constexpr std::int32_t reference_check_floor = 20;

// The images clearly contradict the reference: at least 20 images on each side, the images'
// offset pairs at least half of the smaller side and at least twice what the reference pairs.
bool reference_contradicted(const reference_evidence& evidence);

struct auto_settings {
  std::int64_t window = 0; // the threshold, ticks
  bool has_reference = false;
  std::int64_t reference_delta = 0; // ticks
};

struct auto_result {
  bool trusted = false;     // enough images agree on an offset to rely on it
  bool used_images = false; // a given reference was overruled by the images' offset
  reference_evidence evidence;
  std::int64_t step = 0;      // file times' step, ticks
  delta_line line;            // expected delta along the range
  std::int32_t fit_pairs = 0; // confident pairs the line rests on
  std::int64_t tolerance = 0; // ticks
  dp_score best;              // the matching in work.partner
};

// The whole automatic pairing. When the images are too few to trust and no reference is given,
// returns with trusted false and no matching.
auto_result pair_automatically(const side_times& times, const auto_settings& settings,
                               auto_work& work);
