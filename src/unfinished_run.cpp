// An unfinished run: its journal held against the folders, then finished step by step.
#include "unfinished_run.h"

#include "file_changes.h"
#include "folder_guard.h"
#include "image_catalogue.h"
#include "messages.h"
#include "plan_steps.h"
#include "run_journal.h"
#include "run_record.h"
#include "set_aside.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

struct step_files {
  char old_path[companion_path_capacity];
  char new_path[companion_path_capacity];
};

// The paths of a step in its side's folder, or its Lone. False when one would not fit.
bool paths_of(const run_state& state, const journal_step& step, step_files& files) {
  const char* folder = side_folder(state, step.which);
  const bool old_in_lone = step.kind == step_kind::bring_back;
  const bool new_in_lone = step.kind == step_kind::set_aside;
  const int old_length =
      std::snprintf(files.old_path, sizeof files.old_path, "%s/%s%s%s", folder,
                    old_in_lone ? lone_folder_name : "", old_in_lone ? "/" : "", step.name);
  files.new_path[0] = '\0';
  const int new_length =
      step.kind == step_kind::remove
          ? 0
          : std::snprintf(files.new_path, sizeof files.new_path, "%s/%s%s%s", folder,
                          new_in_lone ? lone_folder_name : "", new_in_lone ? "/" : "",
                          step.kind == step_kind::rename ? step.new_name : step.name);
  return old_length > 0 && static_cast<std::size_t>(old_length) < sizeof files.old_path &&
         new_length >= 0 && static_cast<std::size_t>(new_length) < sizeof files.new_path;
}

// How a name stands against the journal's stamp of its step.
enum class name_state { absent, as_recorded, other };

struct name_seen {
  name_state state = name_state::other;
  std::uint64_t links = 0;
};

name_seen see(const char* path, const file_stamp& recorded) {
  file_stamp stamp;
  name_seen seen;
  const int error = stamp_of(path, stamp, seen.links);
  seen.state = error == ENOENT                             ? name_state::absent
               : error == 0 && same_stamp(stamp, recorded) ? name_state::as_recorded
                                                           : name_state::other;
  return seen;
}

enum class step_state { to_do, done, linked, mismatch };

// Where a step of the first unmarked group stands while the steps before it are done.
step_state judge_step(const journal_step& step, const step_files& files) {
  const name_seen old_name = see(files.old_path, step.stamp);
  if (step.kind == step_kind::remove) {
    return old_name.state == name_state::as_recorded ? step_state::to_do
           : old_name.state == name_state::absent    ? step_state::done
                                                     : step_state::mismatch;
  }
  const name_seen new_name = see(files.new_path, step.stamp);
  if (old_name.state == name_state::as_recorded && new_name.state == name_state::absent) {
    return step_state::to_do;
  }
  if (old_name.state == name_state::absent && new_name.state == name_state::as_recorded) {
    return step_state::done;
  }
  // Between the link and the unlink: two names of one file, told by what the journal recorded
  // and the link count alone, since some file systems number each name apart.
  if (old_name.state == name_state::as_recorded && new_name.state == name_state::as_recorded &&
      old_name.links == 2 && new_name.links == 2) {
    return step_state::linked;
  }
  return step_state::mismatch;
}

// Whether a step still to do finds its file as recorded and its new name free, or held by the
// old name of a step still to do before it.
bool still_to_do(const journal_step* steps, std::int32_t index, std::int32_t first_pending,
                 const step_files& files) {
  const journal_step& step = steps[index];
  if (see(files.old_path, step.stamp).state != name_state::as_recorded) {
    return false;
  }
  if (step.kind == step_kind::remove) {
    return true;
  }
  file_stamp stamp;
  std::uint64_t links = 0;
  return stamp_of(files.new_path, stamp, links) == ENOENT ||
         (step.freed_by >= first_pending && step.freed_by < index);
}

// Where the run was cut: the first step not done, and whether it stands between its link and
// its unlink.
struct cut_place {
  std::int32_t first_pending = 0;
  bool linked = false;
};

// Judges the first unmarked group's steps, from index, while they are done: where the run was
// cut. Leaves index at the first step still to do. False when a step matches neither state.
bool find_cut(const run_state& state, const journal_contents& contents, std::int32_t& index,
              cut_place& cut) {
  step_files files;
  for (; index < contents.count && contents.steps[index].group == contents.marks; ++index) {
    const journal_step& step = contents.steps[index];
    const step_state where =
        paths_of(state, step, files) ? judge_step(step, files) : step_state::mismatch;
    if (where == step_state::mismatch) {
      return false;
    }
    if (where != step_state::done) {
      cut.linked = where == step_state::linked;
      break;
    }
  }
  cut.first_pending = index;
  // A rename between its link and its unlink is judged whole.
  index += cut.linked ? 1 : 0;
  return true;
}

// The journal held against the folders. False when it no longer matches them.
bool journal_matches(const run_state& state, const journal_contents& contents, cut_place& cut) {
  std::int32_t index = 0;
  while (index < contents.count && contents.steps[index].group < contents.marks) {
    ++index;
  }
  if (!find_cut(state, contents, index, cut)) {
    return false;
  }
  step_files files;
  for (; index < contents.count; ++index) {
    if (!paths_of(state, contents.steps[index], files) ||
        !still_to_do(contents.steps, index, cut.first_pending, files)) {
      return false;
    }
  }
  return true;
}

// The folders the steps still to do change take changes; the left one always, for the journal.
int check_folders_take_changes(const run_state& state, const journal_contents& contents,
                               const cut_place& cut) {
  bool right_changes = false;
  for (std::int32_t index = cut.first_pending; index < contents.count; ++index) {
    right_changes = right_changes || contents.steps[index].which == side::right;
  }
  return check_sides_take_changes(state, right_changes);
}

// The steps still to do, each through the executor, each group marked once done. Returns false
// when a step failed and the run stopped.
bool finish_steps(run_state& state, const journal_contents& contents, const cut_place& cut,
                  journal_writer& journal) {
  std::int32_t index = 0;
  step_files files;
  for (std::int32_t group = contents.marks; group < contents.groups; ++group) {
    for (; index < contents.count && contents.steps[index].group <= group; ++index) {
      const journal_step& step = contents.steps[index];
      if (index < cut.first_pending) {
        continue;
      }
      paths_of(state, step, files);
      if (!carry_out_step(state, step.kind, files.old_path, files.new_path,
                          cut.linked && index == cut.first_pending)) {
        return false;
      }
    }
    mark_group_done(state, journal);
  }
  return true;
}

void print_no_longer_matches(const run_state& state, const char* path, bool changing) {
  say(state,
      "%s%s holds an unfinished run that no longer matches the folders; check them, then remove "
      "it\n",
      changing ? "Nothing changed: " : "", path);
}

void print_give_r(const run_state& state, const char* path) {
  say(state, "%s holds an unfinished run; give -r to finish it\n", path);
}

// A report run: names the journal, and whether it no longer matches, and goes on; a journal cut
// short, or one it cannot open, is named as one to finish.
int name_journal(const run_state& state, const char* path, journal_reading reading, bool matches) {
  if (reading == journal_reading::unusable || (reading == journal_reading::read && !matches)) {
    print_no_longer_matches(state, path, false);
  } else {
    print_give_r(state, path);
  }
  return keep_going;
}

// Opens the journal, never following a link nor waiting on what is not a regular file after
// all, and reads it. Returns 1 after the open's failure line in a changing run, keep_going when
// the reading says how the journal stands (a report run that cannot open it goes by its name).
int open_and_read(const run_state& state, const struct stat& status, bool changing,
                  journal_writer& journal, journal_contents& contents, journal_reading& reading) {
  reading = journal_reading::unusable;
  if (!S_ISREG(status.st_mode)) {
    return keep_going;
  }
  journal.descriptor = open(journal.path, (changing ? O_RDWR | O_APPEND : O_RDONLY) | O_CLOEXEC |
                                              O_NOFOLLOW | O_NONBLOCK);
  if (journal.descriptor >= 0) {
    reading = read_journal(state, journal.descriptor, contents);
    return keep_going;
  }
  if (errno == ELOOP) {
    return keep_going;
  }
  if (!changing) {
    reading = journal_reading::cut_short;
    return keep_going;
  }
  say_failed(state, std::strerror(errno), "open (%s)", journal.path);
  return 1;
}

int refuse_journal(const run_state& state, const char* path) {
  print_no_longer_matches(state, path, true);
  return 1;
}

// The undo's steps are done: the record goes first, so that a cut before the journal goes finds
// the journal finished and no record to undo again; then the Lone folders left empty.
int end_undo(run_state& state, journal_writer& journal, std::int32_t lost) {
  remove_record(state);
  remove_empty_lone_folder(state, side::left);
  remove_empty_lone_folder(state, side::right);
  remove_journal(state, journal);
  char record[name_capacity];
  record_path(state, record);
  say(state, "Undid the run of %s\n", record);
  state.undo_finished = 1;
  return state.failed_operations > 0 || lost > 0 ? 1 : 0;
}

// The steps left, once the folders they change take changes; then a run's journal becomes the
// record of the last run, and an undo's goes with the record.
int finish_journal(run_state& state, const journal_contents& contents, const cut_place& cut,
                   journal_writer& journal) {
  if (int status = check_folders_take_changes(state, contents, cut); status != keep_going) {
    close(journal.descriptor);
    return status;
  }
  const std::int32_t lost = contents.undo != 0 ? name_files_that_cannot_come_back(state) : 0;
  if (!finish_steps(state, contents, cut, journal)) {
    return 1;
  }
  if (contents.undo != 0) {
    return end_undo(state, journal, lost);
  }
  keep_as_record(state, journal);
  say(state, "Finished the unfinished run of %s\n", journal.path);
  return state.failed_operations > 0 ? 1 : 0;
}

} // namespace

int finish_unfinished_run(run_state& state) {
  journal_writer journal;
  journal_path(state, journal.path);
  struct stat status {};
  if (lstat(journal.path, &status) != 0) {
    return keep_going;
  }
  const bool changing = state.opt_rename != 0 || state.opt_prompt != 0 || state.opt_undo != 0;
  journal_contents contents;
  journal_reading reading = journal_reading::unusable;
  if (int opened = open_and_read(state, status, changing, journal, contents, reading);
      opened != keep_going) {
    return opened;
  }
  if (reading == journal_reading::cut_short && changing) {
    // Its run was cut while writing it, before any change.
    remove_journal(state, journal);
    return keep_going;
  }
  cut_place cut;
  const bool matches = reading == journal_reading::read && journal_matches(state, contents, cut);
  if (!changing || !matches) {
    if (journal.descriptor >= 0) {
      close(journal.descriptor);
    }
    return changing ? refuse_journal(state, journal.path)
                    : name_journal(state, journal.path, reading, matches);
  }
  return finish_journal(state, contents, cut, journal);
}

bool journal_still_to_do(const run_state& state, const journal_contents& contents) {
  step_files files;
  for (std::int32_t index = 0; index < contents.count; ++index) {
    if (!paths_of(state, contents.steps[index], files) ||
        !still_to_do(contents.steps, index, 0, files)) {
      return false;
    }
  }
  return true;
}
