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

void print_rename_line(const run_state& state, const char* old_path, const char* new_path) {
  say(state, "Rename %s to %s\n", old_path, new_path);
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
  print_rename_line(state, old_path, new_path);
  const int error = rename_without_replacing(old_path, new_path);
  return error == 0 || rename_failed(state, old_path, new_path, error);
}

bool finish_linked_rename(run_state& state, const char* old_path, const char* new_path) {
  print_rename_line(state, old_path, new_path);
  before_change(old_path);
  return unlink(old_path) == 0 || rename_failed(state, old_path, new_path, errno);
}
