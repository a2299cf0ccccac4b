// Carrying out the plan: report lines, deletes and renames, and the closing reports.
#include "plan_execution.h"

#include "folder_guard.h"
#include "image_catalogue.h"
#include "messages.h"
#include "plan_steps.h"
#include "report_lines.h"
#include "run_journal.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

std::int32_t index_of(const run_state& state, std::int32_t number) {
  return number - state.range_start;
}

// Every step of the plan in the journal, flushed to disk; the image step of a group opens it.
// Returns false after its message.
bool write_journal(run_state& state, journal_writer& journal) {
  if (!begin_journal(state, journal)) {
    return false;
  }
  // for_each_step offers no early end, so after a failed stamp this flag turns the remaining steps
  // into no-ops.
  bool stamped = true;
  for_each_step(state, [&](const file_step& step) {
    if (!stamped) {
      return;
    }
    step_names names;
    names_of(state, step, names);
    journal_step record;
    record.kind = step.kind;
    record.which = step.which;
    record.name = names.old_name;
    record.new_name = names.new_name;
    std::uint64_t links = 0;
    const int error = stamp_of(names.old_path, record.stamp, links);
    // EISDIR is let through, so such a step is still recorded; every other error ends the journal.
    if (error != 0 && error != EISDIR) {
      say_failed(state, std::strerror(error), "lstat (%s)", names.old_path);
      stamped = false;
      return;
    }
    // for_each_step_of hands out the image step before its companions, so a group is opened before
    // its first record and the companions fall into the same group.
    if (step.companion == image_step) {
      journal_group(journal);
    }
    journal_step_record(journal, record);
  });
  // A journal that lacks steps must not be committed, so it is dropped here, before any file has
  // changed.
  if (!stamped) {
    abandon_journal(journal);
    return false;
  }
  return commit_journal(state, journal);
}

// none is for an entry that changes no file. The caller then marks nothing in the journal and does
// not advance its group number.
enum class group_result { none, done, stopped };

// The steps of one entry, a group when it changes files: done, or stopped at a failed one. A
// pair's rename has its notes first.
group_result carry_out_group(run_state& state, std::int32_t index, std::int32_t group) {
  const plan_entry& entry = state.plan.entries[index];
  // The same choice as change_of makes for a pair, worked out here because the notes are printed
  // before the steps are walked.
  const bool renames = entry.kind == plan_kind::pair && state.opt_rename != 0 &&
                       entry.right_number != entry.left_number;
  // The image with the larger number takes the smaller one. Left 12 and right 9 rename the left
  // from 12 to 9; left 9 and right 12 rename the right from 12 to 9.
  const bool left_moves = entry.right_number < entry.left_number;
  const std::int32_t old_number = left_moves ? entry.left_number : entry.right_number;
  const std::int32_t new_number = left_moves ? entry.right_number : entry.left_number;
  // The debug line's texts first, then the notes in their order.
  const bool debug_line = renames && !left_moves && state.opt_debug != 0;
  char old_path[path_capacity] = "";
  char new_path[path_capacity] = "";
  duration_text moved_time{};
  if (debug_line) {
    image_path(state, state.opt_right, old_number, old_path);
    image_path(state, state.opt_right, new_number, new_path);
    format_duration(state, state.scanned_times_right[old_number - state.range_start], moved_time);
  }
  if (renames && entry.index_conflict != 0) {
    say(state, "ERROR: left_right_index [%d] is %d\n", new_number, entry.index_conflict);
  }
  if (debug_line) {
    say(state,
        "DEBUG: about to rename %s to %s. Setting times_right [%d] = 0. Setting times_right [%d] = "
        "%s\n",
        old_path, new_path, old_number, new_number, moved_time.text);
  }
  // Stays none when the entry yields no step, as the callback is then never called.
  group_result result = group_result::none;
  for_each_step_of(state, index, group, [&](const file_step& step) {
    // After a failed step the rest of the group is left alone, and stopped cannot be overwritten
    // by a later success.
    if (result == group_result::stopped) {
      return;
    }
    step_names names;
    names_of(state, step, names);
    result = carry_out_step(state, step.kind, names.old_path, names.new_path, false)
                 ? group_result::done
                 : group_result::stopped;
  });
  return result;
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
  const changed_sides sides = sides_changed(state);
  // False when no entry changes a file; then no journal is begun, and none is marked or kept
  // below.
  const bool journalled = sides.left || sides.right;
  if (journalled) {
    // The last check before the journal: a folder that refuses changes is found before any.
    if (int status = check_sides_take_changes(state, sides.right); status != keep_going) {
      return status;
    }
    // The journal has to be committed before the first change, since it is what a later run works
    // from if this one stops halfway.
    if (!write_journal(state, journal)) {
      return 1;
    }
  }
  std::int32_t group = 0;
  for (std::int32_t index = 0; index < state.plan.count; ++index) {
    const plan_entry& entry = state.plan.entries[index];
    write_report_line(state, entry);
    // The entry's report line is already out when its files change, so the notes and any failure
    // message follow the line they belong to.
    const group_result result = carry_out_group(state, index, group);
    if (result == group_result::stopped) {
      // The journal stays for the run that finishes it.
      return 1;
    }
    if (result == group_result::done) {
      // Marked only after all steps of the group succeeded. Groups are counted by changing entries
      // alone, as in write_journal: if entries 0 and 2 change files and 1 does not, they are
      // groups 0 and 1.
      mark_group_done(state, journal);
      ++group;
    }
  }
  // Reached only when every group is done; a stopped run has already returned.
  if (journalled) {
    keep_as_record(state, journal);
  }
  return keep_going;
}

namespace {

// The changes the plan made: images renamed and deleted on each side, then companions.
struct step_counts {
  // Place 0 is left, 1 is right. Files that were set aside count as deleted.
  std::int32_t renamed[2] = {0, 0};
  std::int32_t deleted[2] = {0, 0};
  std::int32_t companions_renamed = 0;
  std::int32_t companions_deleted = 0;
};

// Counts the steps of the plan, not what happened on disk, so the numbers are true only once
// carry_out_plan has gone through without a failure.
step_counts count_steps(const run_state& state) {
  step_counts counts;
  for_each_step(state, [&](const file_step& step) {
    const bool renames = step.kind == step_kind::rename;
    if (step.companion != image_step) {
      ++(renames ? counts.companions_renamed : counts.companions_deleted);
      return;
    }
    const std::size_t at = step.which == side::left ? 0 : 1;
    ++(renames ? counts.renamed[at] : counts.deleted[at]);
  });
  return counts;
}

} // namespace

void print_run_summary(const run_state& state) {
  if (state.opt_rename == 0) {
    return;
  }
  const step_counts counts = count_steps(state);
  // Images alone decide this: a companion step exists only behind an image step, so with no image
  // changed there is no companion to report either.
  if (counts.renamed[0] + counts.renamed[1] + counts.deleted[0] + counts.deleted[1] == 0) {
    say(state, "No files renamed or deleted\n");
    return;
  }
  // deleted holds the set-aside files here, since opt_aside turns every lone image's step into
  // set_aside.
  if (state.opt_aside != 0) {
    say(state, "Renamed %d Left and %d Right Files. Set aside %d Left and %d Right Files.\n",
        counts.renamed[0], counts.renamed[1], counts.deleted[0], counts.deleted[1]);
  } else {
    say(state, "Renamed %d Left and %d Right Files. Deleted %d Left and %d Right Files.\n",
        counts.renamed[0], counts.renamed[1], counts.deleted[0], counts.deleted[1]);
  }
  if (counts.companions_renamed + counts.companions_deleted == 0) {
    return;
  }
  if (state.opt_aside != 0) {
    say(state, "Renamed %d and set aside %d companion files with their images\n",
        counts.companions_renamed, counts.companions_deleted);
  } else {
    say(state, "Renamed %d and deleted %d companion files with their images\n",
        counts.companions_renamed, counts.companions_deleted);
  }
}

void print_debug_listing(const run_state& state) {
  if (state.opt_debug == 0) {
    return;
  }
  for (std::int32_t index = 0; index < state.range_count; ++index) {
    const std::int32_t left_number = state.range_start + index;
    const std::int32_t partner = state.left_right_index[index];
    // A partner of 0 means none; the right time is then read at the left image's own index. With
    // range_start 100 and index 2, partner 105 reads times_right[5] and partner 0 reads
    // times_right[2].
    const std::int64_t left_time = state.times_left[index];
    const std::int64_t right_time =
        state.times_right[partner != 0 ? index_of(state, partner) : index];
    // Tested first, so when both times are 0 the line is the one for the left side.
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
