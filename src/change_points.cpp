// The change points of the shipped program: nothing happens at them.
#include "change_points.h"

void before_change(const char* /*path*/) {}

bool renames_may_refuse_to_replace() {
  return true;
}
