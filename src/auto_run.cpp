// The -a phases on the run: pairs found from the images, their report, and the reference check.
#include "auto_run.h"

#include "auto_pairing.h"
#include "auto_report.h"
#include "image_catalogue.h"
#include "messages.h"
#include "pair_matching.h"
#include "pairing_doubts.h"
#include "preview_settle.h"
#include "range_input.h"
#include "time_math.h"
#include "time_scan.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Runs the automatic pairing on the run state and turns its findings into messages and a plan.
// With -a, allocate_hand_pairs must come first; find_pairs_automatically then pairs the images,
// lets the previews settle doubts and reports what is left, and walk_found_pairs carries the
// partner table into the plan. Without -a, check_reference_against_images weighs the reference
// with the same work space, but only warns and sets a flag. The steps that can fail return
// keep_going to continue, and the caller must pass any other status up.
side_times scanned_times(const run_state& state) {
  side_times times;
  times.left = state.scanned_times_left;
  times.right = state.scanned_times_right;
  times.count = state.range_count;
  times.ticks_per_second = state.ticks_per_second;
  return times;
}

namespace {

// Returns keep_going, or 1 after its message when the work space cannot be had.
int allocate_work(run_state& state) {
  if (allocate_auto_work(state.auto_pairs, state.range_count)) {
    state.auto_pairs.jobs = state.jobs;
    return keep_going;
  }
  say_allocation_failed(state, state.auto_pairs.block_bytes, block_fill::as_found);
  return 1;
}

// The index in the range of the reference image of a side, or -1 when it lies outside.
std::int32_t reference_index(const run_state& state, side which) {
  // A reference at the first or last image of the range overrides the pair's own number, and
  // opt_first wins if both are set. With a range of 101 to 150, pair number 120 gives 19 and pair
  // number 99 gives -1.
  std::int32_t number = which == side::left ? state.pair_left : state.pair_right;
  if (state.opt_first != 0) {
    number = state.range_start;
  } else if (state.opt_last != 0) {
    number = state.range_end;
  }
  if (number < state.range_start || number > state.range_end) {
    return -1;
  }
  return number - state.range_start;
}

// Below the floor of images the weighing needs, only a plain contradiction counts: the images'
// delta pairs every image of the smaller side, at least two, and the reference's delta pairs at
// most half as many, the reference pair itself counted once. Counting the reference pair by its
// own delta would let it vouch for itself; a shot or two off, brisk shooting leaves a few other
// images agreeing with any delta by chance.
bool few_images_contradict(const reference_evidence& evidence) {
  constexpr std::int32_t fewest_images = 2;
  // With four images on the smaller side, if that is below the floor, the images' delta must pair
  // all four. One pair besides the reference still contradicts it, as 4 >= 2 * (1 + 1), but two do
  // not, as 4 < 2 * (2 + 1). With two images, no other pair may agree with the reference.
  return evidence.smaller_side < reference_check_floor && evidence.smaller_side >= fewest_images &&
         evidence.vote.found && evidence.image_pairs == evidence.smaller_side &&
         evidence.image_pairs >= 2 * (evidence.pairs_besides_reference + 1);
}

void report_overruled_reference(const run_state& state) {
  const reference_evidence& evidence = state.auto_found.evidence;
  duration_text reference_delta;
  duration_text image_delta;
  format_duration(state, state.expected_delta, reference_delta);
  format_duration(state, evidence.vote.delta, image_delta);
  say(state,
      "The reference's delta of %s seconds pairs %d images, the images' delta of %s seconds pairs "
      "%d: using the images' delta\n",
      reference_delta.text, evidence.reference_pairs, image_delta.text, evidence.image_pairs);
}

// The stretches left ambiguous, and in their places those the previews settled.
void report_ambiguous_stretches(const run_state& state) {
  const auto_work& work = state.auto_pairs;
  const preview_store& previews = state.previews;
  // Index of the next settled stretch to print. It only moves forward through both loops, so each
  // settled stretch is printed once; the merge relies on both lists being ordered by first_left.
  // Settled stretches starting at 5 and 40 around an ambiguous one at 20 come out as 5, 20, 40.
  std::int32_t settled = 0;
  for (std::int32_t s = 0; s < work.stretch_count; ++s) {
    const ambiguous_stretch& stretch = work.stretches[s];
    for (; settled < previews.settled_count &&
           previews.settled[settled].stretch.first_left < stretch.first_left;
         ++settled) {
      print_settled_stretch(state, previews.settled[settled]);
    }
    char first_left[path_capacity];
    char last_left[path_capacity];
    char first_right[path_capacity];
    char last_right[path_capacity];
    // A stretch holds table indices already, unlike a segment, whose bounds are positions among
    // the present images. Passing these through table_index would name the wrong files.
    image_path(state, state.opt_left, state.range_start + stretch.first_left, first_left);
    image_path(state, state.opt_left, state.range_start + stretch.last_left, last_left);
    image_path(state, state.opt_right, state.range_start + stretch.first_right, first_right);
    image_path(state, state.opt_right, state.range_start + stretch.last_right, last_right);
    say(state, "Ambiguous: %s to %s and %s to %s pair equally well in more than one way\n",
        first_left, last_left, first_right, last_right);
  }
  // Settled stretches that start at or after the last ambiguous one are still due, and so are all
  // of them when no stretch stayed ambiguous.
  for (; settled < previews.settled_count; ++settled) {
    print_settled_stretch(state, previews.settled[settled]);
  }
}

std::int64_t scanned_time(const run_state& state, bool left, std::int32_t index) {
  return left ? state.scanned_times_left[index] : state.scanned_times_right[index];
}

// One line per boundary between clock segments, even without -v. Where the changed side's times
// run backwards across it (a clock reset), the order error there is the boundary itself.
void report_clock_changes(run_state& state) {
  const auto_work& work = state.auto_pairs;
  for (std::int32_t s = 1; s < work.segment_count; ++s) {
    const clock_segment& before = work.segments[s - 1];
    const clock_segment& after = work.segments[s];
    if (after.grain_split) {
      continue; // a card of another grain, the same clock
    }
    // The segment after the boundary records which side's clock moved. The images named, and the
    // times compared below, are taken from that side alone.
    const bool left = after.left_changed;
    const std::int32_t last = left ? before.last_left : before.last_right;
    const std::int32_t first = left ? after.first_left : after.first_right;
    const std::int32_t present = left ? work.all_left_present : work.all_right_present;
    // One of the two segments may have no image of this side at the very start or end of the list.
    // There is then no pair of neighbours to name, and table_index would read outside the list.
    if (last < 0 || first >= present) {
      continue;
    }
    const std::int32_t last_index = table_index(work, left, last);
    const std::int32_t first_index = table_index(work, left, first);
    char last_path[path_capacity];
    char first_path[path_capacity];
    path_of(state, left, last_index, last_path);
    path_of(state, left, first_index, first_path);
    duration_text delta_before;
    duration_text delta_after;
    // Both lines are functions of the left time, even when the right clock changed. Taking the
    // latest left time before and the earliest after gives the deltas next to the boundary, so
    // drift within a segment is not mistaken for part of the jump.
    format_duration(state, delta_at(before.line, before.latest_left), delta_before);
    format_duration(state, delta_at(after.line, after.earliest_left), delta_after);
    say(state,
        "The %s clock changed between %s and %s: delta %s seconds before, %s seconds after\n",
        left ? "left" : "right", last_path, first_path, delta_before.text, delta_after.text);
    // The order of the tests matters: an error is excused only where time really runs backwards,
    // and serious_errors drops only when excuse_order_error says that it excused one. A clock set
    // forwards leaves the count as it was.
    if (scanned_time(state, left, first_index) < scanned_time(state, left, last_index) &&
        excuse_order_error(state, left ? side::left : side::right,
                           state.range_start + first_index)) {
      --state.serious_errors;
    }
  }
}

void report_periodic_deltas(const run_state& state) {
  print_settled_delta(state);
  const auto_work& work = state.auto_pairs;
  for (std::int32_t s = 0; s < work.segment_count; ++s) {
    const clock_segment& segment = work.segments[s];
    if (!segment.periodic) {
      continue;
    }
    duration_text used;
    duration_text other;
    duration_text interval;
    // Read at the line's origin, the same point from which find_pairs_automatically takes
    // expected_delta.
    format_duration(state, delta_at(segment.line, segment.line.origin), used);
    format_duration(state, segment.other_delta, other);
    format_duration(state, segment.interval, interval);
    say(state,
        "Ambiguous: the images pair as well at a delta of %s seconds as at %s seconds (shots every "
        "%s seconds); give a reference pair\n",
        used.text, other.text, interval.text);
  }
}

void report_possible_pairs(const run_state& state) {
  const auto_work& work = state.auto_pairs;
  for (std::int32_t p = 0; p < work.possible_count; ++p) {
    const possible_pair& pair = work.possible[p];
    char left_path[path_capacity];
    char right_path[path_capacity];
    path_of(state, true, pair.left, left_path);
    path_of(state, false, pair.right, right_path);
    duration_text apart;
    duration_text tolerance;
    format_duration(state, pair.apart, apart);
    format_duration(state, pair.tolerance, tolerance);
    say(state, "Ambiguous: %s and %s may be one shot (%s seconds apart, tolerance %s seconds)\n",
        left_path, right_path, apart.text, tolerance.text);
  }
}

// The given pairs as table indices of the range, -1 where a number lies outside it.
hand_pair_list hand_pairs_in_range(run_state& state) {
  hand_pair_store& store = state.hand_pairs;
  const auto index_of = [&](std::int32_t number) {
    return number >= state.range_start && number <= state.range_end ? number - state.range_start
                                                                    : -1;
  };
  // A pair with a number outside the range keeps its slot, so position p means the same pair in
  // the numbers, the indices and the verdicts. With a range of 101 to 150, the pair 110 and 160
  // becomes 9 and -1.
  for (std::int32_t p = 0; p < store.count; ++p) {
    store.left_indices[p] = index_of(store.left_numbers[p]);
    store.right_indices[p] = index_of(store.right_numbers[p]);
  }
  // The list points into the store and owns nothing. Verdicts that the pairing writes through it
  // therefore land in the store, where any_pair_without_reading and report_pairs_without_reading
  // look for them; the store's block must outlive the list.
  hand_pair_list list;
  list.left = store.left_indices;
  list.right = store.right_indices;
  list.verdict = store.verdicts;
  list.count = store.count;
  return list;
}

// Shots at a fixed interval (an intervalometer) pair as well a shot away from a reference that
// pairs most of them: the times cannot tell a typo in the reference, so the user is told to look.
// A few shots at even gaps are no intervalometer yet: below ten a side, a delta a shot away
// pairs fewer than nine in ten of what the right one pairs.
void report_periodic_reference(const run_state& state, const side_times& times,
                               const reference_evidence& evidence) {
  constexpr std::int32_t fewest_images = 10;
  // The reference must pair at least half of the smaller side before a rival delta is worth a
  // message: with 12 images, 6 pairs are enough and 5 are not. The count is widened before
  // doubling so that the product cannot overflow.
  if (evidence.smaller_side < fewest_images ||
      2 * static_cast<std::int64_t>(evidence.reference_pairs) < evidence.smaller_side) {
    return;
  }
  const shot_away_delta found =
      weigh_shot_away(times, state.auto_pairs, evidence.reference_line, evidence.agreement);
  if (!found.as_good) {
    return;
  }
  duration_text other;
  duration_text reference;
  duration_text interval;
  // The rival delta lies one shot interval to one side of the reference, and lower tells which: a
  // reference delta of 100 ticks and an interval of 30 give 70 when lower is set, else 130. The
  // sum saturates, since an extreme reference delta could overflow.
  format_duration(
      state, saturating_sum(state.expected_delta, found.lower ? -found.interval : found.interval),
      other);
  format_duration(state, state.expected_delta, reference);
  format_duration(state, found.interval, interval);
  // An index of -1 means that the reference image lies outside the range. Its own pair number then
  // names the file, as the range start plus -1 would name a different image.
  const std::int32_t left_index = reference_index(state, side::left);
  const std::int32_t right_index = reference_index(state, side::right);
  char left_path[path_capacity];
  char right_path[path_capacity];
  image_path(state, state.opt_left,
             left_index >= 0 ? state.range_start + left_index : state.pair_left, left_path);
  image_path(state, state.opt_right,
             right_index >= 0 ? state.range_start + right_index : state.pair_right, right_path);
  say(state,
      "The images pair as well at a delta of %s seconds as at the reference's %s seconds (shots "
      "every %s seconds): only the reference pair decides; check %s against %s by eye\n",
      other.text, reference.text, interval.text, left_path, right_path);
}

} // namespace

// Lays out one block, owned by the store, as five parallel arrays. Slot 0 holds the main pair and
// slot n + 1 the n-th further pairing, counted from 0. Without -a, or with either number of the
// main pair missing, the store is left as it is and the run goes on; only a failed allocation
// returns 1.
int allocate_hand_pairs(run_state& state) {
  if (state.opt_auto == 0 || state.pair_left == 0 || state.pair_right == 0) {
    return keep_going;
  }
  hand_pair_store& store = state.hand_pairs;
  const auto count = static_cast<std::size_t>(1 + state.more_pairing_count);
  const std::size_t bytes = count * (4 * sizeof(std::int32_t) + sizeof(hand_verdict));
  store.block.reset(allocate_block(state, bytes, block_fill::as_found));
  if (store.block == nullptr) {
    return 1;
  }
  // With three pairs, the left numbers start at element 0, the right numbers at 3, the left
  // indices at 6, the right indices at 9 and the verdicts after element 11. The verdicts come last
  // so that their size cannot misalign the integers; their type must not need stricter alignment
  // than a 32-bit integer.
  auto* numbers = static_cast<std::int32_t*>(store.block.get());
  store.left_numbers = numbers;
  store.right_numbers = numbers + count;
  // Both index arrays stay unset here, because hand_pairs_in_range fills them just before the
  // pairing reads them.
  store.left_indices = numbers + 2 * count;
  store.right_indices = numbers + 3 * count;
  store.verdicts = reinterpret_cast<hand_verdict*>(numbers + 4 * count);
  store.count = static_cast<std::int32_t>(count);
  store.left_numbers[0] = state.pair_left;
  store.right_numbers[0] = state.pair_right;
  for (std::int32_t at = 0; at < state.more_pairing_count; ++at) {
    char separator = '?';
    parseSequence(state.more_pairings[at], store.left_numbers[at + 1], store.right_numbers[at + 1],
                  separator, false);
  }
  for (std::size_t p = 0; p < count; ++p) {
    store.verdicts[p] = hand_verdict::hint;
  }
  return keep_going;
}

void report_pairs_without_reading(const run_state& state, bool refusal) {
  const hand_pair_store& store = state.hand_pairs;
  // The verdicts start as hints and become findings only through a pairing, after which
  // find_pairs_automatically sets line_active.
  if (state.line_active == 0) {
    return;
  }
  for (std::int32_t p = 0; p < store.count; ++p) {
    if (store.verdicts[p] != hand_verdict::no_reading) {
      continue;
    }
    char left[path_capacity];
    char right[path_capacity];
    // The numbers as given are used instead of the indices, which are -1 for an image outside the
    // range.
    image_path(state, state.opt_left, store.left_numbers[p], left);
    image_path(state, state.opt_right, store.right_numbers[p], right);
    say(state, "%sno reading of the times pairs %s with %s\n", refusal ? "Nothing changed: " : "",
        left, right);
  }
}

// True exactly when report_pairs_without_reading would print at least one line, so the two must
// keep the same conditions.
bool any_pair_without_reading(const run_state& state) {
  const hand_pair_store& store = state.hand_pairs;
  for (std::int32_t p = 0; p < store.count && state.line_active != 0; ++p) {
    if (store.verdicts[p] == hand_verdict::no_reading) {
      return true;
    }
  }
  return false;
}

int check_reference_against_images(run_state& state) {
  if (state.opt_auto != 0 || state.opt_number != 0) {
    return keep_going;
  }
  if (int status = allocate_work(state); status != keep_going) {
    return status;
  }
  const side_times times = scanned_times(state);
  const bool given = has_reference(state);
  // A delta of 0 stands for clocks that agree, so a run without a reference is weighed by the same
  // code as one with it.
  const std::int64_t delta = given ? state.expected_delta : 0;
  const reference_evidence evidence = weigh_reference(
      times, delta, state.threshold, state.auto_pairs, reference_index(state, side::left),
      reference_index(state, side::right), true);
  // Either test is enough to go on to a warning; few_images_contradict covers the sides too small
  // for the weighing's own floor. A reference that passes both may still be one of two equally
  // good deltas, which is looked at only when a reference was given.
  if (!reference_contradicted(evidence) && !few_images_contradict(evidence)) {
    if (given) {
      report_periodic_reference(state, times, evidence);
    }
    return keep_going;
  }
  // Without a reference the clocks are taken to agree only as far as the window reaches: an
  // offset inside it still pairs every image right.
  if (!given && saturating_absolute(evidence.vote.delta) <= state.threshold) {
    // The limit itself counts as inside: with a threshold of 20 ticks, offsets of 20 and -20 stay
    // silent and 21 draws the warning.
    return keep_going;
  }
  if (given) {
    duration_text image_delta;
    format_duration(state, evidence.vote.delta, image_delta);
    say(state,
        "Check the reference: it pairs %d of %d images; the images agree on a delta of %s seconds, "
        "which pairs %d. Check the pair, or use -a\n",
        evidence.reference_pairs, evidence.smaller_side, image_delta.text, evidence.image_pairs);
  } else {
    duration_text image_delta;
    format_duration(state, evidence.vote.delta, image_delta);
    say(state,
        "Check the clocks: taken to agree, they pair %d of %d images; the images agree on a delta "
        "of %s seconds, which pairs %d. Give a reference pair, or use -a\n",
        evidence.reference_pairs, evidence.smaller_side, image_delta.text, evidence.image_pairs);
  }
  // A contradiction does not stop the run here: the status stays keep_going, and this flag is what
  // later steps can act on.
  state.reference_contradicted = 1;
  return keep_going;
}

// Pairs the images, settles doubts and reports, in that order. Returns 1 when the work space
// cannot be had or when neither the images nor a reference give an offset, and passes on any
// status with which a preview step stops the run.
int find_pairs_automatically(run_state& state) {
  if (state.opt_auto == 0 || state.opt_number != 0) {
    return keep_going;
  }
  if (int status = allocate_work(state); status != keep_going) {
    return status;
  }
  auto_settings settings;
  settings.window = state.threshold;
  settings.has_reference = has_reference(state);
  settings.reference_delta = state.expected_delta;
  settings.hand = hand_pairs_in_range(state);
  state.auto_found = pair_automatically(scanned_times(state), settings, state.auto_pairs);
  // A reference to the stored result, not a copy: after the second pairing below, found reads the
  // new line without being bound again.
  const auto_result& found = state.auto_found;
  // With a reference, pair_automatically has already matched by its delta with the whole window as
  // tolerance, so the result is usable and only a notice is due. Without one it returned before
  // any matching, and the run must stop.
  if (!found.trusted) {
    if (!settings.has_reference) {
      say(state,
          "Too few images agree on a clock offset to find it (%d of %d images): give a reference "
          "pair\n",
          found.agreeing_pairs, found.evidence.smaller_side);
      return 1;
    }
    say(state,
        "Too few images agree on a clock offset to find it (%d of %d images): using the "
        "reference\n",
        found.agreeing_pairs, found.evidence.smaller_side);
  }
  // This has to come before expected_delta is overwritten below, because the message reads the
  // reference's own delta from there.
  if (found.used_images) {
    report_overruled_reference(state);
  }
  if (!settings.has_reference) {
    std::snprintf(state.reference_text, sizeof state.reference_text,
                  "Will match by the clock offset found in the images");
  }
  // From here on expected_delta is the delta of the line found, at its origin, even where a
  // reference was given. The reference's value lives on only in settings.
  state.expected_delta = delta_at(found.line, found.line.origin);
  state.line_active = 1;
  bool use_other = false;
  std::int64_t other_delta = 0;
  // The step reports through both variables whether the previews prefer the other delta and what
  // it is. It needs the first pairing's result, so it cannot move above it.
  if (int status = settle_periodic_delta(state, use_other, other_delta); status != keep_going) {
    return status;
  }
  if (use_other) {
    // The previews chose the other delta: the pairing is done again as with a reference pair.
    settings.has_reference = true;
    // With has_reference set, match_segment skips check_periodic_delta, so the second run does not
    // raise the doubt just settled. The same hand pair list is used again; pair_automatically
    // first resets its verdicts to hints, so none carry over from the first run.
    settings.reference_delta = other_delta;
    state.auto_found = pair_automatically(scanned_times(state), settings, state.auto_pairs);
    state.expected_delta = delta_at(found.line, found.line.origin);
  }
  // This must run before the reports, which print only the doubts the previews left open and put
  // the settled stretches in their places.
  if (int status = settle_doubts_by_previews(state); status != keep_going) {
    return status;
  }
  report_clock_changes(state);
  report_periodic_deltas(state);
  report_ambiguous_stretches(state);
  report_possible_pairs(state);
  return keep_going;
}

void walk_found_pairs(run_state& state) {
  state.plan.count = 0;
  // One before the range, so that without any match the closing loop starts at index 0 and covers
  // the whole right side.
  state.last_matched_right = state.range_start - 1;
  const std::int32_t* partner = state.auto_pairs.partner;
  for (std::int32_t index = 0; index < state.range_count; ++index) {
    // A time of zero marks a number with no left image, which gets no entry of its own.
    if (state.times_left[index] == 0) {
      continue;
    }
    const std::int32_t left_number = state.range_start + index;
    if (partner[index] >= 0) {
      plan_found_pair(state, left_number, state.range_start + partner[index]);
    }
    // Looked at after the pair was planned, not as an else branch: a left image whose entry is
    // still zero is planned alone, whether it had no partner or planning the pair left the entry
    // unset.
    if (state.left_right_index[index] == 0) {
      plan_lone_left(state, left_number);
    }
  }
  // Covers the right images beyond the last matched one, which no later pair can reach. With a
  // range from 101 and 140 matched last, it starts at index 40, image 141.
  for (std::int32_t index = state.last_matched_right - state.range_start + 1;
       index < state.range_count; ++index) {
    plan_lone_right(state, state.range_start + index);
  }
}
