// Carrying out the plan: report lines, deletes and renames, and the closing reports.
#include "plan_execution.h"

#include "companion_files.h"
#include "file_changes.h"
#include "image_catalogue.h"
#include "pair_matching.h"
#include "report_lines.h"
#include "run_journal.h"
#include "set_aside.h"

#include <cstdio>
#include <cstring>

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

void print_matching_line(const run_state& state, const plan_entry& entry) {
  const std::int64_t left_time = scanned_time(state, side::left, entry.left_number);
  const std::int64_t right_time = scanned_time(state, side::right, entry.right_number);
  char left_path[path_capacity];
  char right_path[path_capacity];
  char left_text[time_text_capacity];
  char right_text[time_text_capacity];
  image_path(state, state.opt_left, entry.left_number, left_path);
  image_path(state, state.opt_right, entry.right_number, right_path);
  format_match_time(state, left_time, left_text);
  format_match_time(state, right_time, right_text);
  duration_text difference;
  format_duration(state, adjusted_difference(state, left_time, right_time), difference);
  std::fprintf(stderr, "%s: Matching %s (%s) to %s (%s), Differ by %s seconds\n", state.my_name,
               left_path, left_text, right_path, right_text, difference.text);
}

void print_skipping_line(const run_state& state, side lone_side, std::int32_t number,
                         const plan_entry& entry) {
  const side other_side = lone_side == side::left ? side::right : side::left;
  // Number 0 stands for "none within a day" and has no table entry.
  const std::int64_t closest_time =
      entry.closest_number == 0 ? 0 : scanned_time(state, other_side, entry.closest_number);
  char lone_path[path_capacity];
  char closest_path[path_capacity];
  char lone_text[time_text_capacity];
  char closest_text[time_text_capacity];
  image_path(state, side_folder(state, lone_side), number, lone_path);
  image_path(state, side_folder(state, other_side), entry.closest_number, closest_path);
  format_match_time(state, scanned_time(state, lone_side, number), lone_text);
  format_match_time(state, closest_time, closest_text);
  duration_text difference;
  format_duration(state, entry.difference, difference);
  std::fprintf(stderr,
               "%s: Skipping %s (%s), Closest Match is %s (%s), Differ by %s seconds (adjusted)\n",
               state.my_name, lone_path, lone_text, closest_path, closest_text, difference.text);
}

// A lone file is deleted, or with opt_aside set aside.
void journal_remove(const run_state& state, journal_writer& journal, side which, const char* name) {
  if (state.opt_aside != 0) {
    journal_aside(journal, which, name);
  } else {
    journal_delete(journal, which, name);
  }
}

bool remove_reported(run_state& state, side which, std::int32_t number, std::int32_t kind) {
  char name[companion_path_capacity];
  char path[companion_path_capacity];
  if (kind < 0) {
    char image[path_capacity];
    bare_name(state, number, image);
    std::memcpy(name, image, std::strlen(image) + 1);
  } else {
    companion_name(state, which, number, kind, name);
  }
  if (state.opt_aside != 0) {
    return set_aside_reported(state, which, name);
  }
  std::snprintf(path, sizeof path, "%s/%s", side_folder(state, which), name);
  return delete_reported(state, path);
}

// The steps of one change into the journal: the image first, then its companions.
void journal_change(const run_state& state, const planned_change& change, journal_writer& journal) {
  char old_name[path_capacity];
  bare_name(state, change.old_number, old_name);
  journal_group(journal);
  if (change.kind == image_change::remove) {
    journal_remove(state, journal, change.which, old_name);
  } else {
    char new_name[path_capacity];
    bare_name(state, change.new_number, new_name);
    journal_rename(journal, change.which, old_name, new_name);
  }
  for_each_companion(state, change.which, change.old_number, [&](std::int32_t kind) {
    char old_companion[companion_path_capacity];
    companion_name(state, change.which, change.old_number, kind, old_companion);
    if (change.kind == image_change::remove) {
      journal_remove(state, journal, change.which, old_companion);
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
    if (change.kind == image_change::remove) {
      ++state.companions.deleted;
      remove_reported(state, change.which, change.old_number, kind);
    } else {
      char old_path[companion_path_capacity];
      companion_path(state, change.which, change.old_number, kind, old_path);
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
  print_skipping_line(state, lone_side, number, entry);
  if (state.opt_rename == 0) {
    return;
  }
  entry.failed = remove_reported(state, lone_side, number, -1) ? 0 : 1;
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
    std::fprintf(stderr, "%s: ERROR: left_right_index [%d] is %d\n", state.my_name, new_number,
                 entry.index_conflict);
  }
  char old_path[path_capacity];
  char new_path[path_capacity];
  image_path(state, side_folder(state, moving), old_number, old_path);
  image_path(state, side_folder(state, moving), new_number, new_path);
  if (!left_moves && state.opt_debug != 0) {
    duration_text moved_time;
    format_duration(state, scanned_time(state, side::right, old_number), moved_time);
    std::fprintf(stderr,
                 "%s: DEBUG: about to rename %s to %s. Setting times_right [%d] = 0. Setting "
                 "times_right [%d] = %s\n",
                 state.my_name, old_path, new_path, old_number, new_number, moved_time.text);
  }
  entry.failed = rename_reported(state, old_path, new_path) ? 0 : 1;
  if (entry.failed == 0) {
    move_companions(state, change_of(state, entry));
  }
}

void carry_out_pair(run_state& state, plan_entry& entry) {
  if (state.opt_verbose != 0 || entry.right_number != entry.left_number) {
    print_matching_line(state, entry);
  }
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
    std::fprintf(stderr, "%s: No files renamed or deleted\n", state.my_name);
    return;
  }
  if (state.opt_aside != 0) {
    std::fprintf(stderr,
                 "%s: Renamed %d Left and %d Right Files. Set aside %d Left and %d Right Files.\n",
                 state.my_name, state.renamed_left, state.renamed_right, state.deleted_left,
                 state.deleted_right);
  } else {
    std::fprintf(stderr,
                 "%s: Renamed %d Left and %d Right Files. Deleted %d Left and %d Right Files.\n",
                 state.my_name, state.renamed_left, state.renamed_right, state.deleted_left,
                 state.deleted_right);
  }
  const companion_store& companions = state.companions;
  if (companions.renamed + companions.deleted == 0) {
    return;
  }
  if (state.opt_aside != 0) {
    std::fprintf(stderr, "%s: Renamed %d and set aside %d companion files with their images\n",
                 state.my_name, companions.renamed, companions.deleted);
  } else {
    std::fprintf(stderr, "%s: Renamed %d and deleted %d companion files with their images\n",
                 state.my_name, companions.renamed, companions.deleted);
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
      std::fprintf(stderr, "%s: DEBUG: Left: %d, Right: %d, Left Time = 0, Right Time = %s\n",
                   state.my_name, left_number, partner, right_text.text);
    } else if (right_time == 0) {
      std::fprintf(stderr, "%s: Left: %d, Right: %d, Right Time = 0\n", state.my_name, left_number,
                   partner);
    } else {
      std::fprintf(stderr, "%s: Left: %d, Right: %d\n", state.my_name, left_number, partner);
    }
  }
}
