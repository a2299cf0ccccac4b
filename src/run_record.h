// The record of the last run that changed files (.pairsift-last): read and proved as a journal
// is, and walked in the order an undo reverses it.
//
// In: the record in the left folder. Out: its steps, or lines naming what it deleted.
#pragma once

#include "run_journal.h"
#include "run_state.h"

#include <cstdint>

// The record read and proved: a finished run's journal, every group marked. False when there is
// none, or it does not prove itself.
bool read_record(const run_state& state, journal_contents& contents);

// The record's steps in the undo's order: its groups in reverse order, each group's steps in
// their own order (the image's first). `each` takes the step and whether it opens its group.
template <typename visit>
void for_each_in_undo_order(const journal_contents& run, const visit& each) {
  for (std::int32_t end = run.count; end > 0;) {
    std::int32_t start = end - 1;
    while (start > 0 && run.steps[start - 1].group == run.steps[end - 1].group) {
      --start;
    }
    for (std::int32_t index = start; index < end; ++index) {
      each(run.steps[index], index == start);
    }
    end = start;
  }
}

// Before an undo's steps: a line for each file the recorded run deleted, in the undo's order.
// Returns how many.
std::int32_t name_files_that_cannot_come_back(const run_state& state);
