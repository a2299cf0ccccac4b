// The refusals of a run that would change files, each a line of its own, in a fixed order.
#include "run_refusals.h"

#include "capture_time.h"
#include "exiftool.h"
#include "image_catalogue.h"
#include "messages.h"
#include "range_input.h"

#include <cstdio>

namespace {

// Images out of order may be a clock set back: pairing across it deletes true pairs.
bool refuse_order_errors(const run_state& state) {
  if (state.opt_ignore != 0 || state.order_errors_accepted != 0 ||
      unexcused_order_errors(state) == 0) {
    return false;
  }
  say(state, "Nothing changed: the image times are out of order; give %ci to go on regardless\n",
      '-');
  return true;
}

bool refuse_unread_capture_times(const run_state& state) {
  if (state.capture_failures == 0) {
    return false;
  }
  say(state, "Nothing changed: the capture time of %d image(s) could not be read\n",
      state.capture_failures);
  return true;
}

// A file time, which a copy sets, says nothing about when the shot was taken beside a capture
// time.
bool refuse_mixed_clocks(const run_state& state) {
  if (state.opt_exif_time == 0) {
    return false;
  }
  const std::int32_t without = images_without_capture_time(state);
  if (without == 0 || images_with_capture_time(state) == 0) {
    return false;
  }
  // The verbose plan has shown the two lines already.
  if (state.opt_verbose == 0 && state.opt_prompt == 0) {
    print_capture_sources(state);
  }
  say(state,
      "Nothing changed: %d image(s) have no capture time; their file times cannot be compared with "
      "capture times; run without %ce\n",
      without, '-');
  return true;
}

// A time of 0 marks an absent image, so such an image would be passed over and its partner
// deleted as lone.
bool refuse_epoch_image(const run_state& state) {
  for (std::int32_t index = 0; index < state.range_count; ++index) {
    for (const side which : {side::left, side::right}) {
      const std::uint8_t* found = which == side::left ? state.found_left : state.found_right;
      const std::int64_t* scanned =
          which == side::left ? state.scanned_times_left : state.scanned_times_right;
      if (found[index] == 0 || scanned[index] != 0) {
        continue;
      }
      char path[path_capacity];
      image_path(state, side_folder(state, which), state.range_start + index, path);
      say(state,
          "Nothing changed: %s is dated at the epoch (time 0), which cannot be told from a missing "
          "file; set its time or leave it out of the range\n",
          path);
      return true;
    }
  }
  return false;
}

bool refuse_contradicted_reference(const run_state& state) {
  if (state.reference_contradicted == 0) {
    return false;
  }
  if (has_reference(state)) {
    say(state, "Nothing changed: the images contradict the reference\n");
  } else {
    say(state, "Nothing changed: the images contradict clocks taken to agree\n");
  }
  return true;
}

// Shots at a fixed interval pair as well a shot away: only a reference pair can say which.
bool refuse_periodic_delta(const run_state& state) {
  if (state.line_active == 0 || !state.auto_found.periodic) {
    return false;
  }
  say(state, "Nothing changed: the delta is ambiguous; give a reference pair\n");
  return true;
}

// Lone neighbours that may be one shot count as stretches of their own: deleting them might
// delete a true pair.
bool refuse_ambiguous_stretches(const run_state& state) {
  const std::int32_t stretches = state.auto_pairs.stretch_count + state.auto_pairs.possible_count;
  if (state.line_active == 0 || stretches == 0) {
    return false;
  }
  say(state, "Nothing changed: %d ambiguous stretch(es) must be paired by hand\n", stretches);
  return true;
}

} // namespace

int refuse_doubtful_changes(run_state& state) {
  if (state.opt_rename == 0) {
    return keep_going;
  }
  // Every check runs, so that one run says every reason at once.
  bool refused = refuse_order_errors(state);
  refused = refuse_unread_capture_times(state) || refused;
  refused = refuse_mixed_clocks(state) || refused;
  refused = refuse_epoch_image(state) || refused;
  refused = refuse_contradicted_reference(state) || refused;
  refused = refuse_periodic_delta(state) || refused;
  refused = refuse_ambiguous_stretches(state) || refused;
  if (!refused) {
    return keep_going;
  }
  // The tools -e kept open for the capture times must not outlive the run.
  end_exiftool(state);
  return 1;
}
