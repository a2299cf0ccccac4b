// Settling -a's ambiguous stretches by the previews. Within a stretch, among the readings the
// times allow (order-keeping matchings of its images, each pair within the tolerance, as many
// pairs as the times found), the one the previews agree with best is taken only when both scores
// choose it, it beats every other reading by the margin, and the stretch's pairs are clearly more
// alike than its frames one after the other (a still scene, a change of light or motion only
// sideways makes neighbouring frames look like pairs). Whether an image has a partner is never
// decided here: the number of pairs is the times'.
#pragma once

#include "preview_compare.h"
#include "run_state.h"

#include <cstddef>
#include <cstdint>

// Images a side of a stretch may have for the previews to weigh it; larger stretches stay.
constexpr std::int32_t largest_settled_side = 40;

// The least margin, in gradient score a differing pair, for a reading to be taken. Chosen on
// generated scenes kept apart from those the simulator scores, so that none was settled wrong.
constexpr double settle_margin = 0.02;

// The least share of the stretch's median lead over its neighbours that each pair of a reading
// must have: chosen with the margin, so that no double miss of those scenes was settled.
constexpr double least_lead_share = 0.3;

// How far frames sideways motion may leave from being as alike as pairs and still pass for
// pairs: the gradient score of frames shifted sideways is that close to the pairs' own.
constexpr double sideways_reach = 0.1;
// How much more frames must gain shifted sideways than up or down to show sideways motion: the
// sideways search is four times as wide, so a scene that changes outright gains a little more
// sideways by chance alone.
constexpr double sideways_dominance = 2;

// What the previews say of one stretch: its images in order, per left-right cell whether the
// times allow the pair and the two scores, the times' number of pairs, and how alike its
// neighbouring frames are (each image against the next on its side, averaged).
struct stretch_scores {
  std::int32_t lefts = 0;
  std::int32_t rights = 0;
  const std::uint8_t* allowed = nullptr; // lefts x rights, row by left
  const double* gradient = nullptr;
  const double* census = nullptr;
  const double* plain = nullptr; // the gradient scores unweighted, where those are weighted
  std::int32_t pairs = 0;
  frame_change frames;
  // With plain: how alike the frames are where the scene changes, weighted as the scores are.
  double changed_frames = 0;
};

struct stretch_decision {
  bool settled = false;
  double margin = 0;                             // of the gradient reading over the next one
  std::int32_t picks[largest_settled_side] = {}; // per left: its right, -1 lone
};

// The dynamic programme's tables for the largest stretch, allocated once.
std::size_t reading_space_bytes();
struct reading_space {
  double* value = nullptr;
  std::uint8_t* step = nullptr;
};
void place_reading_space(void* block, reading_space& space);

stretch_decision decide_stretch(const stretch_scores& scores, reading_space& space);

// The phase on the run: reads the previews of the doubts and of a few decided pairs around
// them, settles what they clearly decide, and takes the settled stretches out of the run's
// doubts. Nothing happens without -s or without a doubt. Returns 1 when its work space cannot
// be had, else keep_going.
int settle_doubts_by_previews(run_state& state);

// With -s, a periodic delta of the one clock segment (the images pair as well a shot interval
// away) is settled by a vote over windows of shots, with the same rules as a stretch. When the
// other delta wins, use_other is set and other_delta holds it: the pairing is to be done again
// with it as the reference. Returns 1 when the work space cannot be had, else keep_going.
int settle_periodic_delta(run_state& state, bool& use_other, std::int64_t& other_delta);

// The line of a settled periodic delta, in place of its Ambiguous line; nothing when none was.
void print_settled_delta(const run_state& state);

// The line of a settled stretch, in place of its Ambiguous line.
void print_settled_stretch(const run_state& state, const settled_stretch& settled);

// With -s, the verbose plan's line of the previews.
void print_preview_report(const run_state& state);
