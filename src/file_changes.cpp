// The run's changes on disk, one file at a time.
#include "file_changes.h"

#include "change_points.h"
#include "messages.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Renames without ever replacing a file that stands at the new name. Returns 0 or an errno.
int rename_without_replacing(const char* old_path, const char* new_path) {
  if (renames_may_refuse_to_replace()) {
    before_change(old_path);
    if (renameat2(AT_FDCWD, old_path, AT_FDCWD, new_path, RENAME_NOREPLACE) == 0) {
      return 0;
    }
    if (errno != EINVAL && errno != ENOSYS) {
      return errno;
    }
  }
  // The file system refuses the flag: a hard link claims the new name only if it is free.
  before_change(old_path);
  if (link(old_path, new_path) != 0) {
    return errno;
  }
  before_change(old_path);
  if (unlink(old_path) != 0) {
    return errno;
  }
  return 0;
}

void print_move_line(const run_state& state, const file_move& move) {
  switch (move.line) {
  case move_line::rename:
    say(state, "Rename %s to %s\n", move.old_path, move.new_path);
    break;
  case move_line::set_aside:
    say(state, "Set aside %s in %s\n", move.old_path, move.lone_folder);
    break;
  case move_line::bring_back:
    say(state, "Bring back %s from %s\n", move.new_path, move.lone_folder);
    break;
  }
  // The report up to here reaches the terminal before the folder changes.
  std::fflush(stderr);
}

bool rename_failed(run_state& state, const char* old_path, const char* new_path, int error) {
  say_failed(state, std::strerror(error), "rename (%s, %s)", old_path, new_path);
  ++state.failed_operations;
  return false;
}

} // namespace

bool delete_reported(run_state& state, const char* path) {
  say(state, "Delete %s\n", path);
  std::fflush(stderr);
  before_change(path);
  if (unlink(path) == 0) {
    return true;
  }
  say_failed(state, std::strerror(errno), "unlink (%s)", path);
  ++state.failed_operations;
  return false;
}

bool rename_reported(run_state& state, const char* old_path, const char* new_path) {
  file_move move;
  move.old_path = old_path;
  move.new_path = new_path;
  return move_reported(state, move);
}

bool move_reported(run_state& state, const file_move& move) {
  print_move_line(state, move);
  const int error = rename_without_replacing(move.old_path, move.new_path);
  return error == 0 || rename_failed(state, move.old_path, move.new_path, error);
}

bool finish_linked_move(run_state& state, const file_move& move) {
  print_move_line(state, move);
  before_change(move.old_path);
  return unlink(move.old_path) == 0 || rename_failed(state, move.old_path, move.new_path, errno);
}
