// The pair list: the plan's pairs and lone images as rows, and with -c written after the walk as
// CSV on standard output. In: the carried-out plan (src/pair_matching.h) with its failed marks;
// out: state.pair_records, which the picture reads too, and the CSV.
// The rows and the output buffer are allocated once, sized from the range, before the scan.
#pragma once

#include "run_state.h"

// With -c or -g: the rows for the whole range. Returns 1 after its message when they cannot be
// had, else keep_going.
int allocate_pair_records(run_state& state);

// With -c or -g: one row per entry of the carried-out plan, in its order: the pairs and lone
// images with their times, and where their files are after the run.
void record_plan_rows(run_state& state);

// Where a side's file of a row is after the run: its path, in the folder's Lone when it was set
// aside; empty when there is none or it was deleted.
void path_after(const run_state& state, const pair_row& row, side which,
                char (&out)[companion_path_capacity]);

// With -c: the header and every row as CSV on standard output. A failed write is reported and
// counted as a failed operation.
void write_pair_list(run_state& state);
