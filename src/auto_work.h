// The automatic pairing's data: the times it works on, its work space, and what its steps find.
// Data alone: auto_setup.h makes the work space, and the steps that fill it are named in
// auto_pairing.h.
//
// In: the two sides' times per image number (index = number - first number), in ticks, 0 for an
// absent image, each side's times never falling as the numbers rise. Ticks per second is 1 for
// whole-second file times. The work space is allocated once by the caller, after the scan, and
// every step of the pairing works in it alone.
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

// Consecutive images on both sides that another matching, as good as the chosen one up to the
// file times' step, pairs differently. Indices into the sides' tables, both ends included.
struct ambiguous_stretch {
  std::int32_t first_left;
  std::int32_t last_left;
  std::int32_t first_right;
  std::int32_t last_right;
};

// A lone left and a lone right that may be one shot: each the other's nearest, within twice the
// tolerance of the delta but beyond it. Indices into the sides' tables.
struct possible_pair {
  std::int32_t left;
  std::int32_t right;
  std::int64_t apart;     // |left - right - delta|, ticks
  std::int64_t tolerance; // of their segment, ticks
};

struct dp_score {
  std::int32_t pairs = 0;
  std::int64_t deviation_sum = 0; // sum of |deviation| of the pairs, ticks
};

// The expected left-minus-right difference as a function of the left time.
struct delta_line {
  std::int64_t origin = 0;    // left time at which delta_at_origin holds, ticks
  double delta_at_origin = 0; // ticks, with the fraction that many pairs reveal
  double slope = 0;           // change of the delta per tick of left time
};

// The offset most images agree on (offset_vote.h).
struct offset_vote {
  bool found = false;
  std::int64_t delta = 0; // ticks
  std::int32_t votes = 0;
};

// What a reference delta pairs beside what the images' own offset pairs, one to one in order,
// each within the tolerance the images teach of its delta (one file-time step when they teach
// none, never more than the window), both deltas drifting along the range as the images' own.
struct reference_evidence {
  std::int32_t smaller_side = 0;            // present images of the side with fewer
  std::int32_t reference_pairs = 0;         // pairs the reference's delta makes
  std::int32_t pairs_besides_reference = 0; // the same without the reference images
  offset_vote vote;                         // the images' offset
  std::int32_t image_pairs = 0;             // pairs the images' offset makes
  // The images' line fitted twice from their offset, as -a fits it first, and the confident
  // pairs it rests on; fitted is false where the weighing stopped short of it.
  delta_line images_line;
  std::int32_t images_fit_pairs = 0;
  bool images_line_fitted = false;
  // The reference's delta along the range and the agreement its pairs were counted within.
  delta_line reference_line;
  std::int64_t agreement = 0; // ticks
};

// What the whole pairing is given and what it finds (auto_pairing.h).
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
  delta_line line;            // expected delta along the first clock segment
  std::int32_t fit_pairs = 0; // confident pairs that line rests on
  std::int64_t tolerance = 0; // ticks; the largest of the segments' (each in work.segments)
  dp_score best;              // the matching in work.partner
  bool periodic = false;      // a segment's delta pairs as well a shot interval away
};

struct clock_block;
struct clock_segment;

struct work_block_deleter {
  void operator()(void* block) const {
    std::free(block);
  }
};

// One block of work space for a range of `count` numbers, allocated once after the scan.
struct auto_work {
  std::int32_t count = 0;
  // The present images the steps work on: all of them, or those of one clock segment (a
  // stretch of the lists below).
  std::int32_t* left_at = nullptr; // index of the k-th present left image
  std::int32_t* right_at = nullptr;
  std::int32_t left_present = 0;
  std::int32_t right_present = 0;
  std::int32_t* all_left_at = nullptr; // every present image of the range, in number order
  std::int32_t* all_right_at = nullptr;
  std::int32_t all_left_present = 0;
  std::int32_t all_right_present = 0;
  std::int64_t* vote = nullptr;        // differences of the offset vote
  std::int64_t* vote_merged = nullptr; // the same in order, when several threads sorted them
  std::size_t vote_capacity = 0;
  std::int32_t jobs = 1;         // threads the vote may use, set by the caller after allocation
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
  possible_pair* possible = nullptr; // capacity: present lefts
  std::int32_t possible_count = 0;
  clock_block* blocks = nullptr; // the local votes along the range
  std::int32_t block_capacity = 0;
  std::int32_t block_count = 0;
  clock_segment* segments = nullptr; // the clock segments, in order; capacity: blocks
  std::int32_t segment_count = 0;
  std::unique_ptr<void, work_block_deleter> block;
  std::size_t block_bytes = 0;
};
