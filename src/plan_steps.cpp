// The run's file steps, worked out from the plan's entries and the companions found.
#include "plan_steps.h"

#include "companion_files.h"
#include "image_catalogue.h"
#include "pair_matching.h"
#include "set_aside.h"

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

bool plan_has_steps(const run_state& state) {
  for (std::int32_t entry = 0; entry < state.plan.count; ++entry) {
    if (change_of(state, state.plan.entries[entry]).kind != image_change::none) {
      return true;
    }
  }
  return false;
}
