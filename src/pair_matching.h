// Pair matching: the plan of the run. The match walk pairs the images on the time tables and
// writes every pair, lone image, delete and rename into state.plan, in the order of the report's
// lines; it prints nothing and touches no file, so the plan can be checked whole before it is
// carried out (src/plan_execution.h). Each entry keeps the adjusted difference the walk found
// and the expected delta it was taken against, which every later reader (the report, the pair
// list, the picture, the exif phase) takes from there.
//
// In: the live and scanned time tables, expected_delta (or -a's delta line), the threshold and
// opt_number, opt_rename. Out: state.plan (with plan.pair_entry), left_right_index, the live
// tables and the kept settings as they stand after the run, and last_matched_right.
#pragma once

#include "run_state.h"

struct closest_candidate {
  std::int32_t number;         // number on the other side, 0 when none lies within a day
  std::int64_t difference;     // absolute adjusted difference, 86400 when none does
  std::int64_t expected_delta; // the expected left-minus-right difference it was taken against
};

// The plan's entries for the whole range, allocated once with the tables. Returns 1 after its
// message when they cannot be had, else keep_going.
int allocate_plan(run_state& state);

// The expected left-minus-right difference at a left time: expected_delta, or under -a the
// delta line found from the images.
std::int64_t expected_delta_for(const run_state& state, std::int64_t left_time);

// Pairs every left image of the range with a right image by time or by number, into the plan.
void match_walk(run_state& state);

// One pair found beforehand, in the walk's order: the lone rights it passes, the pair, its
// partner entry and, with opt_rename, its rename.
void plan_found_pair(run_state& state, std::int32_t left_number, std::int32_t right_number);

// A lone image with its closest counterpart, deleted with opt_rename; nothing when its live time
// is 0 (already reported, or absent).
void plan_lone_right(run_state& state, std::int32_t right_number);
void plan_lone_left(run_state& state, std::int32_t left_number);

// The other side's number closest in adjusted time to a lone image, over the scanned tables.
closest_candidate closest_match(const run_state& state, side lone_side, std::int32_t number);
