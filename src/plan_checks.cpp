// The checks of the whole plan: names it would replace, and lone images inside the window.
#include "plan_checks.h"

#include "companion_files.h"
#include "image_catalogue.h"
#include "messages.h"
#include "own_clock_check.h"
#include "pair_matching.h"
#include "plan_steps.h"
#include "set_aside.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// cppcheck-suppress constParameter ; the side's store is changed through state
companion_side& side_store(run_state& state, side which) {
  return which == side::left ? state.companions.left : state.companions.right;
}

// Reached only for a rename, because follow_step asks about a taken name only then, so the second
// path is the name that is already in use.
void report_replacement(const run_state& state, const file_step& step) {
  char old_path[companion_path_capacity];
  char new_path[companion_path_capacity];
  step_old_path(state, step, old_path);
  step_new_path(state, step, new_path);
  say(state, "Nothing changed: %s would replace %s\n", old_path, new_path);
}

// Follows the names through one step: a delete frees its name; a rename takes the new name,
// which must be free, and frees the old. Returns false after the message for a name taken.
bool follow_step(run_state& state, const file_step& step) {
  companion_side& names = side_store(state, step.which);
  // The masks are indexed from the start of the range: with range_start 100, number 103 is index
  // 3.
  const std::int32_t old_index = step.old_number - state.range_start;
  // Means something only for a rename. Any other step leaves new_number at 0, which can give an
  // index outside the arrays, so every use of it below stands behind renames.
  const std::int32_t new_index = step.new_number - state.range_start;
  const bool renames = step.kind == step_kind::rename;
  if (step.companion == image_step) {
    if (renames && names.image_taken[new_index] != 0) {
      report_replacement(state, step);
      return false;
    }
    // The order of the steps matters here. If the right image 5 is deleted earlier in the plan,
    // its entry is cleared and a later rename of 7 to 5 passes; the other way round, the rename is
    // refused.
    names.image_taken[old_index] = 0;
    if (renames) {
      names.image_taken[new_index] = 1;
    }
    return true;
  }
  // One bit per companion kind in a 64-bit mask for each number: kind 3 is the value 8. The same
  // number can so hold several companions, each freed and taken on its own.
  const std::uint64_t bit = std::uint64_t{1} << step.companion;
  if (renames && (names.taken[new_index] & bit) != 0) {
    report_replacement(state, step);
    return false;
  }
  // Only this kind's bit goes; the other companions at the old number keep their names until their
  // own steps come.
  names.taken[old_index] &= ~bit;
  if (renames) {
    names.taken[new_index] |= bit;
  }
  return true;
}

// The names the folders hold, followed through the plan's steps in the check's own copy.
int check_replacements(run_state& state) {
  // Without a lookup there are no masks to follow, so the check passes without a word.
  if (state.companions.looked_up == 0) {
    return keep_going;
  }
  const auto count = static_cast<std::size_t>(state.range_count);
  for (const side which : {side::left, side::right}) {
    companion_side& names = side_store(state, which);
    // Both sides start afresh from what the folders hold, and follow_step then changes only taken
    // and image_taken, so occupied and image_entry still describe the folders afterwards.
    std::memcpy(names.taken, names.occupied, count * sizeof *names.taken);
    std::memcpy(names.image_taken, names.image_entry, count);
  }
  bool replaced = false;
  // The walk cannot be broken off, but once replaced is true the || no longer calls follow_step.
  // So one message is printed, for the first clash in plan order.
  for_each_step(state,
                [&](const file_step& step) { replaced = replaced || !follow_step(state, step); });
  return replaced ? 1 : keep_going;
}

// A closest_number of 0 means that no counterpart is known. The bound counts as inside: with a
// threshold of 20, a difference of 20 is reported and 21 is not.
bool inside_window(const run_state& state, const plan_entry& entry) {
  return entry.kind != plan_kind::pair && entry.closest_number != 0 &&
         entry.difference <= state.threshold;
}

int check_window(const run_state& state) {
  // Passes at once when opt_number or line_active is set, and also in a run that neither renames
  // nor is verbose, where the finding would neither stop anything nor be shown.
  if (state.opt_number != 0 || state.line_active != 0 ||
      (state.opt_rename == 0 && state.opt_verbose == 0)) {
    return keep_going;
  }
  std::int32_t count = 0;
  const plan_entry* first = nullptr;
  for (std::int32_t index = 0; index < state.plan.count; ++index) {
    const plan_entry& entry = state.plan.entries[index];
    if (inside_window(state, entry)) {
      // The first hit in plan order is kept for the message, while count goes on over the whole
      // plan.
      first = first == nullptr ? &entry : first;
      ++count;
    }
  }
  if (first == nullptr) {
    return keep_going;
  }
  // inside_window lets no pair through, so an entry that is not lone_left is a lone right image.
  // closest_number then belongs to the opposite side and needs that side's folder.
  const side lone_side = first->kind == plan_kind::lone_left ? side::left : side::right;
  const side other_side = lone_side == side::left ? side::right : side::left;
  char lone_path[path_capacity];
  char closest_path[path_capacity];
  image_path(state, side_folder(state, lone_side),
             lone_side == side::left ? first->left_number : first->right_number, lone_path);
  image_path(state, side_folder(state, other_side), first->closest_number, closest_path);
  duration_text difference;
  format_duration(state, first->difference, difference);
  say(state,
      "%s%d lone image(s) have a counterpart within the window (the first: %s, %s seconds from "
      "%s), which is wider than the time between shots; try -a or a smaller -t\n",
      state.opt_rename != 0 ? "Nothing changed: " : "", count, lone_path, difference.text,
      closest_path);
  // The same finding stops a run that would change files, but is only a remark in a report run.
  return state.opt_rename != 0 ? 1 : keep_going;
}

} // namespace

// The first check that objects ends the sequence, so at most one of them gives its reason. None of
// them changes the plan.
int check_plan(run_state& state) {
  if (int status = check_replacements(state); status != keep_going) {
    return status;
  }
  if (int status = check_lone_names(state); status != keep_going) {
    return status;
  }
  if (int status = check_window(state); status != keep_going) {
    return status;
  }
  return check_plan_against_own_clocks(state);
}

namespace {

// The companions the plan moves or deletes on each side, and their kinds.
void count_travelling(const run_state& state, std::int32_t (&travelling)[2],
                      std::uint64_t (&kinds)[2]) {
  for_each_step(state, [&](const file_step& step) {
    if (step.companion == image_step) {
      return;
    }
    const std::size_t at = step.which == side::left ? 0 : 1;
    // Place 0 is the left side and 1 the right, here and in kinds.
    ++travelling[at];
    kinds[at] |= std::uint64_t{1} << step.companion;
  });
}

// The suffixes of both sides' kinds, each once, in byte order, without their leading ".".
void write_suffix_list(const run_state& state, const std::uint64_t (&kinds)[2],
                       char (&out)[companion_path_capacity]) {
  // Room for every kind of both sides, before duplicates are dropped.
  const char* suffixes[2 * max_companion_kinds];
  std::size_t count = 0;
  for (const side which : {side::left, side::right}) {
    const companion_side& names = companions_of(state, which);
    const std::uint64_t wanted = kinds[which == side::left ? 0 : 1];
    for (std::int32_t kind = 0; kind < names.kind_count; ++kind) {
      // The shift binds tighter than the &, so this tests the bit numbered kind. The numbering
      // belongs to one side, which is why the two sides are merged by suffix text and not by bit.
      if ((wanted >> kind & 1) != 0) {
        suffixes[count++] = names.suffixes[kind];
      }
    }
  }
  // Sorting brings equal suffixes next to each other, and the loop below relies on that to drop
  // repeats.
  std::sort(suffixes, suffixes + count,
            [](const char* a, const char* b) { return std::strcmp(a, b) < 0; });
  std::size_t used = 0;
  for (std::size_t at = 0; at < count; ++at) {
    if (at > 0 && std::strcmp(suffixes[at - 1], suffixes[at]) == 0) {
      continue;
    }
    const int written = std::snprintf(out + used, sizeof out - used, "%s%s", used == 0 ? "" : ", ",
                                      suffixes[at] + 1);
    // snprintf returns the length it wanted, not what it wrote. The cap keeps used on the last
    // byte of out, so a list that is too long is cut off there and later calls still have one byte
    // of room.
    used = std::min(sizeof out - 1, used + static_cast<std::size_t>(written));
  }
}

} // namespace

void print_travelling_companions(const run_state& state) {
  if (state.opt_verbose == 0 || state.companions.looked_up == 0) {
    return;
  }
  std::int32_t travelling[2] = {0, 0};
  std::uint64_t kinds[2] = {0, 0};
  count_travelling(state, travelling, kinds);
  // Also the way out of a report run: without opt_rename change_of yields no change, so both
  // counts stay 0.
  if (travelling[0] + travelling[1] == 0) {
    return;
  }
  char names[companion_path_capacity] = {};
  write_suffix_list(state, kinds, names);
  say(state, "Companions: %d left and %d right files beside the images (%s)\n", travelling[0],
      travelling[1], names);
}
