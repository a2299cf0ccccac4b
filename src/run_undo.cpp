// Undoing the last run: the record proved and held against the folders, then its steps reversed.
#include "run_undo.h"

#include "folder_guard.h"
#include "image_catalogue.h"
#include "messages.h"
#include "run_journal.h"
#include "run_record.h"
#include "unfinished_run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

journal_step inverse_of(const journal_step& step) {
  journal_step back = step;
  back.freed_by = -1;
  if (step.kind == step_kind::rename) {
    back.name = step.new_name;
    back.new_name = step.name;
  } else {
    back.kind = step_kind::bring_back;
  }
  return back;
}

// The undo's steps: the run's groups in reverse order, each group's steps in their own order
// (the image's first), every rename and setting aside reversed; deletes have none.
bool invert(const run_state& state, const journal_contents& run, journal_contents& undo,
            name_use*& scratch) {
  const auto count = static_cast<std::size_t>(run.count);
  const std::size_t bytes = (count + 1) * (sizeof(journal_step) + 2 * sizeof(name_use));
  undo.block.reset(allocate_block(state, bytes, block_fill::as_found));
  if (undo.block == nullptr) {
    return false;
  }
  undo.steps = static_cast<journal_step*>(undo.block.get());
  scratch = reinterpret_cast<name_use*>(undo.steps + count + 1);
  bool reversed = false; // the group under way has a step in the undo
  for_each_in_undo_order(run, [&](const journal_step& step, bool opens_group) {
    if (opens_group && reversed) {
      ++undo.groups;
      reversed = false;
    }
    if (step.kind == step_kind::remove) {
      return;
    }
    journal_step back = inverse_of(step);
    back.group = undo.groups;
    undo.steps[undo.count++] = back;
    reversed = true;
  });
  undo.groups += reversed ? 1 : 0;
  return true;
}

void print_no_longer_matches(const run_state& state) {
  char record[name_capacity];
  record_path(state, record);
  say(state, "Nothing changed: %s no longer matches the folders\n", record);
}

// The folders the undo changes take changes; the left one always, for its journal.
int check_folders_take_undo(const run_state& state, const journal_contents& undo) {
  bool right_changes = false;
  for (std::int32_t index = 0; index < undo.count; ++index) {
    right_changes = right_changes || undo.steps[index].which == side::right;
  }
  return check_sides_take_changes(state, right_changes);
}

// The undo's journal written and flushed, left for the finishing run to carry out. Returns
// false after its message.
bool write_undo_journal(run_state& state, const journal_contents& undo) {
  journal_writer journal;
  journal.undo = 1;
  if (!begin_journal(state, journal)) {
    return false;
  }
  for (std::int32_t index = 0; index < undo.count; ++index) {
    if (index == 0 || undo.steps[index].group != undo.steps[index - 1].group) {
      journal_group(journal);
    }
    journal_step_record(journal, undo.steps[index]);
  }
  if (!commit_journal(state, journal)) {
    return false;
  }
  close(journal.descriptor);
  return true;
}

// Whatever stands in the left folder under the record's name, it is not followed.
int report_missing_record(const run_state& state, int error) {
  if (error == ENOENT) {
    say(state, "Nothing to undo in %s\n", state.opt_left);
  } else {
    char record[name_capacity];
    record_path(state, record);
    say_failed(state, std::strerror(error), "lstat (%s)", record);
  }
  return 1;
}

} // namespace

void check_undo_arguments(run_state& state) {
  if (state.opt_undo == 0) {
    return;
  }
  const char* beside = state.args_left > 0     ? state.next_arg[0]
                       : state.opt_whole != 0  ? "-w"
                       : state.opt_prompt != 0 ? "-pr"
                                               : nullptr;
  if (beside != nullptr) {
    say(state, "-u takes no range or pairing: %s\n", beside);
    state.opt_help = 1;
  }
}

int undo_last_run(run_state& state) {
  create_sprintf_format(state.opt_format, state.opt_pattern);
  if (int status = check_folders(state); status != keep_going) {
    return status;
  }
  if (int status = lock_folders(state); status != keep_going) {
    return status;
  }
  // An undo that was cut is finished here; a run that was cut is finished, then undone.
  if (int status = finish_unfinished_run(state); status != keep_going) {
    if (status != 0 || state.undo_finished != 0) {
      return status;
    }
  }
  char record[name_capacity];
  record_path(state, record);
  struct stat status {};
  if (lstat(record, &status) != 0) {
    return report_missing_record(state, errno);
  }
  journal_contents run;
  journal_contents undo;
  name_use* scratch = nullptr;
  if (!read_record(state, run)) {
    print_no_longer_matches(state);
    return 1;
  }
  if (!invert(state, run, undo, scratch)) {
    return 1;
  }
  if (!steps_agree(undo.steps, undo.count, scratch) || !journal_still_to_do(state, undo)) {
    print_no_longer_matches(state);
    return 1;
  }
  if (int status_now = check_folders_take_undo(state, undo); status_now != keep_going) {
    return status_now;
  }
  if (!write_undo_journal(state, undo)) {
    return 1;
  }
  return finish_unfinished_run(state);
}
