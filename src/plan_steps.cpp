// The run's file steps, worked out from the plan's entries and the companions found.
#include "plan_steps.h"

#include "companion_files.h"
#include "image_catalogue.h"

#include <cstdio>

namespace {

void write_step_name(const run_state& state, const file_step& step, std::int32_t number,
                     const char* folder, char (&out)[companion_path_capacity]) {
  if (step.companion != image_step) {
    if (folder == nullptr) {
      companion_name(state, step.which, number, step.companion, out);
    } else {
      companion_path(state, step.which, number, step.companion, out);
    }
    return;
  }
  char image[path_capacity];
  image_path(state, folder, number, image);
  std::snprintf(out, sizeof out, "%s", image);
}

} // namespace

void step_old_name(const run_state& state, const file_step& step,
                   char (&out)[companion_path_capacity]) {
  write_step_name(state, step, step.old_number, nullptr, out);
}

void step_new_name(const run_state& state, const file_step& step,
                   char (&out)[companion_path_capacity]) {
  write_step_name(state, step, step.kind == step_kind::rename ? step.new_number : step.old_number,
                  nullptr, out);
}

void step_old_path(const run_state& state, const file_step& step,
                   char (&out)[companion_path_capacity]) {
  write_step_name(state, step, step.old_number, side_folder(state, step.which), out);
}

void step_new_path(const run_state& state, const file_step& step,
                   char (&out)[companion_path_capacity]) {
  if (step.kind != step_kind::set_aside) {
    write_step_name(state, step, step.new_number, side_folder(state, step.which), out);
    return;
  }
  char name[companion_path_capacity];
  step_old_name(state, step, name);
  lone_path_of(state, step.which, name, out);
}

planned_change change_of(const run_state& state, const plan_entry& entry) {
  planned_change change;
  if (state.opt_rename == 0) {
    return change;
  }
  if (entry.kind != plan_kind::pair) {
    change.kind = image_change::remove;
    change.which = entry.kind == plan_kind::lone_left ? side::left : side::right;
    change.old_number = change.which == side::left ? entry.left_number : entry.right_number;
    return change;
  }
  if (entry.left_number == entry.right_number) {
    return change;
  }
  const bool left_moves = entry.right_number < entry.left_number;
  change.kind = image_change::rename;
  change.which = left_moves ? side::left : side::right;
  change.old_number = left_moves ? entry.left_number : entry.right_number;
  change.new_number = left_moves ? entry.right_number : entry.left_number;
  return change;
}

bool image_step_of(const run_state& state, std::int32_t entry, std::int32_t group,
                   file_step& step) {
  const planned_change change = change_of(state, state.plan.entries[entry]);
  if (change.kind == image_change::none) {
    return false;
  }
  step = file_step{};
  step.entry = entry;
  step.group = group;
  step.which = change.which;
  step.kind = change.kind == image_change::rename ? step_kind::rename
              : state.opt_aside != 0              ? step_kind::set_aside
                                                  : step_kind::remove;
  step.old_number = change.old_number;
  step.new_number = change.new_number;
  return true;
}

changed_sides sides_changed(const run_state& state) {
  changed_sides sides;
  for (std::int32_t entry = 0; entry < state.plan.count; ++entry) {
    const planned_change change = change_of(state, state.plan.entries[entry]);
    if (change.kind != image_change::none) {
      (change.which == side::left ? sides.left : sides.right) = true;
    }
  }
  return sides;
}
