// Setting lone files aside into the folder's Lone, and the checks before the first of them.
#include "set_aside.h"

#include "change_points.h"
#include "companion_files.h"
#include "file_changes.h"
#include "image_catalogue.h"
#include "pair_matching.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

void report_nothing_changed(const run_state& state, const char* path, int error) {
  std::fprintf(stderr, "%s: Nothing changed: %s: %s\n", state.my_name, path, std::strerror(error));
}

// A Lone that is a link or a file would take the files out of the folder, or nowhere.
bool lone_folder_usable(const run_state& state, side which) {
  char folder[companion_path_capacity];
  lone_folder_of(state, which, folder);
  struct stat status {};
  if (lstat(folder, &status) != 0) {
    if (errno == ENOENT) {
      return true;
    }
    report_nothing_changed(state, folder, errno);
    return false;
  }
  if (!S_ISDIR(status.st_mode)) {
    report_nothing_changed(state, folder, ENOTDIR);
    return false;
  }
  return true;
}

// False after the line when the name is taken in the side's Lone.
bool free_in_lone(const run_state& state, side which, const char* name) {
  char path[companion_path_capacity];
  char lone_path[companion_path_capacity];
  std::snprintf(path, sizeof path, "%s/%s", side_folder(state, which), name);
  lone_path_of(state, which, name, lone_path);
  struct stat status {};
  if (lstat(lone_path, &status) != 0) {
    return true;
  }
  std::fprintf(stderr, "%s: Nothing changed: %s would replace %s\n", state.my_name, path,
               lone_path);
  return false;
}

bool lone_names_free(const run_state& state, const planned_change& change) {
  char name[path_capacity];
  bare_name(state, change.old_number, name);
  if (!free_in_lone(state, change.which, name)) {
    return false;
  }
  bool free = true;
  for_each_companion(state, change.which, change.old_number, [&](std::int32_t kind) {
    char companion[companion_path_capacity];
    companion_name(state, change.which, change.old_number, kind, companion);
    free = free && free_in_lone(state, change.which, companion);
  });
  return free;
}

} // namespace

void lone_folder_of(const run_state& state, side which, char (&out)[companion_path_capacity]) {
  std::snprintf(out, sizeof out, "%s/%s", side_folder(state, which), lone_folder_name);
}

void lone_path_of(const run_state& state, side which, const char* name,
                  char (&out)[companion_path_capacity]) {
  std::snprintf(out, sizeof out, "%s/%s/%s", side_folder(state, which), lone_folder_name, name);
}

int check_lone_names(const run_state& state) {
  if (state.opt_rename == 0 || state.opt_aside == 0) {
    return keep_going;
  }
  bool checked[2] = {false, false};
  for (std::int32_t index = 0; index < state.plan.count; ++index) {
    const planned_change change = change_of(state, state.plan.entries[index]);
    if (change.kind != image_change::remove) {
      continue;
    }
    bool& folder_checked = checked[change.which == side::left ? 0 : 1];
    if (!folder_checked && !lone_folder_usable(state, change.which)) {
      return 1;
    }
    folder_checked = true;
    if (!lone_names_free(state, change)) {
      return 1;
    }
  }
  return keep_going;
}

bool make_lone_folder(run_state& state, side which) {
  char folder[companion_path_capacity];
  lone_folder_of(state, which, folder);
  struct stat status {};
  if (lstat(folder, &status) == 0 && S_ISDIR(status.st_mode)) {
    return true;
  }
  before_change(folder);
  if (mkdir(folder, S_IRWXU | S_IRWXG | S_IRWXO) == 0) {
    return true;
  }
  std::fprintf(stderr, "%s: mkdir (%s) failed <%s>\n", state.my_name, folder, std::strerror(errno));
  ++state.failed_operations;
  return false;
}

bool set_aside_reported(run_state& state, side which, const char* name) {
  char path[companion_path_capacity];
  char lone_path[companion_path_capacity];
  char folder[companion_path_capacity];
  std::snprintf(path, sizeof path, "%s/%s", side_folder(state, which), name);
  lone_path_of(state, which, name, lone_path);
  lone_folder_of(state, which, folder);
  if (!make_lone_folder(state, which)) {
    return false;
  }
  file_move move;
  move.old_path = path;
  move.new_path = lone_path;
  move.line = move_line::set_aside;
  move.lone_folder = folder;
  return move_reported(state, move);
}

void remove_empty_lone_folder(run_state& state, side which) {
  char folder[companion_path_capacity];
  lone_folder_of(state, which, folder);
  struct stat status {};
  if (lstat(folder, &status) != 0 || !S_ISDIR(status.st_mode)) {
    return;
  }
  before_change(folder);
  // A Lone that still holds files stays, as does one another program keeps busy.
  if (rmdir(folder) != 0 && errno != ENOTEMPTY && errno != EEXIST && errno != EBUSY) {
    std::fprintf(stderr, "%s: rmdir (%s) failed <%s>\n", state.my_name, folder,
                 std::strerror(errno));
  }
}
