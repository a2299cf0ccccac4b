// The pair list: what the walk reported, kept row by row as it goes, and with -c written after it
// as CSV on standard output. In: the walk's pairs and lone images with their times and whether
// their files were renamed; out: state.pair_records, which the picture reads too, and the CSV.
// The rows and the output buffer are allocated once, sized from the range, before the scan.
#pragma once

#include "run_state.h"

// With -c or -g: the rows for the whole range. Returns 1 after its message when they cannot be
// had, else keep_going.
int allocate_pair_records(run_state& state);

// One pair of the walk, with the times its Matching line shows. named_alike: with -r the
// pair's files now carry the same number, the smaller of the two.
struct walked_pair {
  std::int32_t left_number;
  std::int32_t right_number;
  std::int64_t left_time;
  std::int64_t right_time;
  bool named_alike;
};
void record_pair(run_state& state, const walked_pair& pair);

// One lone image of the walk, with the time its Skipping line shows; a deleted file keeps its
// old name in the list.
void record_lone(run_state& state, side lone_side, std::int32_t number, std::int64_t time);

// The expected left-minus-right difference at a left time, as the walk used it.
std::int64_t expected_delta_at(const run_state& state, std::int64_t left_time);

// With -c: the header and every row as CSV on standard output. A failed write is reported and
// counted as a failed operation.
void write_pair_list(run_state& state);
