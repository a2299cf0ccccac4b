// The readings of a stretch weighed by the previews, and the -s phase on the run.
#include "preview_settle.h"

#include "auto_times.h"
#include "block_carving.h"
#include "clock_segments.h"
#include "delta_line.h"
#include "exiftool.h"
#include "image_catalogue.h"
#include "messages.h"
#include "parallel_work.h"
#include "preview_compare.h"
#include "preview_read.h"
#include "progress_line.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

constexpr std::int32_t side_cells = largest_settled_side + 1;
constexpr std::size_t reading_states =
    static_cast<std::size_t>(side_cells) * side_cells * side_cells * 2;
constexpr double no_reading = -std::numeric_limits<double>::infinity();

enum : std::uint8_t { from_left = 1, from_right = 2, from_pair = 3 };

struct reading_ask {
  std::int32_t lefts;
  std::int32_t rights;
  std::int32_t pairs;
  const std::uint8_t* allowed;
  const double* score;
  const std::int32_t* avoid; // a reading each differing pair of which earns the bonus
  double bonus;
};

std::size_t state_at(const reading_ask& ask, std::int32_t i, std::int32_t j, std::int32_t c,
                     std::int32_t d) {
  return ((static_cast<std::size_t>(i) * static_cast<std::size_t>(ask.rights + 1) +
           static_cast<std::size_t>(j)) *
              static_cast<std::size_t>(ask.pairs + 1) +
          static_cast<std::size_t>(c)) *
             2 +
         static_cast<std::size_t>(d);
}

void offer(reading_space& space, std::size_t to, double value, std::uint8_t step) {
  if (value > space.value[to]) {
    space.value[to] = value;
    space.step[to] = step;
  }
}

// The steps out of one state: pass a left over, pass a right over, or pair the two. `d` says
// whether the reading so far differs from the one to avoid.
void step_on(const reading_ask& ask, reading_space& space, std::int32_t i, std::int32_t j,
             std::int32_t c, std::int32_t d) {
  const double value = space.value[state_at(ask, i, j, c, d)];
  if (value == no_reading) {
    return;
  }
  if (i < ask.lefts) {
    offer(space, state_at(ask, i + 1, j, c, d), value, from_left);
  }
  if (j < ask.rights) {
    offer(space, state_at(ask, i, j + 1, c, d), value, from_right);
  }
  if (i >= ask.lefts || j >= ask.rights || c >= ask.pairs) {
    return;
  }
  const std::size_t cell = static_cast<std::size_t>(i) * static_cast<std::size_t>(ask.rights) +
                           static_cast<std::size_t>(j);
  if (ask.allowed[cell] == 0) {
    return;
  }
  const bool differs = ask.avoid != nullptr && ask.avoid[i] != j;
  const std::int32_t next_d = d != 0 || differs ? 1 : 0;
  offer(space, state_at(ask, i + 1, j + 1, c + 1, next_d),
        value + ask.score[cell] + (differs ? ask.bonus : 0.0),
        static_cast<std::uint8_t>(from_pair | static_cast<std::uint32_t>(d) << 2U));
}

void trace_reading(const reading_ask& ask, const reading_space& space, std::int32_t final_d,
                   std::int32_t* picks) {
  std::fill(picks, picks + ask.lefts, -1);
  std::int32_t i = ask.lefts;
  std::int32_t j = ask.rights;
  std::int32_t c = ask.pairs;
  std::int32_t d = final_d;
  while (i > 0 || j > 0) {
    const std::uint32_t step = space.step[state_at(ask, i, j, c, d)];
    if ((step & 3U) == from_left) {
      --i;
    } else if ((step & 3U) == from_right) {
      --j;
    } else {
      picks[i - 1] = j - 1;
      --i;
      --j;
      --c;
      d = static_cast<std::int32_t>((step >> 2U) & 1U);
    }
  }
}

// The best order-keeping reading with exactly ask.pairs pairs; with ask.avoid, the best one
// that differs from it in at least one pair. Returns its total, no_reading when there is none.
double best_reading(const reading_ask& ask, reading_space& space, std::int32_t* picks) {
  const std::size_t states = state_at(ask, ask.lefts, ask.rights, ask.pairs, 1) + 1;
  std::fill(space.value, space.value + states, no_reading);
  space.value[0] = 0;
  for (std::int32_t i = 0; i <= ask.lefts; ++i) {
    for (std::int32_t j = 0; j <= ask.rights; ++j) {
      for (std::int32_t c = 0; c <= ask.pairs; ++c) {
        step_on(ask, space, i, j, c, 0);
        step_on(ask, space, i, j, c, 1);
      }
    }
  }
  const std::int32_t final_d = ask.avoid != nullptr ? 1 : 0;
  const double total = space.value[state_at(ask, ask.lefts, ask.rights, ask.pairs, final_d)];
  if (total != no_reading && picks != nullptr) {
    trace_reading(ask, space, final_d, picks);
  }
  return total;
}

// The smallest loss a differing pair of any other reading: the least bonus at which some other
// reading reaches the total to beat. The loss is at most 2 a pair (scores lie within -1 and 1).
double reading_margin(reading_ask ask, double best_total, reading_space& space) {
  constexpr double largest = 2.0;
  constexpr std::int32_t rounds = 24; // to within a ten-millionth
  ask.bonus = largest;
  if (best_reading(ask, space, nullptr) < best_total) {
    return largest;
  }
  double low = 0;
  double high = largest;
  for (std::int32_t round = 0; round < rounds; ++round) {
    const double middle = (low + high) / 2;
    ask.bonus = middle;
    if (best_reading(ask, space, nullptr) >= best_total) {
      high = middle;
    } else {
      low = middle;
    }
  }
  return (low + high) / 2;
}

// The margin of the chosen reading over the others the times allow, with its picks in
// ask.avoid: infinite when there is none, below 0 when the census prefers one of them.
double margin_over_others(reading_ask ask, double gradient_total, double census_total,
                          const stretch_scores& scores, reading_space& space) {
  double margin = std::numeric_limits<double>::infinity();
  ask.score = scores.gradient;
  ask.bonus = 0;
  if (best_reading(ask, space, nullptr) != no_reading) {
    margin = reading_margin(ask, gradient_total, space);
  }
  // Where each camera missed one of two shots that follow each other, a reading holds one pair
  // fewer: the frames between move one along. The pair it lacks is taken to score as the
  // chosen reading's pairs do on average, so that only its differing pairs weigh.
  if (scores.pairs < 2) {
    return margin;
  }
  ask.pairs = scores.pairs - 1;
  ask.score = scores.census;
  if (best_reading(ask, space, nullptr) + census_total / scores.pairs >= census_total) {
    return -1;
  }
  ask.score = scores.gradient;
  if (best_reading(ask, space, nullptr) != no_reading) {
    margin = std::min(margin,
                      reading_margin(ask, gradient_total - gradient_total / scores.pairs, space));
  }
  return margin;
}

// Frames as alike as pairs that no shift brings closer are a still scene or a change of light
// alone; frames that shifted sideways come nearly as close to pairs, and agree better so than up
// or down, show motion only sideways, which looks like disparity. The stillness is weighed where
// the scene changes most (changed_frames against weighted_alike, the pairs' weighted score), as
// a scene where one subject moves is no still one; the sideways motion on the plain scores.
bool frames_look_like_pairs(const frame_change& frames, double changed_frames,
                            double weighted_alike, double pairs_alike) {
  const bool still = changed_frames >= weighted_alike - settle_margin &&
                     std::max(frames.sideways, frames.upright) - frames.unshifted < settle_margin;
  const bool sideways =
      frames.sideways >= pairs_alike - sideways_reach &&
      frames.sideways - frames.unshifted > sideways_dominance * (frames.upright - frames.unshifted);
  return still || sideways;
}

// The mean unweighted gradient score of a reading's pairs.
double plain_alike(const stretch_scores& scores, const std::int32_t* picks) {
  const double* plain = scores.plain != nullptr ? scores.plain : scores.gradient;
  double total = 0;
  for (std::int32_t a = 0; a < scores.lefts; ++a) {
    if (picks[a] >= 0) {
      total += plain[static_cast<std::size_t>(a) * static_cast<std::size_t>(scores.rights) +
                     static_cast<std::size_t>(picks[a])];
    }
  }
  return total / scores.pairs;
}

std::size_t score_cell(const stretch_scores& scores, std::int32_t left, std::int32_t right) {
  return static_cast<std::size_t>(left) * static_cast<std::size_t>(scores.rights) +
         static_cast<std::size_t>(right);
}

// How far the pair of left a and right r beats, on the gradient score, the pairs of its left with
// the rights next to its right and of its right with the lefts next to its left, where the times
// allow those pairs (infinity where they allow none). census_beaten says whether the pair's census
// score beats theirs too.
double lead_over_neighbours(const stretch_scores& scores, std::int32_t a, std::int32_t r,
                            bool& census_beaten) {
  double lead = std::numeric_limits<double>::infinity();
  census_beaten = true;
  const std::size_t pair = score_cell(scores, a, r);
  const std::int32_t neighbours[4][2] = {{a, r - 1}, {a, r + 1}, {a - 1, r}, {a + 1, r}};
  for (const auto& neighbour : neighbours) {
    const std::int32_t left = neighbour[0];
    const std::int32_t right = neighbour[1];
    if (left < 0 || left >= scores.lefts || right < 0 || right >= scores.rights ||
        scores.allowed[score_cell(scores, left, right)] == 0) {
      continue;
    }
    const std::size_t other = score_cell(scores, left, right);
    if (scores.census[other] >= scores.census[pair]) {
      census_beaten = false;
    }
    lead = std::min(lead, scores.gradient[pair] - scores.gradient[other]);
  }
  return lead;
}

// The least lead of a pair of the reading over its neighbours; below 0 when the census score of
// one of them is not beaten.
double neighbour_margin(const stretch_scores& scores, const std::int32_t* picks) {
  double least = std::numeric_limits<double>::infinity();
  for (std::int32_t a = 0; a < scores.lefts; ++a) {
    if (picks[a] < 0) {
      continue;
    }
    bool census_beaten = true;
    const double lead = lead_over_neighbours(scores, a, picks[a], census_beaten);
    if (!census_beaten) {
      return -1;
    }
    least = std::min(least, lead);
  }
  return least;
}

// Whether every pair of a reading leads its neighbours by at least least_lead_share of the median
// pair's lead. Where each camera missed one of two frames that follow each other, the times take
// the two frames left over for one shot: they pair better than their neighbours, but by far less
// than the true pairs of the stretch lead theirs. Only the reading without them is right, and
// whether an image has no partner is not the pictures' to say: such a stretch is left to the
// photographer.
bool every_pair_leads(const stretch_scores& scores, const std::int32_t* picks) {
  double leads[largest_settled_side];
  std::int32_t count = 0;
  for (std::int32_t a = 0; a < scores.lefts; ++a) {
    if (picks[a] < 0) {
      continue;
    }
    bool census_beaten = true;
    const double lead = lead_over_neighbours(scores, a, picks[a], census_beaten);
    if (lead != std::numeric_limits<double>::infinity()) {
      leads[count++] = lead;
    }
  }
  if (count < 2) {
    return true;
  }
  const double least = *std::min_element(leads, leads + count);
  std::nth_element(leads, leads + count / 2, leads + count);
  return least >= least_lead_share * leads[count / 2];
}

} // namespace

std::size_t reading_space_bytes() {
  return reading_states * (sizeof(double) + sizeof(std::uint8_t));
}

void place_reading_space(void* block, reading_space& space) {
  space.value = static_cast<double*>(block);
  space.step = reinterpret_cast<std::uint8_t*>(space.value + reading_states);
}

stretch_decision decide_stretch(const stretch_scores& scores, reading_space& space) {
  stretch_decision decision;
  if (scores.lefts > largest_settled_side || scores.rights > largest_settled_side ||
      scores.pairs < 1) {
    return decision;
  }
  reading_ask ask{scores.lefts,    scores.rights, scores.pairs, scores.allowed,
                  scores.gradient, nullptr,       0.0};
  const double gradient_total = best_reading(ask, space, decision.picks);
  if (gradient_total == no_reading) {
    return decision;
  }
  std::int32_t census_picks[largest_settled_side];
  ask.score = scores.census;
  const double census_total = best_reading(ask, space, census_picks);
  if (census_total == no_reading ||
      !std::equal(decision.picks, decision.picks + scores.lefts, census_picks)) {
    return decision;
  }
  const double weighted_alike = gradient_total / scores.pairs;
  const double pairs_alike = plain_alike(scores, decision.picks);
  const double changed_frames =
      scores.plain != nullptr ? scores.changed_frames : scores.frames.unshifted;
  ask.avoid = decision.picks;
  const double others = margin_over_others(ask, gradient_total, census_total, scores, space);
  if (others < 0) {
    return decision;
  }
  // A stretch with a single reading is one the times settle: not the previews' to decide.
  if (others == std::numeric_limits<double>::infinity()) {
    return decision;
  }
  decision.margin = others;
  // A pair that may be the two frames left over where each camera missed one of two shots is
  // told from a true pair only by beating its images' neighbours: each pair of the reading
  // must beat, on both scores, every neighbour of either image it could have had instead.
  const double against_neighbours = neighbour_margin(scores, decision.picks);
  if (against_neighbours < 0) {
    decision.margin = 0;
    return decision;
  }
  decision.margin = std::min(decision.margin, against_neighbours);
  if (!every_pair_leads(scores, decision.picks)) {
    decision.margin = 0;
    return decision;
  }
  decision.settled =
      decision.margin >= settle_margin &&
      !frames_look_like_pairs(scores.frames, changed_frames, weighted_alike, pairs_alike);
  return decision;
}

namespace {

constexpr std::int32_t context_pairs = 3;  // decided pairs either side of a stretch
constexpr std::int32_t context_reach = 64; // lefts looked through for them
constexpr std::int32_t rig_pairs = 9;      // decided pairs the rig is learnt from, at most
constexpr std::size_t largest_preview_bytes = std::size_t{8} * 1024 * 1024;
constexpr std::int32_t shift_slack = 4; // pixels beyond the shifts the decided pairs took

// Shots of a periodic delta compared together: consecutive lefts, and the right each pairs with
// at each reading: the delta in use, a shot interval below it and above it. Table indices.
constexpr std::int32_t window_shots = 4;
constexpr std::int32_t most_windows = 12;
constexpr std::int32_t delta_readings = 3;
struct delta_window {
  std::int32_t lefts[window_shots];
  std::int32_t rights[delta_readings][window_shots];
};

// The work space of the phase, carved out of one block.
struct preview_work {
  std::int32_t* slot_left = nullptr; // per table index: its preview's slot, -1 none
  std::int32_t* slot_right = nullptr;
  std::int32_t* images = nullptr; // per slot: table index * 2, + 1 for a right
  std::int32_t image_count = 0;
  std::int32_t* context = nullptr; // decided pairs: left, right table indices
  std::int32_t context_count = 0;
  std::int16_t* gradient_x = nullptr; // per slot: preview_pixels, its preview's features
  std::int16_t* gradient_y = nullptr;
  std::uint8_t* census_bits = nullptr;
  std::uint8_t* grey = nullptr;    // preview_pixels: the preview being read
  std::int32_t* heights = nullptr; // per slot: the decoded height, 0 none
  std::uint8_t* jpeg = nullptr;    // largest_preview_bytes
  std::uint8_t* scratch = nullptr; // largest_decoded_pixels
  std::uint8_t* allowed = nullptr; // largest_settled_side squared
  double* gradient = nullptr;
  double* census = nullptr;
  double* plain = nullptr;
  reading_space readings;
  delta_window windows[most_windows];
  std::int32_t window_count = 0;
};

bool in_stretch_size(const ambiguous_stretch& stretch, const run_state& state) {
  std::int32_t lefts = 0;
  std::int32_t rights = 0;
  for (std::int32_t a = stretch.first_left; a <= stretch.last_left; ++a) {
    lefts += state.scanned_times_left[a] != 0 ? 1 : 0;
  }
  for (std::int32_t r = stretch.first_right; r <= stretch.last_right; ++r) {
    rights += state.scanned_times_right[r] != 0 ? 1 : 0;
  }
  return lefts <= largest_settled_side && rights <= largest_settled_side;
}

// The stretches lie in order and never overlap.
bool inside_any_stretch(const auto_work& work, std::int32_t left) {
  const ambiguous_stretch* begin = work.stretches;
  const ambiguous_stretch* end = begin + work.stretch_count;
  const ambiguous_stretch* after =
      std::upper_bound(begin, end, left,
                       [](std::int32_t a, const ambiguous_stretch& s) { return a < s.first_left; });
  return after != begin && left <= (after - 1)->last_left;
}

// Gives the image a slot unless it has one; counting only when work.images is not yet placed.
void take_image(preview_work& work, bool left, std::int32_t index) {
  std::int32_t& slot = (left ? work.slot_left : work.slot_right)[index];
  if (slot >= 0) {
    return;
  }
  slot = work.image_count;
  if (work.images != nullptr) {
    work.images[work.image_count] = index * 2 + (left ? 0 : 1);
  }
  ++work.image_count;
}

void take_context_pair(preview_work& work, std::int32_t left, std::int32_t right) {
  take_image(work, true, left);
  take_image(work, false, right);
  if (work.context != nullptr) {
    const auto at = 2 * static_cast<std::size_t>(work.context_count);
    work.context[at] = left;
    work.context[at + 1] = right;
  }
  ++work.context_count;
}

// The decided pairs next to a stretch in one direction, up to context_pairs of them.
void take_context(const run_state& state, preview_work& work, const ambiguous_stretch& stretch,
                  std::int32_t direction) {
  const auto_work& pairing = state.auto_pairs;
  std::int32_t found = 0;
  std::int32_t a = direction < 0 ? stretch.first_left - 1 : stretch.last_left + 1;
  for (std::int32_t step = 0;
       step < context_reach && found < context_pairs && a >= 0 && a < state.range_count;
       ++step, a += direction) {
    const std::int32_t right = pairing.partner[a];
    if (right >= 0 && !inside_any_stretch(pairing, a)) {
      take_context_pair(work, a, right);
      ++found;
    }
  }
}

void take_stretch_images(const run_state& state, preview_work& work,
                         const ambiguous_stretch& stretch) {
  for (std::int32_t a = stretch.first_left; a <= stretch.last_left; ++a) {
    if (state.scanned_times_left[a] != 0) {
      take_image(work, true, a);
    }
  }
  for (std::int32_t r = stretch.first_right; r <= stretch.last_right; ++r) {
    if (state.scanned_times_right[r] != 0) {
      take_image(work, false, r);
    }
  }
}

// The stretches' images and a few decided pairs either side of each: once to count them, once
// more (with the lists placed) to write them.
void gather_images(const run_state& state, preview_work& work) {
  const auto_work& pairing = state.auto_pairs;
  std::fill(work.slot_left, work.slot_left + 2 * static_cast<std::size_t>(state.range_count), -1);
  work.image_count = 0;
  work.context_count = 0;
  for (std::int32_t s = 0; s < pairing.stretch_count; ++s) {
    const ambiguous_stretch& stretch = pairing.stretches[s];
    if (!in_stretch_size(stretch, state)) {
      continue;
    }
    take_stretch_images(state, work, stretch);
    take_context(state, work, stretch, -1);
    take_context(state, work, stretch, 1);
  }
}

bool next_preview_query(const run_state& state, std::int32_t& cursor, exiftool_query& query) {
  if (cursor >= state.previews.image_count) {
    return false;
  }
  const std::int32_t image = state.previews.images[cursor];
  const bool left = image % 2 == 0;
  query.tags = preview_tags;
  query.which = left ? side::left : side::right;
  query.key = cursor;
  image_path(state, left ? state.opt_left : state.opt_right, state.range_start + image / 2,
             query.image_path);
  ++cursor;
  return true;
}

preview_features preview_of(const preview_work& work, std::int32_t slot) {
  const std::size_t at = static_cast<std::size_t>(slot) * preview_pixels;
  return {work.heights[slot], work.gradient_x + at, work.gradient_y + at, work.census_bits + at};
}

// The smallest embedded JPEG at least preview_width wide, decoded into the image's slot.
void take_preview(run_state& state, preview_work& work, jpeg_decoder& decoder,
                  const exiftool_answer& answer) {
  preview_places places;
  const std::int32_t count = read_preview_places(answer.line, places);
  grey_preview out{0, work.grey};
  for (std::int32_t p = 0; p < count; ++p) {
    const char* failed_call = nullptr;
    const preview_bytes got =
        read_preview_bytes(answer.query.image_path, places[static_cast<std::size_t>(p)], work.jpeg,
                           largest_preview_bytes, failed_call);
    if (got == preview_bytes::failed) {
      say_failed(state, std::strerror(errno), "%s (%s)", failed_call, answer.query.image_path);
      ++state.failed_operations;
      break;
    }
    const auto size = static_cast<std::size_t>(places[static_cast<std::size_t>(p)].length);
    if (got == preview_bytes::read && jpeg_width(decoder, work.jpeg, size) >= preview_width &&
        decode_preview(decoder, work.jpeg, size, out)) {
      preview_features features = preview_of(work, answer.query.key);
      take_features(out, features);
      work.heights[answer.query.key] = out.height;
      return;
    }
  }
  work.heights[answer.query.key] = 0;
}

void say_missing_previews(run_state& state, const preview_work& work) {
  std::int32_t missing = 0;
  std::int32_t first = -1;
  for (std::int32_t slot = 0; slot < work.image_count; ++slot) {
    if (work.heights[slot] == 0) {
      first = first < 0 ? slot : first;
      ++missing;
    }
  }
  state.previews.without_preview = missing;
  if (missing == 0) {
    return;
  }
  const std::int32_t image = work.images[first];
  char path[path_capacity];
  image_path(state, image % 2 == 0 ? state.opt_left : state.opt_right,
             state.range_start + image / 2, path);
  say(state, "%d image(s) have no preview to compare: %s is the first\n", missing, path);
}

// Every image's preview, read through the run's exiftools. A tool that cannot be started is
// said once.
void read_previews(run_state& state, preview_work& work) {
  std::fill(work.heights, work.heights + work.image_count, 0);
  jpeg_decoder decoder;
  decoder.scratch = work.scratch;
  if (!start_decoder(decoder)) {
    say(state, "the JPEG decoder could not be started\n");
    ++state.failed_operations;
    return;
  }
  start_exiftools(state, work.image_count);
  state.previews.images = work.images;
  state.previews.image_count = work.image_count;
  exiftool_feed feed{next_preview_query, 0, work.image_count};
  exiftool_answer answer;
  bool tool_missing = false;
  start_progress(state, "Reading previews", "images", feed.count);
  while (next_exiftool_answer(state, feed, answer)) {
    if (answer.failure.kind != exiftool_failure_kind::none) {
      // Without exiftool no image has a preview; that is said once.
      if (!tool_missing) {
        report_exiftool_failure(state, answer);
      }
      tool_missing = tool_missing || answer.failure.kind == exiftool_failure_kind::not_started;
      continue;
    }
    take_preview(state, work, decoder, answer);
    advance_progress(state, feed.delivered);
  }
  end_progress(state);
  state.previews.images = nullptr;
  state.previews.image_count = 0;
  end_decoder(decoder);
}

// The median of a few values, which it reorders.
std::int32_t median_of(std::int32_t* values, std::int32_t count) {
  std::int32_t* middle = values + count / 2;
  std::nth_element(values, middle, values + count);
  return *middle;
}

// The rig as the decided pairs around the doubts show it: the median vertical offset, and the
// range of their shifts with a little slack.
rig_model learn_rig(const preview_work& work, bool& learnt) {
  learnt = false;
  rig_model rig = unlearnt_rig();
  std::int32_t verticals[rig_pairs];
  std::int32_t measured = 0;
  std::int32_t low = preview_width;
  std::int32_t high = -preview_width;
  const std::int32_t stride = std::max(1, work.context_count / rig_pairs);
  for (std::int32_t c = 0; c < work.context_count && measured < rig_pairs; c += stride) {
    const auto at = 2 * static_cast<std::size_t>(c);
    const std::int32_t left_slot = work.slot_left[work.context[at]];
    const std::int32_t right_slot = work.slot_right[work.context[at + 1]];
    if (work.heights[left_slot] == 0 || work.heights[right_slot] == 0) {
      continue;
    }
    rig_model one;
    if (measure_rig(preview_of(work, left_slot), preview_of(work, right_slot), one)) {
      verticals[measured++] = one.vertical;
      low = std::min(low, one.low_shift);
      high = std::max(high, one.high_shift);
    }
  }
  if (measured == 0) {
    return rig;
  }
  learnt = true;
  rig.vertical = median_of(verticals, measured);
  rig.low_shift = std::max(unlearnt_rig().low_shift, low - shift_slack);
  rig.high_shift = std::min(unlearnt_rig().high_shift, high + shift_slack);
  return rig;
}

// Where no decided pair shows the rig (every release of a burst a doubt), its vertical offset is
// the median of what the stretches' own readings by the times show: most of their pairs are
// true ones, a frame along from it the rest, and the rig's offset is the one thing they share.
// Their shifts are not taken: a pair a frame along would widen them.
std::int32_t vertical_of_readings(const run_state& state, const preview_work& work) {
  const auto_work& pairing = state.auto_pairs;
  std::int32_t verticals[rig_pairs];
  std::int32_t measured = 0;
  std::int32_t readings = 0;
  for (std::int32_t s = 0; s < pairing.stretch_count; ++s) {
    const ambiguous_stretch& stretch = pairing.stretches[s];
    for (std::int32_t a = stretch.first_left; a <= stretch.last_left; ++a) {
      readings += pairing.partner[a] >= 0 && work.slot_left[a] >= 0 ? 1 : 0;
    }
  }
  const std::int32_t stride = std::max(1, readings / rig_pairs);
  std::int32_t seen = 0;
  for (std::int32_t s = 0; s < pairing.stretch_count && measured < rig_pairs; ++s) {
    const ambiguous_stretch& stretch = pairing.stretches[s];
    for (std::int32_t a = stretch.first_left; a <= stretch.last_left && measured < rig_pairs; ++a) {
      const std::int32_t right = pairing.partner[a];
      if (right < 0 || work.slot_left[a] < 0 || seen++ % stride != 0) {
        continue;
      }
      const std::int32_t left_slot = work.slot_left[a];
      const std::int32_t right_slot = work.slot_right[right];
      rig_model one;
      if (right_slot >= 0 && work.heights[left_slot] != 0 && work.heights[right_slot] != 0 &&
          measure_rig(preview_of(work, left_slot), preview_of(work, right_slot), one)) {
        verticals[measured++] = one.vertical;
      }
    }
  }
  if (measured == 0) {
    return 0;
  }
  return median_of(verticals, measured);
}

// One stretch's images in order, present ones only.
struct stretch_images {
  std::int32_t lefts[largest_settled_side];
  std::int32_t rights[largest_settled_side];
  std::int32_t left_count = 0;
  std::int32_t right_count = 0;
};

bool list_stretch_images(const run_state& state, const preview_work& work,
                         const ambiguous_stretch& stretch, stretch_images& images) {
  for (std::int32_t a = stretch.first_left; a <= stretch.last_left; ++a) {
    if (state.scanned_times_left[a] == 0) {
      continue;
    }
    if (images.left_count == largest_settled_side || work.slot_left[a] < 0 ||
        work.heights[work.slot_left[a]] == 0) {
      return false;
    }
    images.lefts[images.left_count++] = a;
  }
  for (std::int32_t r = stretch.first_right; r <= stretch.last_right; ++r) {
    if (state.scanned_times_right[r] == 0) {
      continue;
    }
    if (images.right_count == largest_settled_side || work.slot_right[r] < 0 ||
        work.heights[work.slot_right[r]] == 0) {
      return false;
    }
    images.rights[images.right_count++] = r;
  }
  return true;
}

void add_change(frame_change& sum, const frame_change& one) {
  sum.unshifted += one.unshifted;
  sum.sideways += one.sideways;
  sum.upright += one.upright;
}

// How each image differs from the next of its side, averaged; a stretch of one image a side
// counts as still.
frame_change frames_alike(const preview_work& work, const stretch_images& images) {
  frame_change sum;
  std::int32_t count = 0;
  for (std::int32_t a = 0; a + 1 < images.left_count; ++a) {
    add_change(sum, compare_frames(preview_of(work, work.slot_left[images.lefts[a]]),
                                   preview_of(work, work.slot_left[images.lefts[a + 1]])));
    ++count;
  }
  for (std::int32_t r = 0; r + 1 < images.right_count; ++r) {
    add_change(sum, compare_frames(preview_of(work, work.slot_right[images.rights[r]]),
                                   preview_of(work, work.slot_right[images.rights[r + 1]])));
    ++count;
  }
  if (count == 0) {
    return {1.0, 1.0, 1.0};
  }
  return {sum.unshifted / count, sum.sideways / count, sum.upright / count};
}

// The cells of a stretch the scores are wanted for, shared out among threads.
struct scoring_task {
  const preview_work* work;
  const stretch_images* images;
  const rig_model* rig;
  std::int32_t shares;
  const double* weights;
};

void score_cells(void* context, std::int32_t share) {
  const auto& task = *static_cast<const scoring_task*>(context);
  const preview_work& work = *task.work;
  const stretch_images& images = *task.images;
  const std::int64_t cells = std::int64_t{images.left_count} * images.right_count;
  const share_span span = share_of(cells, task.shares, share);
  for (std::int64_t cell = span.first; cell < span.end; ++cell) {
    const auto at = static_cast<std::size_t>(cell);
    if (work.allowed[at] == 0) {
      continue;
    }
    const preview_features left =
        preview_of(work, work.slot_left[images.lefts[cell / images.right_count]]);
    const preview_features right =
        preview_of(work, work.slot_right[images.rights[cell % images.right_count]]);
    work.gradient[at] = gradient_score(left, right, *task.rig, task.weights, work.plain + at);
    work.census[at] = census_score(left, right, *task.rig, task.weights);
  }
}

// Where a stretch's scene changes from frame to frame, and so where its pairs tell from the
// readings a frame along: per block, its mean change between neighbouring frames of a camera.
// Blocks that stay as they were (a wall, the sky, a parked car) differ between readings only by
// the sensors' noise, and are weighted down. changed_frames is how alike the frames are,
// weighted alike, to be set beside the weighted score of the pairs.
struct stretch_weights {
  double weight[most_blocks] = {};
  std::int32_t blocks = 0;
  double changed_frames = 1;
};

void weigh_blocks(const preview_work& work, const stretch_images& images, const rig_model& rig,
                  stretch_weights& out) {
  std::int32_t changes = 0;
  for (std::int32_t a = 0; a + 1 < images.left_count; ++a) {
    out.blocks = block_changes(preview_of(work, work.slot_left[images.lefts[a]]),
                               preview_of(work, work.slot_left[images.lefts[a + 1]]), rig.vertical,
                               out.weight);
    ++changes;
  }
  for (std::int32_t r = 0; r + 1 < images.right_count; ++r) {
    out.blocks = block_changes(preview_of(work, work.slot_right[images.rights[r]]),
                               preview_of(work, work.slot_right[images.rights[r + 1]]),
                               rig.vertical, out.weight);
    ++changes;
  }
  if (changes == 0) {
    out.blocks = 0;
    return;
  }
  double alike = 0;
  double total = 0;
  for (std::int32_t b = 0; b < out.blocks; ++b) {
    const double change = std::max(0.0, out.weight[b] / changes);
    out.weight[b] = change;
    alike += change * (1 - change);
    total += change;
  }
  if (total <= 0) {
    out.blocks = 0;
    return;
  }
  out.changed_frames = alike / total;
}

// Whether the times allow the pair: within its segment's tolerance of its line.
bool times_allow(const run_state& state, std::int32_t left, std::int32_t right) {
  const auto_work& pairing = state.auto_pairs;
  const std::int64_t left_time = state.scanned_times_left[left];
  const std::int64_t right_time = state.scanned_times_right[right];
  const clock_segment& segment = pairing.segments[segment_of_pair(pairing, left_time, right_time)];
  return distance(minus(left_time, right_time), delta_at(segment.line, left_time)) <=
         segment.tolerance;
}

bool settle_stretch(run_state& state, preview_work& work, const rig_model& rig,
                    const ambiguous_stretch& stretch, double& margin) {
  stretch_images images;
  if (!list_stretch_images(state, work, stretch, images)) {
    return false;
  }
  std::int32_t pairs = 0;
  for (std::int32_t a = 0; a < images.left_count; ++a) {
    pairs += state.auto_pairs.partner[images.lefts[a]] >= 0 ? 1 : 0;
  }
  // A reading of p pairs places each pair within L - p lefts below the diagonal and R - p
  // rights above it; one of a pair fewer, and the cells beside a pair, one further. Cells
  // beyond are in no reading weighed, and are not scored.
  const std::int32_t below = images.left_count - pairs + 1;
  const std::int32_t above = images.right_count - pairs + 1;
  for (std::int32_t a = 0; a < images.left_count; ++a) {
    for (std::int32_t r = 0; r < images.right_count; ++r) {
      work.allowed[a * images.right_count + r] =
          r - a >= -below && r - a <= above && times_allow(state, images.lefts[a], images.rights[r])
              ? 1
              : 0;
    }
  }
  const std::int64_t cells = std::int64_t{images.left_count} * images.right_count;
  stretch_weights weights;
  weigh_blocks(work, images, rig, weights);
  const double* use_weights = weights.blocks > 0 ? weights.weight : nullptr;
  scoring_task task{&work, &images, &rig, share_count(cells, state.jobs, 2), use_weights};
  run_shares(task.shares, score_cells, &task);
  stretch_scores scores;
  scores.lefts = images.left_count;
  scores.rights = images.right_count;
  scores.allowed = work.allowed;
  scores.gradient = work.gradient;
  scores.census = work.census;
  scores.plain = use_weights != nullptr ? work.plain : nullptr;
  scores.changed_frames = weights.changed_frames;
  scores.pairs = pairs;
  scores.frames = frames_alike(work, images);
  const stretch_decision decision = decide_stretch(scores, work.readings);
  if (!decision.settled) {
    return false;
  }
  for (std::int32_t a = 0; a < images.left_count; ++a) {
    const std::int32_t pick = decision.picks[a];
    state.auto_pairs.partner[images.lefts[a]] = pick >= 0 ? images.rights[pick] : -1;
  }
  margin = decision.margin;
  return true;
}

// The pieces of the phase's block, in order; the slot tables first, so that the counting pass
// can run in a block of them alone.
void carve_preview_work(preview_work& work, block_carver& carver, std::size_t count,
                        std::size_t images, std::size_t contexts, std::size_t stretches,
                        settled_stretch*& settled) {
  const auto cells = static_cast<std::size_t>(largest_settled_side) * largest_settled_side;
  work.slot_left = carver.take<std::int32_t>(count);
  work.slot_right = carver.take<std::int32_t>(count);
  work.images = carver.take<std::int32_t>(images);
  work.context = carver.take<std::int32_t>(2 * contexts);
  work.gradient_x = carver.take<std::int16_t>(images * preview_pixels);
  work.gradient_y = carver.take<std::int16_t>(images * preview_pixels);
  work.census_bits = carver.take<std::uint8_t>(images * preview_pixels);
  work.grey = carver.take<std::uint8_t>(preview_pixels);
  work.heights = carver.take<std::int32_t>(images);
  work.jpeg = carver.take<std::uint8_t>(largest_preview_bytes);
  work.scratch = carver.take<std::uint8_t>(largest_decoded_pixels);
  work.allowed = carver.take<std::uint8_t>(cells);
  work.gradient = carver.take<double>(cells);
  work.census = carver.take<double>(cells);
  work.plain = carver.take<double>(cells);
  work.readings.value = carver.take<double>(reading_states);
  work.readings.step = carver.take<std::uint8_t>(reading_states);
  settled = carver.take<settled_stretch>(stretches);
}

// One block for the phase, sized once the doubts' images are counted in a block of the slot
// tables; returns false after its message when it cannot be had.
using image_gathering = void (*)(const run_state& state, preview_work& work);

bool allocate_preview_work(run_state& state, preview_work& work, image_gathering gather) {
  const auto count = static_cast<std::size_t>(state.range_count);
  settled_stretch* settled = nullptr;
  block_carver slots_only;
  carve_preview_work(work, slots_only, count, 0, 0, 0, settled);
  void* slots = allocate_block(state, slots_only.size(), block_fill::as_found);
  if (slots == nullptr) {
    return false;
  }
  state.previews.block.reset(slots);
  block_carver slot_carver(slots);
  carve_preview_work(work, slot_carver, count, 0, 0, 0, settled);
  work.images = nullptr;
  work.context = nullptr;
  gather(state, work);
  const auto images = static_cast<std::size_t>(work.image_count);
  const auto contexts = static_cast<std::size_t>(work.context_count);
  const auto stretches = static_cast<std::size_t>(state.auto_pairs.stretch_count);
  block_carver measure;
  carve_preview_work(work, measure, count, images, contexts, stretches, settled);
  void* block = allocate_block(state, measure.size(), block_fill::as_found);
  if (block == nullptr) {
    return false;
  }
  state.previews.block.reset(block);
  block_carver carver(block);
  carve_preview_work(work, carver, count, images, contexts, stretches, state.previews.settled);
  gather(state, work);
  return true;
}

// The delta of a reading: the one in use, a shot interval below it, or above it.
std::int64_t reading_shift(const clock_segment& segment, std::int32_t reading) {
  return reading == 0 ? 0 : reading == 1 ? -segment.interval : segment.interval;
}

// The right nearest a left within the segment's tolerance of a reading's delta, looked for a
// few numbers either side of its partner at the delta in use; -1 when none is.
std::int32_t partner_at_reading(const run_state& state, const clock_segment& segment,
                                std::int32_t left, std::int32_t used, std::int32_t reading) {
  if (reading == 0) {
    return used;
  }
  constexpr std::int32_t reach = 4;
  const std::int64_t left_time = state.scanned_times_left[left];
  const std::int64_t expected =
      saturating_sum(delta_at(segment.line, left_time), reading_shift(segment, reading));
  std::int32_t nearest = -1;
  std::int64_t nearest_distance = segment.tolerance + 1;
  for (std::int32_t r = std::max(0, used - reach); r <= used + reach && r < state.range_count;
       ++r) {
    const std::int64_t right_time = state.scanned_times_right[r];
    if (right_time == 0 || r == used) {
      continue;
    }
    const std::int64_t away = distance(minus(left_time, right_time), expected);
    if (away < nearest_distance) {
      nearest = r;
      nearest_distance = away;
    }
  }
  return nearest;
}

// A window of consecutive lefts from the present index k on, each paired at every reading.
bool take_window(const run_state& state, const clock_segment& segment, std::int32_t k,
                 delta_window& window) {
  const auto_work& pairing = state.auto_pairs;
  for (std::int32_t shot = 0; shot < window_shots; ++shot) {
    const std::int32_t left = pairing.all_left_at[k + shot];
    const std::int32_t used = pairing.partner[left];
    if (used < 0) {
      return false;
    }
    window.lefts[shot] = left;
    for (std::int32_t reading = 0; reading < delta_readings; ++reading) {
      const std::int32_t right = partner_at_reading(state, segment, left, used, reading);
      if (right < 0) {
        return false;
      }
      window.rights[reading][shot] = right;
    }
  }
  return true;
}

// Windows spread evenly over the one segment's lefts, and their images.
void gather_window_images(const run_state& state, preview_work& work) {
  const clock_segment& segment = state.auto_pairs.segments[0];
  std::fill(work.slot_left, work.slot_left + 2 * static_cast<std::size_t>(state.range_count), -1);
  work.image_count = 0;
  work.context_count = 0;
  work.window_count = 0;
  const std::int32_t present = segment.last_left - segment.first_left + 1;
  const std::int32_t starts = std::min(most_windows, present / window_shots);
  for (std::int32_t w = 0; w < starts; ++w) {
    const std::int32_t k =
        segment.first_left + (starts == 1 ? 0 : w * (present - window_shots) / (starts - 1));
    delta_window& window = work.windows[work.window_count];
    if (!take_window(state, segment, k, window)) {
      continue;
    }
    ++work.window_count;
    for (std::int32_t shot = 0; shot < window_shots; ++shot) {
      take_image(work, true, window.lefts[shot]);
      for (const auto& rights : window.rights) {
        take_image(work, false, rights[shot]);
      }
    }
  }
}

struct window_scores {
  double gradient[delta_readings] = {};
  double census[delta_readings] = {};
  frame_change frames;
};

// Both scores of every reading of a window, and how its lefts change one to the next; false
// when an image of it has no preview.
bool score_window(const preview_work& work, const delta_window& window, window_scores& out) {
  const rig_model rig = unlearnt_rig();
  for (std::int32_t shot = 0; shot < window_shots; ++shot) {
    const std::int32_t left_slot = work.slot_left[window.lefts[shot]];
    if (work.heights[left_slot] == 0) {
      return false;
    }
    const preview_features left = preview_of(work, left_slot);
    for (std::int32_t reading = 0; reading < delta_readings; ++reading) {
      const std::int32_t right_slot = work.slot_right[window.rights[reading][shot]];
      if (work.heights[right_slot] == 0) {
        return false;
      }
      out.gradient[reading] += gradient_score(left, preview_of(work, right_slot), rig);
      out.census[reading] += census_score(left, preview_of(work, right_slot), rig);
    }
    if (shot > 0) {
      add_change(out.frames,
                 compare_frames(preview_of(work, work.slot_left[window.lefts[shot - 1]]), left));
    }
  }
  constexpr double changes = window_shots - 1;
  out.frames = {out.frames.unshifted / changes, out.frames.sideways / changes,
                out.frames.upright / changes};
  return true;
}

// The reading a window votes for, -1 when it cannot tell: the best by both scores, ahead of the
// next by the margin a shot, its frames unlike pairs. Its margin goes to margin.
std::int32_t window_vote(const preview_work& work, const delta_window& window, double& margin) {
  window_scores scores;
  if (!score_window(work, window, scores)) {
    return -1;
  }
  const double* gradient = scores.gradient;
  const double* census = scores.census;
  const std::int32_t best =
      static_cast<std::int32_t>(std::max_element(gradient, gradient + delta_readings) - gradient);
  if (std::max_element(census, census + delta_readings) - census != best) {
    return -1;
  }
  double next = no_reading;
  for (std::int32_t reading = 0; reading < delta_readings; ++reading) {
    if (reading != best) {
      next = std::max(next, gradient[reading]);
    }
  }
  margin = (gradient[best] - next) / window_shots;
  if (margin < settle_margin ||
      frames_look_like_pairs(scores.frames, scores.frames.unshifted, gradient[best] / window_shots,
                             gradient[best] / window_shots)) {
    return -1;
  }
  return best;
}

} // namespace

int settle_periodic_delta(run_state& state, bool& use_other, std::int64_t& other_delta) {
  use_other = false;
  auto_work& pairing = state.auto_pairs;
  if (state.opt_settle == 0 || !state.auto_found.periodic || pairing.segment_count != 1) {
    return keep_going;
  }
  clock_segment& segment = pairing.segments[0];
  preview_work work;
  if (!allocate_preview_work(state, work, gather_window_images)) {
    return 1;
  }
  read_previews(state, work);
  say_missing_previews(state, work);
  preview_store& store = state.previews;
  ++store.looked_at;
  // Every window that can tell must say the same, and at least three must.
  constexpr std::int32_t fewest_votes = 3;
  std::int32_t votes[delta_readings] = {};
  double margins = 0;
  for (std::int32_t w = 0; w < work.window_count; ++w) {
    double margin = 0;
    const std::int32_t vote = window_vote(work, work.windows[w], margin);
    if (vote >= 0) {
      ++votes[vote];
      margins += margin;
    }
  }
  const std::int32_t cast = votes[0] + votes[1] + votes[2];
  const std::int32_t chosen =
      static_cast<std::int32_t>(std::max_element(votes, votes + delta_readings) - votes);
  if (cast < fewest_votes || votes[chosen] != cast) {
    ++store.left_ambiguous;
    return keep_going;
  }
  const std::int64_t used_delta = delta_at(segment.line, segment.line.origin);
  store.periodic_settled = 1;
  store.periodic_margin = margins / cast;
  store.periodic_chosen = saturating_sum(used_delta, reading_shift(segment, chosen));
  store.periodic_other = chosen == 0 ? segment.other_delta : used_delta;
  if (chosen == 0) {
    segment.periodic = false;
    state.auto_found.periodic = false;
  } else {
    use_other = true;
    other_delta = store.periodic_chosen;
  }
  return keep_going;
}

void print_settled_delta(const run_state& state) {
  const preview_store& store = state.previews;
  if (store.periodic_settled == 0) {
    return;
  }
  duration_text chosen;
  duration_text other;
  format_duration(state, store.periodic_chosen, chosen);
  format_duration(state, store.periodic_other, other);
  say(state, "Settled by the previews: the delta of %s seconds, not %s (margin %.3f)\n",
      chosen.text, other.text, store.periodic_margin);
}

int settle_doubts_by_previews(run_state& state) {
  if (state.opt_settle == 0 || state.auto_pairs.stretch_count == 0) {
    return keep_going;
  }
  preview_work work;
  if (!allocate_preview_work(state, work, gather_images)) {
    return 1;
  }
  read_previews(state, work);
  say_missing_previews(state, work);
  bool learnt = false;
  rig_model rig = learn_rig(work, learnt);
  if (!learnt) {
    rig.vertical = vertical_of_readings(state, work);
  }
  auto_work& pairing = state.auto_pairs;
  preview_store& store = state.previews;
  std::int32_t kept = 0;
  for (std::int32_t s = 0; s < pairing.stretch_count; ++s) {
    const ambiguous_stretch stretch = pairing.stretches[s];
    ++store.looked_at;
    double margin = 0;
    if (settle_stretch(state, work, rig, stretch, margin)) {
      store.settled[store.settled_count++] = {stretch, margin};
    } else {
      ++store.left_ambiguous;
      pairing.stretches[kept++] = stretch;
    }
  }
  pairing.stretch_count = kept;
  return keep_going;
}

void print_settled_stretch(const run_state& state, const settled_stretch& settled) {
  const ambiguous_stretch& stretch = settled.stretch;
  char first_left[path_capacity];
  char last_left[path_capacity];
  char first_right[path_capacity];
  char last_right[path_capacity];
  bare_name(state, state.range_start + stretch.first_left, first_left);
  bare_name(state, state.range_start + stretch.last_left, last_left);
  bare_name(state, state.range_start + stretch.first_right, first_right);
  bare_name(state, state.range_start + stretch.last_right, last_right);
  say(state, "Settled by the previews: %s to %s paired with %s to %s (margin %.3f)\n", first_left,
      last_left, first_right, last_right, settled.margin);
}

void print_preview_report(const run_state& state) {
  if (state.opt_settle == 0 || state.line_active == 0) {
    return;
  }
  const preview_store& store = state.previews;
  say(state, "Previews: %d stretch(es) looked at, %d settled, %d left ambiguous\n", store.looked_at,
      store.settled_count + store.periodic_settled, store.left_ambiguous);
}
