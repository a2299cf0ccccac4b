// The change points of the test build pairsift_cut: PAIRSIFT_CUT_AT=k kills the process with
// SIGKILL just before its k-th change on disk, and PAIRSIFT_LINK_RENAMES=1 takes the
// link-and-unlink way for every rename, as a file system without RENAME_NOREPLACE makes it.
#include "change_points.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

long changes_seen = 0;

} // namespace

void before_change() {
  const char* cut_at = std::getenv("PAIRSIFT_CUT_AT");
  if (cut_at != nullptr && std::strtol(cut_at, nullptr, 10) == ++changes_seen) {
    kill(getpid(), SIGKILL);
  }
}

bool renames_may_refuse_to_replace() {
  const char* link_renames = std::getenv("PAIRSIFT_LINK_RENAMES");
  return link_renames == nullptr || std::strcmp(link_renames, "1") != 0;
}
