// The run's file steps, worked out from the plan's entries and the companions found.
#include "plan_steps.h"

#include "companion_files.h"
#include "image_catalogue.h"

#include <cstdio>
#include <cstring>

namespace {

// A step's name at number, inside folder when one is given.
void write_step_name(const run_state& state, const file_step& step, std::int32_t number,
                     const char* folder, char (&out)[companion_path_capacity]) {
  // A null folder asks for the bare name, for companions and images alike.
  if (step.companion != image_step) {
    companion_name(state, step.which, folder, number, step.companion, out);
    return;
  }
  char image[path_capacity];
  image_path(state, folder, number, image);
  // The copy is bounded by the size of out, which is declared with a different capacity from the
  // buffer image_path fills.
  std::snprintf(out, sizeof out, "%s", image);
}

} // namespace

void names_of(const run_state& state, const file_step& step, step_names& names) {
  // Only a rename carries a new number. For the other kinds the old one stands in, so that the new
  // name comes out equal to the old and not as the name of number 0.
  const std::int32_t new_number =
      step.kind == step_kind::rename ? step.new_number : step.old_number;
  const char* folder = side_folder(state, step.which);
  // Each row binds one buffer of names by reference, so the loop writes straight into the caller's
  // struct.
  const struct {
    std::int32_t number;
    const char* folder;
    char (&out)[companion_path_capacity];
  } wanted[] = {{step.old_number, nullptr, names.old_name},
                {new_number, nullptr, names.new_name},
                {step.old_number, folder, names.old_path},
                {new_number, folder, names.new_path}};
  for (const auto& name : wanted) {
    write_step_name(state, step, name.number, name.folder, name.out);
  }
  // Has to come after the loop: it reads old_name, which the loop fills, and replaces the new_path
  // written there. new_name stays as it is, because the file keeps its name.
  if (step.kind == step_kind::set_aside) {
    lone_path_of(state, step.which, names.old_name, names.new_path);
  }
}

void step_old_path(const run_state& state, const file_step& step,
                   char (&out)[companion_path_capacity]) {
  step_names names;
  names_of(state, step, names);
  std::memcpy(out, names.old_path, sizeof out);
}

// For a plain delete this is the old path again; for a set-aside file it is the path in Lone.
void step_new_path(const run_state& state, const file_step& step,
                   char (&out)[companion_path_capacity]) {
  step_names names;
  names_of(state, step, names);
  std::memcpy(out, names.new_path, sizeof out);
}

// Every walk over the steps rests on this choice. Without opt_rename it gives none for each entry,
// which leaves the whole plan without steps.
planned_change change_of(const run_state& state, const plan_entry& entry) {
  planned_change change;
  if (state.opt_rename == 0) {
    return change;
  }
  if (entry.kind != plan_kind::pair) {
    // new_number stays 0 for a lone image, so readers must look at the kind before they use it.
    change.kind = image_change::remove;
    change.which = entry.kind == plan_kind::lone_left ? side::left : side::right;
    change.old_number = change.which == side::left ? entry.left_number : entry.right_number;
    return change;
  }
  if (entry.left_number == entry.right_number) {
    return change;
  }
  // The smaller number wins: left 7 with right 4 renames the left from 7 to 4, and left 4 with
  // right 7 renames the right.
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
  // Clears whatever the caller's step held and puts companion back to image_step, which marks this
  // as the image's own step.
  step = file_step{};
  step.entry = entry;
  step.group = group;
  step.which = change.which;
  // opt_aside matters only for lone images; a rename stays a rename with or without it.
  step.kind = change.kind == image_change::rename ? step_kind::rename
              : state.opt_aside != 0              ? step_kind::set_aside
                                                  : step_kind::remove;
  step.old_number = change.old_number;
  step.new_number = change.new_number;
  return true;
}

// Looking at the images is enough, as companions are changed on the same side as their image.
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
