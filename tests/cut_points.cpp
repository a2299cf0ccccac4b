// The change points of the test build pairsift_cut, steered by its environment:
// PAIRSIFT_CUT_AT=k kills the process with SIGKILL just before its k-th change on disk;
// PAIRSIFT_LINK_RENAMES=1 takes the link-and-unlink way for every rename, as a file system
// without RENAME_NOREPLACE makes it; PAIRSIFT_TAKE_AWAY=path removes that file just before the
// run changes it, as another program might; PAIRSIFT_IN_THE_WAY=old:new puts an empty file at
// new just before the run changes old, as another program might; PAIRSIFT_INODES_APART=1 gives
// every name its own inode number, as a FUSE file system does for the two names of a hard link.
#include "change_points.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

long changes_seen = 0;

bool set_to(const char* name, const char* value) {
  const char* set = std::getenv(name);
  return set != nullptr && std::strcmp(set, value) == 0;
}

} // namespace

void before_change(const char* path) {
  ++changes_seen;
  const char* cut_at = std::getenv("PAIRSIFT_CUT_AT");
  if (cut_at != nullptr && std::strtol(cut_at, nullptr, 10) == changes_seen) {
    kill(getpid(), SIGKILL);
  }
  const char* in_the_way = std::getenv("PAIRSIFT_IN_THE_WAY");
  const char* colon = in_the_way == nullptr ? nullptr : std::strchr(in_the_way, ':');
  if (colon != nullptr &&
      std::strncmp(in_the_way, path, static_cast<std::size_t>(colon - in_the_way)) == 0 &&
      path[colon - in_the_way] == '\0') {
    close(open(colon + 1, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  }
  const char* take_away = std::getenv("PAIRSIFT_TAKE_AWAY");
  if (take_away != nullptr && std::strcmp(take_away, path) == 0) {
    unlink(path);
  }
}

bool renames_may_refuse_to_replace() {
  const char* link_renames = std::getenv("PAIRSIFT_LINK_RENAMES");
  return link_renames == nullptr || std::strcmp(link_renames, "1") != 0;
}

void seen_status(const char* path, struct stat& status) {
  if (!set_to("PAIRSIFT_INODES_APART", "1")) {
    return;
  }
  // Numbers as unlike the file system's own as any: one per name.
  std::uint64_t number = 1469598103934665603ULL;
  for (const char* at = path; *at != '\0'; ++at) {
    number = (number ^ static_cast<unsigned char>(*at)) * 1099511628211ULL;
  }
  status.st_ino = static_cast<ino_t>(number);
}
