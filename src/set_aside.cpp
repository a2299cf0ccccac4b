// Setting lone files aside into the folder's Lone, and the checks before the first of them.
#include "set_aside.h"

#include "change_points.h"
#include "image_catalogue.h"
#include "messages.h"
#include "plan_steps.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

void report_nothing_changed(const run_state& state, const char* path, int error) {
  say(state, "Nothing changed: %s: %s\n", path, std::strerror(error));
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

// False after the line when the step's name is taken in its side's Lone.
bool free_in_lone(const run_state& state, const file_step& step) {
  char path[companion_path_capacity];
  char lone_path[companion_path_capacity];
  step_old_path(state, step, path);
  step_new_path(state, step, lone_path);
  struct stat status {};
  if (lstat(lone_path, &status) != 0) {
    return true;
  }
  say(state, "Nothing changed: %s would replace %s\n", path, lone_path);
  return false;
}

} // namespace

int check_lone_names(const run_state& state) {
  if (state.opt_rename == 0 || state.opt_aside == 0) {
    return keep_going;
  }
  bool checked[2] = {false, false};
  bool going = true;
  for_each_step(state, [&](const file_step& step) {
    if (!going || step.kind != step_kind::set_aside) {
      return;
    }
    bool& folder_checked = checked[step.which == side::left ? 0 : 1];
    going = (folder_checked || lone_folder_usable(state, step.which)) && free_in_lone(state, step);
    folder_checked = true;
  });
  return going ? keep_going : 1;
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
    say_failed(state, std::strerror(errno), "rmdir (%s)", folder);
  }
}
