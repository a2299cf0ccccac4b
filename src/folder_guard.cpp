// Folder guard: refuses folders a run cannot trust and keeps two changing runs apart.
#include "folder_guard.h"

#include "messages.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

const char* side_title(side which) {
  return which == side::left ? "Left" : "Right";
}

// Returns 0 when the folder is usable, else the errno that says why not.
int folder_problem(const char* folder, struct stat& status) {
  if (folder[0] == '\0') {
    return ENOENT;
  }
  if (stat(folder, &status) != 0) {
    return errno;
  }
  if (!S_ISDIR(status.st_mode)) {
    return ENOTDIR;
  }
  // Reading lists the names in the folder; search is needed to reach the files under it.
  if (access(folder, R_OK | X_OK) != 0) {
    return errno;
  }
  return 0;
}

bool check_folder(const run_state& state, side which, const char* folder, struct stat& status) {
  const int problem = folder_problem(folder, status);
  if (problem != 0) {
    say(state, "%s folder %s: %s\n", side_title(which), folder, std::strerror(problem));
    return false;
  }
  return true;
}

// On success the descriptor stays open in the caller's variable, since an flock lock lasts only
// while its open file does: closing it here would drop the lock.
bool lock_folder(const run_state& state, const char* folder, int& descriptor) {
  descriptor = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) {
    say_failed(state, std::strerror(errno), "open (%s)", folder);
    return false;
  }
  // LOCK_NB makes a held lock fail at once with EWOULDBLOCK instead of waiting for the other run
  // to end.
  if (flock(descriptor, LOCK_EX | LOCK_NB) == 0) {
    return true;
  }
  if (errno == EWOULDBLOCK) {
    say(state, "%s is being changed by another pairsift run\n", folder);
  } else {
    say_failed(state, std::strerror(errno), "flock (%s)", folder);
  }
  return false;
}

} // namespace

int check_folders(const run_state& state) {
  struct stat left_status {};
  struct stat right_status {};
  // The left folder is checked first, and a refusal there ends the check, so one message at most
  // is written.
  if (!check_folder(state, side::left, state.opt_left, left_status) ||
      !check_folder(state, side::right, state.opt_right, right_status)) {
    return 1;
  }
  // Device and inode are compared, not names, so photos and photos/. or a symbolic link to it
  // count as one folder.
  if (left_status.st_dev == right_status.st_dev && left_status.st_ino == right_status.st_ino) {
    say(state, "Left and right folder are the same folder: %s and %s\n", state.opt_left,
        state.opt_right);
    return 1;
  }
  return keep_going;
}

int lock_folders(run_state& state) {
  if (state.opt_rename == 0 && state.opt_prompt == 0 && state.opt_undo == 0) {
    return keep_going;
  }
  // If the right lock fails, the left one is still held when 1 is returned.
  if (!lock_folder(state, state.opt_left, state.folder_locks.left) ||
      !lock_folder(state, state.opt_right, state.folder_locks.right)) {
    return 1;
  }
  return keep_going;
}

int check_sides_take_changes(const run_state& state, bool right_changes) {
  const char* const folders[] = {state.opt_left, state.opt_right};
  const int count = right_changes ? 2 : 1;
  for (int at = 0; at < count; ++at) {
    const char* folder = folders[at];
    // AT_EACCESS asks for the effective user, whose rights govern the changes themselves.
    if (faccessat(AT_FDCWD, folder, W_OK | X_OK, AT_EACCESS) != 0) {
      say(state, "Nothing changed: %s: %s\n", folder, std::strerror(errno));
      return 1;
    }
  }
  return keep_going;
}
