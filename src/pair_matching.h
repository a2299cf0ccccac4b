// Pair matching and renumbering: the match walk, lone images, renames and closing reports.
#pragma once

#include "run_state.h"

struct closest_candidate {
  std::int32_t number;     // number on the other side, 0 when none lies within a day
  std::int64_t difference; // absolute adjusted difference, 86400 when none does
};

// The expected left-minus-right difference at a left time: expected_delta, or under -a the
// delta line found from the images.
std::int64_t expected_delta_for(const run_state& state, std::int64_t left_time);

// |left_time - right_time - expected delta|: how far a pair lies from the expected clock offset.
std::int64_t adjusted_difference(const run_state& state, std::int64_t left_time,
                                 std::int64_t right_time);

// Pairs every left image of the range with a right image, reporting and renumbering on the way.
void match_walk(run_state& state);

// One pair found beforehand, in the walk's order: the lone rights it passes, its Matching line,
// its partner entry and, with opt_rename, its rename.
void pair_found_images(run_state& state, std::int32_t left_number, std::int32_t right_number);

// Reports a lone image with its closest counterpart; deletes its file with opt_rename.
void report_lone_right(run_state& state, std::int32_t right_number);
void report_lone_left(run_state& state, std::int32_t left_number);

// The other side's number closest in adjusted time to a lone image, over the scanned tables.
closest_candidate closest_match(const run_state& state, side lone_side, std::int32_t number);

// Renames one file of the pair so that both carry the smaller of the two numbers.
void align_pair(run_state& state, std::int32_t left_number, std::int32_t right_number);

void print_run_summary(const run_state& state);
void print_debug_listing(const run_state& state);
