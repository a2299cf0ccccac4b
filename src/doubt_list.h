// The doubts -a leaves for the photographer, in range order: stretches the times pair equally
// well in more than one way, lone neighbours that may be one shot, and clock segments whose delta
// pairs as well a shot interval away. Each names where it lies and its two best readings, so a
// report can point the way on and a pair checked by eye can settle it (hand_pairs.h).
//
// In: the work space after pair_automatically. Nothing here touches files or the run state.
#pragma once

#include "auto_work.h"
#include "clock_segments.h"

#include <cstdint>

enum class pairing_doubt_kind : std::uint8_t { stretch, possible, periodic };

struct pairing_doubt {
  pairing_doubt_kind kind = pairing_doubt_kind::stretch;
  std::int32_t index = 0;       // into work.stretches, work.possible or work.segments
  std::int32_t first_left = -1; // table indices, both ends included; -1 when a side has none
  std::int32_t last_left = -1;
  std::int32_t first_right = -1;
  std::int32_t last_right = -1;
};

// Doubts there are in all.
std::int32_t doubt_count(const auto_work& work);

// The doubts in range order: by first left image, then stretch, lone pair, periodic segment,
// then their place in their list. Start with first_doubt; next_doubt moves past `doubt`. Each
// returns false when there is no more.
bool first_doubt(const auto_work& work, pairing_doubt& doubt);
bool next_doubt(const auto_work& work, pairing_doubt& doubt);

// The first doubt in range order whose images hold this left and this right table index.
bool doubt_holding(const auto_work& work, std::int32_t left, std::int32_t right,
                   pairing_doubt& doubt);

// The two right images the first left image of a doubt pairs with in its two best readings,
// table indices, -1 for none: the matching's own choice first, then the nearest other right of
// the doubt within its segment's tolerance of the line (-1 for lone). A lone pair's readings are
// its right image and none.
void two_readings(const side_times& times, const auto_work& work, const pairing_doubt& doubt,
                  std::int32_t& chosen, std::int32_t& other);

// Ambiguous stretches in which one side holds two images on one time: frames of a burst inside
// one file-time step.
std::int32_t stretches_with_equal_times(const side_times& times, const auto_work& work);
