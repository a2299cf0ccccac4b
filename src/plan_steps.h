// The run's file steps: what the plan's entries do to files under -r, worked out once from the
// entries and the companions found, in the order they are carried out. A changing entry is one
// group (one shot): its image's step first, then one step per travelling companion in byte
// order of their suffixes. Nothing here prints or changes anything.
//
// In: state.plan, state.companions (when looked up) and opt_rename. Out: the steps, one at a
// time, to whoever walks them, and the names and paths each step reads and writes.
#pragma once

#include "file_changes.h"
#include "run_state.h"

constexpr std::int32_t image_step = -1; // the companion of a step that changes the image itself

struct file_step {
  std::int32_t entry = 0; // the plan entry it belongs to
  std::int32_t group = 0; // the changing entries before it in the plan
  side which = side::left;
  step_kind kind = step_kind::remove;
  std::int32_t companion = image_step; // the companion kind, or image_step
  std::int32_t old_number = 0;
  std::int32_t new_number = 0; // rename only
};

// What an entry of the plan does to a file under opt_rename: nothing, deletes a lone image, or
// renames one image of a pair to the smaller of its two numbers.
enum class image_change : std::uint8_t { none, remove, rename };
struct planned_change {
  image_change kind = image_change::none;
  side which = side::left;
  std::int32_t old_number = 0;
  std::int32_t new_number = 0; // rename only
};
planned_change change_of(const run_state& state, const plan_entry& entry);

// The names a step reads and writes: its old and new name without the folder (the same but for
// a rename), and its old and new path (a set-aside file keeps its name, in the folder's Lone).
struct step_names {
  char old_name[companion_path_capacity];
  char new_name[companion_path_capacity];
  char old_path[companion_path_capacity];
  char new_path[companion_path_capacity];
};
void names_of(const run_state& state, const file_step& step, step_names& names);

// A step's old or new path alone.
void step_old_path(const run_state& state, const file_step& step,
                   char (&out)[companion_path_capacity]);
void step_new_path(const run_state& state, const file_step& step,
                   char (&out)[companion_path_capacity]);

// The image step of a plan entry; false when the entry changes no file.
bool image_step_of(const run_state& state, std::int32_t entry, std::int32_t group, file_step& step);

// Every step of one plan entry, the image's first, then its companions that travel with it.
// False when the entry changes no file.
template <typename visit>
bool for_each_step_of(const run_state& state, std::int32_t entry, std::int32_t group,
                      const visit& each) {
  file_step image;
  if (!image_step_of(state, entry, group, image)) {
    return false;
  }
  each(image);
  if (state.companions.looked_up == 0) {
    return true;
  }
  const companion_side& names =
      image.which == side::left ? state.companions.left : state.companions.right;
  const std::uint64_t files = names.files[image.old_number - state.range_start];
  for (std::int32_t place = 0; place < names.kind_count && files != 0; ++place) {
    const std::int32_t kind = names.order[place];
    if ((files >> kind & 1) != 0) {
      file_step step = image;
      step.companion = kind;
      each(step);
    }
  }
  return true;
}

// Every step of the plan in the order it is carried out.
template <typename visit>
void for_each_step(const run_state& state, const visit& each) {
  std::int32_t group = 0;
  for (std::int32_t entry = 0; entry < state.plan.count; ++entry) {
    if (for_each_step_of(state, entry, group, each)) {
      ++group;
    }
  }
}

// The sides whose files the plan changes.
struct changed_sides {
  bool left = false;
  bool right = false;
};
changed_sides sides_changed(const run_state& state);
