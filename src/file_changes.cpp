// The run's changes on disk, one file at a time.
#include "file_changes.h"

#include "change_points.h"
#include "messages.h"

#include <fcntl.h>
#include <sys/stat.h>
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

// The Lone folder, made unless it is there. Returns 0 or an errno.
int make_lone_folder(const char* folder) {
  struct stat status {};
  if (lstat(folder, &status) == 0 && S_ISDIR(status.st_mode)) {
    return 0;
  }
  before_change(folder);
  return mkdir(folder, S_IRWXU | S_IRWXG | S_IRWXO) == 0 ? 0 : errno;
}

// The old name gone: unlinked, or moved to the new one. Returns 0 or an errno.
int change_file(step_kind kind, const char* old_path, const char* new_path, bool linked) {
  if (kind == step_kind::remove || linked) {
    before_change(old_path);
    return unlink(old_path) == 0 ? 0 : errno;
  }
  return rename_without_replacing(old_path, new_path);
}

// The folder of a path: all before its last slash.
void folder_of(const char* path, char (&out)[companion_path_capacity]) {
  const char* slash = std::strrchr(path, '/');
  std::snprintf(out, sizeof out, "%.*s", static_cast<int>(slash == nullptr ? 0 : slash - path),
                path);
}

} // namespace

bool carry_out_step(run_state& state, step_kind kind, const char* old_path, const char* new_path,
                    bool linked) {
  // Lone is the folder of the set-aside name.
  char lone_folder[companion_path_capacity];
  folder_of(kind == step_kind::bring_back ? old_path : new_path, lone_folder);
  int error = kind == step_kind::set_aside && !linked ? make_lone_folder(lone_folder) : 0;
  if (error != 0) {
    say_failed(state, std::strerror(error), "mkdir (%s)", lone_folder);
  } else {
    switch (kind) {
    case step_kind::remove:
      say(state, "Delete %s\n", old_path);
      break;
    case step_kind::rename:
      say(state, "Rename %s to %s\n", old_path, new_path);
      break;
    case step_kind::set_aside:
      say(state, "Set aside %s in %s\n", old_path, lone_folder);
      break;
    case step_kind::bring_back:
      say(state, "Bring back %s from %s\n", new_path, lone_folder);
      break;
    }
    // The report up to here reaches the terminal before the folder changes.
    std::fflush(stderr);
    error = change_file(kind, old_path, new_path, linked);
    if (error != 0 && kind == step_kind::remove) {
      say_failed(state, std::strerror(error), "unlink (%s)", old_path);
    } else if (error != 0) {
      say_failed(state, std::strerror(error), "rename (%s, %s)", old_path, new_path);
    }
  }
  if (error == 0) {
    return true;
  }
  ++state.failed_operations;
  say(state, "Stopped after a failed change; fix its cause, then give -r again to finish\n");
  return false;
}
