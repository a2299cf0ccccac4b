// The refusals of a run that would change files, each a line of its own, in a fixed order.
#include "run_refusals.h"

#include "auto_run.h"
#include "capture_time.h"
#include "doubt_list.h"
#include "exiftool.h"
#include "image_catalogue.h"
#include "messages.h"
#include "range_input.h"
#include "time_scan.h"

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
  if (any_pair_without_reading(state)) {
    report_pairs_without_reading(state, true);
    return true;
  }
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

void name_or_none(const run_state& state, std::int32_t index, char (&name)[path_capacity]) {
  if (index < 0) {
    std::snprintf(name, sizeof name, "none");
    return;
  }
  bare_name(state, state.range_start + index, name);
}

// Lone neighbours that may be one shot count as stretches of their own: deleting them might
// delete a true pair. The line names the first of them and its two readings, so that one pair
// given after the range settles it.
bool refuse_ambiguous_stretches(const run_state& state) {
  const auto_work& work = state.auto_pairs;
  const std::int32_t stretches = work.stretch_count + work.possible_count;
  if (state.line_active == 0 || stretches == 0) {
    return false;
  }
  pairing_doubt doubt;
  bool more = first_doubt(work, doubt);
  while (more && doubt.kind == pairing_doubt_kind::periodic) {
    more = next_doubt(work, doubt);
  }
  const side_times times = scanned_times(state);
  std::int32_t chosen = -1;
  std::int32_t other = -1;
  two_readings(times, work, doubt, chosen, other);
  char left[path_capacity];
  char first[path_capacity];
  char second[path_capacity];
  name_or_none(state, doubt.first_left, left);
  name_or_none(state, chosen, first);
  name_or_none(state, other, second);
  say(state,
      "Nothing changed: %d ambiguous stretch(es) must be paired by hand: name one pair of each "
      "after the range, as left=right (the first: %s with %s or %s)\n",
      stretches, left, first, second);
  // File times of one second cannot order the frames of a burst; capture times can.
  const std::int32_t bursts =
      state.opt_exif_time == 0 ? stretches_with_equal_times(times, work) : 0;
  if (bursts > 0) {
    say(state,
        "%d of them are bursts inside one file-time step; %ce reads the cameras' capture times, "
        "to the hundredth\n",
        bursts, '-');
  }
  return true;
}

// Two numberings in one range: renumbering across the wrap would put the newest images first.
bool refuse_wrapped_counters(const run_state& state) {
  bool refused = false;
  for (const side which : {side::left, side::right}) {
    const counter_wrap& wrap = which == side::left ? state.wrap_left : state.wrap_right;
    if (wrap.scan_step != 0) {
      say(state, "Nothing changed: the %s counter wrapped\n",
          which == side::left ? "left" : "right");
      refused = true;
    }
  }
  return refused;
}

} // namespace

int refuse_doubtful_changes(run_state& state) {
  if (state.opt_rename == 0) {
    // A report says the pairs no reading allows where a refusal would, and goes on.
    report_pairs_without_reading(state, false);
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
  refused = refuse_wrapped_counters(state) || refused;
  if (!refused) {
    return keep_going;
  }
  // The tools -e kept open for the capture times must not outlive the run.
  end_exiftool(state);
  return 1;
}
