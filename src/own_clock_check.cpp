// The plan of a plain run held against the pairing of the images' own clocks.
#include "own_clock_check.h"

#include "auto_pairing.h"
#include "auto_run.h"
#include "image_catalogue.h"
#include "messages.h"
#include "pair_matching.h"
#include "plan_steps.h"
#include "range_input.h"

namespace {

bool deletes_anything(const run_state& state) {
  for (std::int32_t index = 0; index < state.plan.count; ++index) {
    if (change_of(state, state.plan.entries[index]).kind == image_change::remove) {
      return true;
    }
  }
  return false;
}

// The pairs found, per table index of each side: the partner's index, -1 where the image is
// lone or in doubt. The nearest tables are free once the matching is done.
struct sure_pairs {
  std::int32_t* of_left = nullptr;
  std::int32_t* of_right = nullptr;
};

void doubt_span(std::int32_t* partners, std::int32_t first, std::int32_t last) {
  for (std::int32_t index = first; index <= last; ++index) {
    partners[index] = -1;
  }
}

// Every image the automatic pairing could not decide: its ambiguous stretches (untrusted
// segments among them), the lone neighbours that may be one shot, and the segments whose delta
// pairs as well a shot interval away.
void doubt_what_was_doubted(const auto_work& work, const sure_pairs& pairs) {
  for (std::int32_t s = 0; s < work.stretch_count; ++s) {
    const ambiguous_stretch& stretch = work.stretches[s];
    doubt_span(pairs.of_left, stretch.first_left, stretch.last_left);
    doubt_span(pairs.of_right, stretch.first_right, stretch.last_right);
  }
  for (std::int32_t p = 0; p < work.possible_count; ++p) {
    pairs.of_left[work.possible[p].left] = -1;
    pairs.of_right[work.possible[p].right] = -1;
  }
  for (std::int32_t s = 0; s < work.segment_count; ++s) {
    const clock_segment& segment = work.segments[s];
    if (segment.trusted && !segment.periodic) {
      continue;
    }
    for (std::int32_t k = segment.first_left; k <= segment.last_left; ++k) {
      pairs.of_left[work.all_left_at[k]] = -1;
    }
    for (std::int32_t k = segment.first_right; k <= segment.last_right; ++k) {
      pairs.of_right[work.all_right_at[k]] = -1;
    }
  }
}

sure_pairs find_sure_pairs(const run_state& state) {
  const auto_work& work = state.auto_pairs;
  const sure_pairs pairs{work.nearest_left, work.nearest_right};
  for (std::int32_t index = 0; index < state.range_count; ++index) {
    pairs.of_left[index] = work.partner[index];
    pairs.of_right[index] = -1;
  }
  for (std::int32_t index = 0; index < state.range_count; ++index) {
    if (work.partner[index] >= 0) {
      pairs.of_right[work.partner[index]] = index;
    }
  }
  doubt_what_was_doubted(work, pairs);
  return pairs;
}

// The other image of a sure pair that holds this one, as a table index; -1 for none.
std::int32_t sure_partner(const sure_pairs& pairs, side which, std::int32_t index) {
  const std::int32_t partner = which == side::left ? pairs.of_left[index] : pairs.of_right[index];
  if (partner < 0) {
    return -1;
  }
  // A pair is sure only where neither of its images is in doubt.
  const std::int32_t back = which == side::left ? pairs.of_right[partner] : pairs.of_left[partner];
  return back == index ? partner : -1;
}

} // namespace

int check_plan_against_own_clocks(run_state& state) {
  if (state.opt_rename == 0 || state.opt_auto != 0 || state.opt_number != 0 ||
      state.line_active != 0 || state.auto_pairs.partner == nullptr || !deletes_anything(state)) {
    return keep_going;
  }
  auto_settings settings;
  settings.window = state.threshold;
  settings.has_reference = has_reference(state);
  settings.reference_delta = settings.has_reference ? state.expected_delta : 0;
  const auto_result found = pair_automatically(scanned_times(state), settings, state.auto_pairs);
  if (!found.trusted) {
    return keep_going;
  }
  const sure_pairs pairs = find_sure_pairs(state);
  std::int32_t count = 0;
  std::int32_t first_number = 0;
  std::int32_t first_partner = 0;
  side first_side = side::left;
  for (std::int32_t index = 0; index < state.plan.count; ++index) {
    const planned_change change = change_of(state, state.plan.entries[index]);
    if (change.kind != image_change::remove) {
      continue;
    }
    const std::int32_t partner =
        sure_partner(pairs, change.which, change.old_number - state.range_start);
    if (partner < 0) {
      continue;
    }
    if (count++ == 0) {
      first_number = change.old_number;
      first_partner = state.range_start + partner;
      first_side = change.which;
    }
  }
  if (count == 0) {
    return keep_going;
  }
  const side other = first_side == side::left ? side::right : side::left;
  char image[path_capacity];
  char counterpart[path_capacity];
  image_path(state, side_folder(state, first_side), first_number, image);
  image_path(state, side_folder(state, other), first_partner, counterpart);
  say(state,
      "Nothing changed: %d image(s) this run would delete pair by the images' own clocks (the "
      "first: %s with %s); check the reference and -t, or use -a\n",
      count, image, counterpart);
  return 1;
}
