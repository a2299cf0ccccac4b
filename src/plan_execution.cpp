// Carrying out the plan: report lines, deletes and renames, and the closing reports.
#include "plan_execution.h"

#include "companion_files.h"
#include "file_changes.h"
#include "image_catalogue.h"
#include "messages.h"
#include "pair_matching.h"
#include "report_lines.h"
#include "run_journal.h"

#include <cstdio>

namespace {

std::int32_t index_of(const run_state& state, std::int32_t number) {
  return number - state.range_start;
}

// Times as scanned: the walk reads an image's live time only while it still equals its scan.
std::int64_t scanned_time(const run_state& state, side which, std::int32_t number) {
  const std::int64_t* scanned =
      which == side::left ? state.scanned_times_left : state.scanned_times_right;
  return scanned[index_of(state, number)];
}

// Each travelling companion of an image, in byte order of the names.
template <typename visit>
void for_each_companion(const run_state& state, side which, std::int32_t number,
                        const visit& each) {
  if (state.companions.looked_up == 0) {
    return;
  }
  const companion_side& names = companions_of(state, which);
  const std::uint64_t files = names.files[index_of(state, number)];
  for (std::int32_t place = 0; place < names.kind_count && files != 0; ++place) {
    const std::int32_t kind = names.order[place];
    if ((files >> kind & 1) != 0) {
      each(kind);
    }
  }
}

// The steps of one change into the journal: the image first, then its companions.
void journal_change(const run_state& state, const planned_change& change, journal_writer& journal) {
  char old_name[path_capacity];
  bare_name(state, change.old_number, old_name);
  journal_group(journal);
  if (change.kind == image_change::remove) {
    journal_delete(journal, change.which, old_name);
  } else {
    char new_name[path_capacity];
    bare_name(state, change.new_number, new_name);
    journal_rename(journal, change.which, old_name, new_name);
  }
  for_each_companion(state, change.which, change.old_number, [&](std::int32_t kind) {
    char old_companion[companion_path_capacity];
    companion_name(state, change.which, change.old_number, kind, old_companion);
    if (change.kind == image_change::remove) {
      journal_delete(journal, change.which, old_companion);
    } else {
      char new_companion[companion_path_capacity];
      companion_name(state, change.which, change.new_number, kind, new_companion);
      journal_rename(journal, change.which, old_companion, new_companion);
    }
  });
}

// Every step of the plan in the journal, flushed to disk. Returns false after its message.
bool write_journal(run_state& state, journal_writer& journal) {
  if (!begin_journal(state, journal)) {
    return false;
  }
  for (std::int32_t index = 0; index < state.plan.count; ++index) {
    const planned_change change = change_of(state, state.plan.entries[index]);
    if (change.kind != image_change::none) {
      journal_change(state, change, journal);
    }
  }
  return commit_journal(state, journal);
}

bool plan_changes_files(const run_state& state) {
  for (std::int32_t index = 0; index < state.plan.count; ++index) {
    if (change_of(state, state.plan.entries[index]).kind != image_change::none) {
      return true;
    }
  }
  return false;
}

// A changed image's companions follow it; they stay with an image whose change failed.
void move_companions(run_state& state, const planned_change& change) {
  for_each_companion(state, change.which, change.old_number, [&](std::int32_t kind) {
    char old_path[companion_path_capacity];
    companion_path(state, change.which, change.old_number, kind, old_path);
    if (change.kind == image_change::remove) {
      ++state.companions.deleted;
      delete_reported(state, old_path);
    } else {
      char new_path[companion_path_capacity];
      companion_path(state, change.which, change.new_number, kind, new_path);
      ++state.companions.renamed;
      rename_reported(state, old_path, new_path);
    }
  });
}

void carry_out_lone(run_state& state, plan_entry& entry) {
  const side lone_side = entry.kind == plan_kind::lone_left ? side::left : side::right;
  const std::int32_t number = lone_side == side::left ? entry.left_number : entry.right_number;
  write_report_line(state, entry);
  if (state.opt_rename == 0) {
    return;
  }
  char path[path_capacity];
  image_path(state, side_folder(state, lone_side), number, path);
  entry.failed = delete_reported(state, path) ? 0 : 1;
  if (entry.failed == 0) {
    move_companions(state, change_of(state, entry));
  }
}

void carry_out_rename(run_state& state, plan_entry& entry) {
  const bool left_moves = entry.right_number < entry.left_number;
  const side moving = left_moves ? side::left : side::right;
  const std::int32_t old_number = left_moves ? entry.left_number : entry.right_number;
  const std::int32_t new_number = left_moves ? entry.right_number : entry.left_number;
  if (entry.index_conflict != 0) {
    say(state, "ERROR: left_right_index [%d] is %d\n", new_number, entry.index_conflict);
  }
  char old_path[path_capacity];
  char new_path[path_capacity];
  image_path(state, side_folder(state, moving), old_number, old_path);
  image_path(state, side_folder(state, moving), new_number, new_path);
  if (!left_moves && state.opt_debug != 0) {
    duration_text moved_time;
    format_duration(state, scanned_time(state, side::right, old_number), moved_time);
    say(state,
        "DEBUG: about to rename %s to %s. Setting times_right [%d] = 0. Setting times_right [%d] = "
        "%s\n",
        old_path, new_path, old_number, new_number, moved_time.text);
  }
  entry.failed = rename_reported(state, old_path, new_path) ? 0 : 1;
  if (entry.failed == 0) {
    move_companions(state, change_of(state, entry));
  }
}

void carry_out_pair(run_state& state, plan_entry& entry) {
  write_report_line(state, entry);
  if (state.opt_rename != 0 && entry.right_number != entry.left_number) {
    carry_out_rename(state, entry);
  }
}

} // namespace

int carry_out_plan(run_state& state) {
  // Nothing to change: the lines alone, which several threads can format once their work
  // space is had.
  if (state.opt_rename == 0 && state.report.text != nullptr) {
    write_report_lines(state);
    return keep_going;
  }
  journal_writer journal;
  const bool journalled = plan_changes_files(state);
  if (journalled && !write_journal(state, journal)) {
    return 1;
  }
  for (std::int32_t index = 0; index < state.plan.count; ++index) {
    plan_entry& entry = state.plan.entries[index];
    if (entry.kind == plan_kind::pair) {
      carry_out_pair(state, entry);
    } else {
      carry_out_lone(state, entry);
    }
    if (journalled && change_of(state, entry).kind != image_change::none) {
      mark_group_done(state, journal);
    }
  }
  if (journalled) {
    remove_journal(state, journal);
  }
  return keep_going;
}

void print_run_summary(const run_state& state) {
  if (state.opt_rename == 0) {
    return;
  }
  if (state.renamed_left + state.renamed_right + state.deleted_left + state.deleted_right == 0) {
    say(state, "No files renamed or deleted\n");
    return;
  }
  say(state, "Renamed %d Left and %d Right Files. Deleted %d Left and %d Right Files.\n",
      state.renamed_left, state.renamed_right, state.deleted_left, state.deleted_right);
  const companion_store& companions = state.companions;
  if (companions.renamed + companions.deleted > 0) {
    say(state, "Renamed %d and deleted %d companion files with their images\n", companions.renamed,
        companions.deleted);
  }
}

void print_debug_listing(const run_state& state) {
  if (state.opt_debug == 0) {
    return;
  }
  for (std::int32_t index = 0; index < state.range_count; ++index) {
    const std::int32_t left_number = state.range_start + index;
    const std::int32_t partner = state.left_right_index[index];
    const std::int64_t left_time = state.times_left[index];
    const std::int64_t right_time =
        state.times_right[partner != 0 ? index_of(state, partner) : index];
    if (left_time == 0) {
      duration_text right_text;
      format_duration(state, right_time, right_text);
      say(state, "DEBUG: Left: %d, Right: %d, Left Time = 0, Right Time = %s\n", left_number,
          partner, right_text.text);
    } else if (right_time == 0) {
      say(state, "Left: %d, Right: %d, Right Time = 0\n", left_number, partner);
    } else {
      say(state, "Left: %d, Right: %d\n", left_number, partner);
    }
  }
}
