// The change points of the shipped program: nothing happens at them.
#include "change_points.h"

void before_change(const char* /*path*/) {}

bool renames_may_refuse_to_replace() {
  return true;
}

void seen_status(const char* /*path*/, struct stat& /*status*/) {}
