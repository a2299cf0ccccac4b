// The checks of the whole plan: names it would replace, and lone images inside the window.
#include "plan_checks.h"

#include "companion_files.h"
#include "image_catalogue.h"
#include "messages.h"
#include "pair_matching.h"
#include "set_aside.h"

#include <cstdio>

namespace {

// cppcheck-suppress constParameter ; the side's store is changed through state
companion_side& side_store(run_state& state, side which) {
  return which == side::left ? state.companions.left : state.companions.right;
}

void report_replacement(const run_state& state, const char* old_path, const char* new_path) {
  say(state, "Nothing changed: %s would replace %s\n", old_path, new_path);
}

// Follows the names through one change: a deleted image frees its own name and its companions';
// a renamed one takes the new names. Returns false after the message for the first name taken.
bool follow_change(run_state& state, const planned_change& change) {
  companion_side& names = side_store(state, change.which);
  const std::int32_t old_index = change.old_number - state.range_start;
  const std::uint64_t travelling = names.files[old_index];
  if (change.kind == image_change::remove) {
    names.image_entry[old_index] = 0;
    names.occupied[old_index] &= ~travelling;
    return true;
  }
  const std::int32_t new_index = change.new_number - state.range_start;
  if (names.image_entry[new_index] != 0) {
    char old_path[path_capacity];
    char new_path[path_capacity];
    image_path(state, side_folder(state, change.which), change.old_number, old_path);
    image_path(state, side_folder(state, change.which), change.new_number, new_path);
    report_replacement(state, old_path, new_path);
    return false;
  }
  names.image_entry[new_index] = 1;
  names.image_entry[old_index] = 0;
  for (std::int32_t place = 0; place < names.kind_count; ++place) {
    const std::int32_t kind = names.order[place];
    const std::uint64_t bit = std::uint64_t{1} << kind;
    if ((travelling & bit) == 0) {
      continue;
    }
    if ((names.occupied[new_index] & bit) != 0) {
      char old_path[companion_path_capacity];
      char new_path[companion_path_capacity];
      companion_path(state, change.which, change.old_number, kind, old_path);
      companion_path(state, change.which, change.new_number, kind, new_path);
      report_replacement(state, old_path, new_path);
      return false;
    }
    names.occupied[new_index] |= bit;
    names.occupied[old_index] &= ~bit;
  }
  return true;
}

int check_replacements(run_state& state) {
  if (state.companions.looked_up == 0) {
    return keep_going;
  }
  for (std::int32_t index = 0; index < state.plan.count; ++index) {
    const planned_change change = change_of(state, state.plan.entries[index]);
    if (change.kind != image_change::none && !follow_change(state, change)) {
      return 1;
    }
  }
  return keep_going;
}

bool inside_window(const run_state& state, const plan_entry& entry) {
  return entry.kind != plan_kind::pair && entry.closest_number != 0 &&
         entry.difference <= state.threshold;
}

int check_window(const run_state& state) {
  if (state.opt_number != 0 || state.line_active != 0 ||
      (state.opt_rename == 0 && state.opt_verbose == 0)) {
    return keep_going;
  }
  std::int32_t count = 0;
  const plan_entry* first = nullptr;
  for (std::int32_t index = 0; index < state.plan.count; ++index) {
    const plan_entry& entry = state.plan.entries[index];
    if (inside_window(state, entry)) {
      first = first == nullptr ? &entry : first;
      ++count;
    }
  }
  if (first == nullptr) {
    return keep_going;
  }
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
  return state.opt_rename != 0 ? 1 : keep_going;
}

} // namespace

int check_plan(run_state& state) {
  if (int status = check_replacements(state); status != keep_going) {
    return status;
  }
  if (int status = check_lone_names(state); status != keep_going) {
    return status;
  }
  return check_window(state);
}
