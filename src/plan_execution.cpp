// Carrying out the plan: report lines, deletes and renames, and the closing reports.
#include "plan_execution.h"

#include "image_catalogue.h"
#include "pair_matching.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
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

// Deletes one file after its line. Returns false after the failure line.
bool delete_file(run_state& state, const char* path) {
  std::fprintf(stderr, "%s: Delete %s\n", state.my_name, path);
  // The report up to here reaches the terminal before the folder changes.
  std::fflush(stderr);
  if (unlink(path) == 0) {
    return true;
  }
  std::fprintf(stderr, "%s: unlink (%s) failed <%s>\n", state.my_name, path, std::strerror(errno));
  ++state.failed_operations;
  return false;
}

// Renames without ever replacing a file that stands at the new name. Returns 0 or an errno.
int rename_without_replacing(const char* old_path, const char* new_path) {
  if (renameat2(AT_FDCWD, old_path, AT_FDCWD, new_path, RENAME_NOREPLACE) == 0) {
    return 0;
  }
  if (errno != EINVAL && errno != ENOSYS) {
    return errno;
  }
  // The file system refuses the flag: a hard link claims the new name only if it is free.
  if (link(old_path, new_path) != 0) {
    return errno;
  }
  if (unlink(old_path) != 0) {
    return errno;
  }
  return 0;
}

// Renames one file after its line. Returns false after the failure line.
bool rename_file(run_state& state, const char* old_path, const char* new_path) {
  std::fprintf(stderr, "%s: Rename %s to %s\n", state.my_name, old_path, new_path);
  std::fflush(stderr);
  const int error = rename_without_replacing(old_path, new_path);
  if (error == 0) {
    return true;
  }
  std::fprintf(stderr, "%s: rename (%s, %s) failed <%s>\n", state.my_name, old_path, new_path,
               std::strerror(error));
  ++state.failed_operations;
  return false;
}

void carry_out_lone(run_state& state, plan_entry& entry) {
  const side lone_side = entry.kind == plan_kind::lone_left ? side::left : side::right;
  const std::int32_t number = lone_side == side::left ? entry.left_number : entry.right_number;
  print_skipping_line(state, lone_side, number, entry);
  if (state.opt_rename == 0) {
    return;
  }
  char path[path_capacity];
  image_path(state, side_folder(state, lone_side), number, path);
  entry.failed = delete_file(state, path) ? 0 : 1;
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
  entry.failed = rename_file(state, old_path, new_path) ? 0 : 1;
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

void carry_out_plan(run_state& state) {
  for (std::int32_t index = 0; index < state.plan.count; ++index) {
    plan_entry& entry = state.plan.entries[index];
    if (entry.kind == plan_kind::pair) {
      carry_out_pair(state, entry);
    } else {
      carry_out_lone(state, entry);
    }
  }
}

void print_run_summary(const run_state& state) {
  if (state.opt_rename == 0) {
    return;
  }
  if (state.renamed_left + state.renamed_right + state.deleted_left + state.deleted_right == 0) {
    std::fprintf(stderr, "%s: No files renamed or deleted\n", state.my_name);
    return;
  }
  std::fprintf(stderr,
               "%s: Renamed %d Left and %d Right Files. Deleted %d Left and %d Right Files.\n",
               state.my_name, state.renamed_left, state.renamed_right, state.deleted_left,
               state.deleted_right);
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
