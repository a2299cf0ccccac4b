// The change points of the test build pairsift_cut, steered by its environment:
// PAIRSIFT_CUT_AT=k kills the process with SIGKILL just before its k-th change on disk;
// PAIRSIFT_LINK_RENAMES=1 takes the link-and-unlink way for every rename, as a file system
// without RENAME_NOREPLACE makes it; PAIRSIFT_TAKE_AWAY=path removes that file just before the
// run changes it, as another program might.
#include "change_points.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

long changes_seen = 0;

} // namespace

void before_change(const char* path) {
  const char* cut_at = std::getenv("PAIRSIFT_CUT_AT");
  if (cut_at != nullptr && std::strtol(cut_at, nullptr, 10) == ++changes_seen) {
    kill(getpid(), SIGKILL);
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
