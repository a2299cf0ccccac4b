// The -a lines of the verbose reference report.
#include "auto_report.h"

#include "clock_segments.h"
#include "delta_line.h"
#include "image_catalogue.h"
#include "messages.h"

namespace {

// Prints what the automatic pairing found, reading auto_pairs and auto_found without changing
// them. Several clock segments give a line each, with the delta at the segment's earliest left
// time; otherwise one line describes the whole result. Segment bounds count present images, so a
// bound passes through table_index and then path_of before it is printed as a name. A slope is
// ticks of delta per tick of time, thus also seconds per second, and this factor makes it a daily
// drift: 0.00001 gives 0.864, printed as 0.9.
constexpr double seconds_per_day = 24.0 * 60.0 * 60.0;

// The verbose plan's line of one clock segment of several.
void print_segment_line(const run_state& state, const clock_segment& segment) {
  const auto_work& work = state.auto_pairs;
  // The word stays for a side without present images in the segment, where last is below first;
  // looking the bounds up there would name an image outside the segment.
  char first_left[path_capacity] = "none";
  char last_left[path_capacity] = "none";
  char first_right[path_capacity] = "none";
  char last_right[path_capacity] = "none";
  if (segment.last_left >= segment.first_left) {
    path_of(state, true, table_index(work, true, segment.first_left), first_left);
    path_of(state, true, table_index(work, true, segment.last_left), last_left);
  }
  if (segment.last_right >= segment.first_right) {
    path_of(state, false, table_index(work, false, segment.first_right), first_right);
    path_of(state, false, table_index(work, false, segment.last_right), last_right);
  }
  duration_text delta;
  duration_text tolerance;
  format_duration(state, delta_at(segment.line, segment.earliest_left), delta);
  format_duration(state, segment.tolerance, tolerance);
  say(state,
      "Pairing automatically: %s to %s and %s to %s: delta %s seconds, drift %.1f seconds per day, "
      "%d pairs agree, tolerance %s seconds%s\n",
      first_left, last_left, first_right, last_right, delta.text,
      segment.line.slope * seconds_per_day, segment.pairs, tolerance.text,
      segment.trusted ? "" : " (too few pairs: ambiguous)");
}

} // namespace

void path_of(const run_state& state, bool left, std::int32_t index, char (&path)[path_capacity]) {
  // Table indices count from the start of the range: with range_start 101, index 0 names image
  // 101.
  image_path(state, left ? state.opt_left : state.opt_right, state.range_start + index, path);
}

// Nothing is checked here: present must be at least 0 and below the side's count of present
// images.
std::int32_t table_index(const auto_work& work, bool left, std::int32_t present) {
  return left ? work.all_left_at[present] : work.all_right_at[present];
}

void print_automatic_report(const run_state& state) {
  if (state.opt_auto == 0) {
    return;
  }
  // find_pairs_automatically returns at once when matching by number, so there is no pairing of
  // its making to print.
  if (state.opt_number != 0) {
    say(state, "Matching by number: -a has nothing to do\n");
    return;
  }
  const auto_result& found = state.auto_found;
  if (state.auto_pairs.segment_count > 1) {
    for (std::int32_t s = 0; s < state.auto_pairs.segment_count; ++s) {
      print_segment_line(state, state.auto_pairs.segments[s]);
    }
    return;
  }
  duration_text delta;
  duration_text tolerance;
  format_duration(state, delta_at(found.line, found.line.origin), delta);
  format_duration(state, found.tolerance, tolerance);
  const double drift = found.line.slope * seconds_per_day;
  say(state,
      "Pairing automatically: delta %s seconds at the start of the range, drift %.1f seconds per "
      "day, %d pairs agree, tolerance %s seconds\n",
      delta.text, drift, found.best.pairs, tolerance.text);
}
