// The journal of a changing run: written before the first change, finished by the next run.
#include "run_journal.h"

#include "change_points.h"
#include "file_changes.h"
#include "set_aside.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* journal_name = ".pairsift-journal";
constexpr const char* journal_title = "pairsift journal 1\n";
constexpr mode_t journal_mode = S_IRUSR | S_IWUSR;

void journal_path(const run_state& state, char (&out)[name_capacity]) {
  std::snprintf(out, sizeof out, "%s/%s", state.opt_left, journal_name);
}

void report_failure(const run_state& state, const char* call, const char* path, int error) {
  std::fprintf(stderr, "%s: %s (%s) failed <%s>\n", state.my_name, call, path,
               std::strerror(error));
}

char side_letter(side which) {
  return which == side::left ? 'L' : 'R';
}

// The journal read whole, and the place of its steps.
struct journal_text {
  std::unique_ptr<void, free_deleter> block;
  const char* steps = nullptr; // the first record
  const char* end = nullptr;   // just after the "E" record
  std::int32_t marks = 0;      // finished groups
};

struct journal_record {
  char kind = '\0'; // 'G', 'D', 'R', 'A' or 'E'
  side which = side::left;
  const char* name = nullptr;
  const char* new_name = nullptr;
};

// The next record at cursor, or false when the text ends or is not a record.
bool next_record(const char*& cursor, const char* limit, journal_record& record) {
  if (cursor >= limit) {
    return false;
  }
  record = journal_record{};
  record.kind = *cursor++;
  if (record.kind == 'G' || record.kind == 'E') {
    return true;
  }
  if ((record.kind != 'D' && record.kind != 'R' && record.kind != 'A') || cursor >= limit ||
      (*cursor != 'L' && *cursor != 'R')) {
    return false;
  }
  record.which = *cursor++ == 'L' ? side::left : side::right;
  const auto take_name = [&](const char*& name) {
    const void* nul = std::memchr(cursor, '\0', static_cast<std::size_t>(limit - cursor));
    if (nul == nullptr || nul == cursor) {
      return false;
    }
    name = cursor;
    cursor = static_cast<const char*>(nul) + 1;
    return true;
  };
  return take_name(record.name) && (record.kind != 'R' || take_name(record.new_name));
}

enum class read_result { read, incomplete, unreadable };

// The whole file into one block, with a NUL after it. Returns false when it cannot be read.
bool read_whole(int descriptor, journal_text& text, std::size_t& size) {
  struct stat status {};
  if (fstat(descriptor, &status) != 0) {
    return false;
  }
  size = static_cast<std::size_t>(status.st_size);
  text.block.reset(std::malloc(size + 1));
  char* bytes = static_cast<char*>(text.block.get());
  if (bytes == nullptr) {
    return false;
  }
  for (std::size_t got = 0; got < size;) {
    const ssize_t part = read(descriptor, bytes + got, size - got);
    if (part <= 0) {
      return false;
    }
    got += static_cast<std::size_t>(part);
  }
  bytes[size] = '\0';
  return true;
}

// A decimal number and the character after it. Returns false unless digits come first.
bool take_number(const char*& cursor, std::uintmax_t& value, char ends_with) {
  char* end = nullptr;
  if (*cursor < '0' || *cursor > '9') {
    return false;
  }
  errno = 0;
  value = std::strtoumax(cursor, &end, 10);
  if (errno != 0 || *end != ends_with) {
    return false;
  }
  cursor = end + 1;
  return true;
}

// "right DEV INO\n" after the title. Returns false when it is not all there.
bool read_right_folder(const char*& cursor, dev_t& device, ino_t& inode) {
  constexpr const char* right_word = "right ";
  std::uintmax_t device_number = 0;
  std::uintmax_t inode_number = 0;
  if (std::strncmp(cursor, right_word, std::strlen(right_word)) != 0) {
    return false;
  }
  cursor += std::strlen(right_word);
  if (!take_number(cursor, device_number, ' ') || !take_number(cursor, inode_number, '\n')) {
    return false;
  }
  device = static_cast<dev_t>(device_number);
  inode = static_cast<ino_t>(inode_number);
  return true;
}

// The "E" record and the marks after it. Returns false when the steps do not end.
bool find_end(journal_text& text, const char* limit, bool& unreadable) {
  const char* cursor = text.steps;
  journal_record record;
  while (next_record(cursor, limit, record)) {
    if (record.kind == 'E') {
      text.end = cursor;
      break;
    }
  }
  if (text.end == nullptr) {
    unreadable = cursor < limit;
    return false;
  }
  for (const char* mark = text.end; mark < limit; ++mark) {
    if (*mark != '+') {
      unreadable = true;
      return false;
    }
    ++text.marks;
  }
  return true;
}

// Reads the journal; incomplete when its writer was cut before the steps were all written, and
// so before any change.
read_result read_journal(int descriptor, journal_text& text, dev_t& right_device,
                         ino_t& right_inode) {
  std::size_t size = 0;
  if (!read_whole(descriptor, text, size)) {
    return read_result::unreadable;
  }
  const char* bytes = static_cast<const char*>(text.block.get());
  const char* limit = bytes + size;
  const std::size_t title_length = std::strlen(journal_title);
  if (size < title_length || std::memcmp(bytes, journal_title, title_length) != 0) {
    return size < title_length && std::memcmp(bytes, journal_title, size) == 0
               ? read_result::incomplete
               : read_result::unreadable;
  }
  const char* cursor = bytes + title_length;
  if (!read_right_folder(cursor, right_device, right_inode)) {
    return std::memchr(bytes + title_length, '\n', size - title_length) == nullptr
               ? read_result::incomplete
               : read_result::unreadable;
  }
  text.steps = cursor;
  bool unreadable = false;
  if (!find_end(text, limit, unreadable)) {
    return unreadable ? read_result::unreadable : read_result::incomplete;
  }
  return read_result::read;
}

void step_path(const run_state& state, side which, const char* name,
               char (&out)[companion_path_capacity]) {
  std::snprintf(out, sizeof out, "%s/%s", which == side::left ? state.opt_left : state.opt_right,
                name);
}

enum class step_state { to_do, done, linked, mismatch };

bool entry_exists(const char* path, struct stat& status) {
  return lstat(path, &status) == 0;
}

// Where a step of the first unfinished group stands: each of its names is either its own or
// freed by a finished group, so the folders tell.
step_state judge_step(const journal_record& record, const char* path, const char* new_path) {
  struct stat old_status {};
  const bool old_there = entry_exists(path, old_status);
  if (record.kind == 'D') {
    return old_there ? step_state::to_do : step_state::done;
  }
  struct stat new_status {};
  const bool new_there = entry_exists(new_path, new_status);
  if (old_there && !new_there) {
    return step_state::to_do;
  }
  if (!old_there && new_there) {
    return step_state::done;
  }
  if (old_there && new_there && old_status.st_dev == new_status.st_dev &&
      old_status.st_ino == new_status.st_ino) {
    return step_state::linked;
  }
  return step_state::mismatch;
}

struct record_paths {
  char path[companion_path_capacity];
  char new_path[companion_path_capacity];
};

void paths_of(const run_state& state, const journal_record& record, record_paths& paths) {
  step_path(state, record.which, record.name, paths.path);
  paths.new_path[0] = '\0';
  if (record.kind == 'R') {
    step_path(state, record.which, record.new_name, paths.new_path);
  } else if (record.kind == 'A') {
    lone_path_of(state, record.which, record.name, paths.new_path);
  }
}

// Every unfinished step still finds its files where the journal left them.
bool journal_matches(const run_state& state, const journal_text& text) {
  std::int32_t group = -1;
  const char* cursor = text.steps;
  journal_record record;
  record_paths paths;
  while (next_record(cursor, text.end, record) && record.kind != 'E') {
    if (record.kind == 'G') {
      ++group;
      continue;
    }
    if (group < text.marks) {
      continue;
    }
    paths_of(state, record, paths);
    struct stat status {};
    const bool matches =
        group == text.marks ? judge_step(record, paths.path, paths.new_path) != step_state::mismatch
                            : entry_exists(paths.path, status);
    if (!matches) {
      return false;
    }
  }
  return text.marks <= group + 1;
}

// Carries out one unfinished step. Returns false when it failed.
bool finish_step(run_state& state, const journal_record& record, const record_paths& paths,
                 bool judged) {
  const step_state where =
      judged ? judge_step(record, paths.path, paths.new_path) : step_state::to_do;
  if (where == step_state::done) {
    return true;
  }
  if (record.kind == 'D') {
    return delete_reported(state, paths.path);
  }
  char lone_folder[companion_path_capacity];
  lone_folder_of(state, record.which, lone_folder);
  file_move move;
  move.old_path = paths.path;
  move.new_path = paths.new_path;
  move.line = record.kind == 'A' ? move_line::set_aside : move_line::rename;
  move.lone_folder = lone_folder;
  if (where == step_state::linked) {
    return finish_linked_move(state, move);
  }
  if (record.kind == 'A' && !make_lone_folder(state, record.which)) {
    return false;
  }
  return move_reported(state, move);
}

void finish_steps(run_state& state, const journal_text& text, journal_writer& journal) {
  std::int32_t group = -1;
  bool image_failed = false;
  bool first_of_group = false;
  const char* cursor = text.steps;
  journal_record record;
  record_paths paths;
  while (next_record(cursor, text.end, record) && record.kind != 'E') {
    if (record.kind == 'G') {
      if (group >= text.marks) {
        mark_group_done(state, journal);
      }
      ++group;
      image_failed = false;
      first_of_group = true;
      continue;
    }
    const bool image_step = first_of_group;
    first_of_group = false;
    // Companions stay with an image that could not be changed.
    if (group < text.marks || image_failed) {
      continue;
    }
    paths_of(state, record, paths);
    const bool done = finish_step(state, record, paths, group == text.marks);
    image_failed = image_step && !done;
  }
  if (group >= text.marks) {
    mark_group_done(state, journal);
  }
}

} // namespace

bool begin_journal(run_state& state, journal_writer& journal) {
  journal_path(state, journal.path);
  struct stat right_status {};
  if (stat(state.opt_right, &right_status) != 0) {
    report_failure(state, "stat", state.opt_right, errno);
    return false;
  }
  before_change(journal.path);
  journal.descriptor =
      open(journal.path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, journal_mode);
  if (journal.descriptor < 0) {
    report_failure(state, "open", journal.path, errno);
    return false;
  }
  journal.sink = output_sink{journal.descriptor, journal.buffer, sizeof journal.buffer};
  sink_text(journal.sink, journal_title);
  sink_printf(journal.sink, "right %ju %ju\n", static_cast<std::uintmax_t>(right_status.st_dev),
              static_cast<std::uintmax_t>(right_status.st_ino));
  return true;
}

void journal_group(journal_writer& journal) {
  sink_write(journal.sink, "G", 1);
}

void journal_delete(journal_writer& journal, side which, const char* name) {
  const char record[2] = {'D', side_letter(which)};
  sink_write(journal.sink, record, sizeof record);
  sink_write(journal.sink, name, std::strlen(name) + 1);
}

void journal_aside(journal_writer& journal, side which, const char* name) {
  const char record[2] = {'A', side_letter(which)};
  sink_write(journal.sink, record, sizeof record);
  sink_write(journal.sink, name, std::strlen(name) + 1);
}

void journal_rename(journal_writer& journal, side which, const char* old_name,
                    const char* new_name) {
  const char record[2] = {'R', side_letter(which)};
  sink_write(journal.sink, record, sizeof record);
  sink_write(journal.sink, old_name, std::strlen(old_name) + 1);
  sink_write(journal.sink, new_name, std::strlen(new_name) + 1);
}

bool commit_journal(run_state& state, journal_writer& journal) {
  sink_write(journal.sink, "E", 1);
  const char* failed_call = nullptr;
  int error = 0;
  if (!sink_flush(journal.sink)) {
    failed_call = "write";
    error = journal.sink.error;
  } else if (fsync(journal.descriptor) != 0 ||
             (state.folder_locks.left >= 0 && fsync(state.folder_locks.left) != 0)) {
    failed_call = "fsync";
    error = errno;
  }
  if (failed_call == nullptr) {
    return true;
  }
  report_failure(state, failed_call, journal.path, error);
  close(journal.descriptor);
  journal.descriptor = -1;
  unlink(journal.path);
  return false;
}

void mark_group_done(run_state& state, journal_writer& journal) {
  if (write(journal.descriptor, "+", 1) == 1 || journal.mark_failed != 0) {
    return;
  }
  report_failure(state, "write", journal.path, errno);
  journal.mark_failed = 1;
  ++state.failed_operations;
}

void remove_journal(run_state& state, journal_writer& journal) {
  close(journal.descriptor);
  journal.descriptor = -1;
  before_change(journal.path);
  if (unlink(journal.path) != 0) {
    report_failure(state, "unlink", journal.path, errno);
    ++state.failed_operations;
  }
}

int finish_unfinished_run(run_state& state) {
  journal_writer journal;
  journal_path(state, journal.path);
  struct stat status {};
  if (lstat(journal.path, &status) != 0) {
    return keep_going;
  }
  if (state.opt_rename == 0 && state.opt_prompt == 0) {
    std::fprintf(stderr, "%s: %s holds an unfinished run; give -r to finish it\n", state.my_name,
                 journal.path);
    return keep_going;
  }
  journal.descriptor = open(journal.path, O_RDWR | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
  if (journal.descriptor < 0) {
    report_failure(state, "open", journal.path, errno);
    return 1;
  }
  journal_text text;
  dev_t right_device = 0;
  ino_t right_inode = 0;
  const read_result result = read_journal(journal.descriptor, text, right_device, right_inode);
  if (result == read_result::incomplete) {
    // Its run was cut while writing it, before any change.
    remove_journal(state, journal);
    return keep_going;
  }
  struct stat right_status {};
  if (result != read_result::read || stat(state.opt_right, &right_status) != 0 ||
      right_status.st_dev != right_device || right_status.st_ino != right_inode ||
      !journal_matches(state, text)) {
    close(journal.descriptor);
    std::fprintf(stderr,
                 "%s: Nothing changed: %s holds an unfinished run that no longer matches the "
                 "folders; check them, then remove it\n",
                 state.my_name, journal.path);
    return 1;
  }
  finish_steps(state, text, journal);
  remove_journal(state, journal);
  std::fprintf(stderr, "%s: Finished the unfinished run of %s\n", state.my_name, journal.path);
  return state.failed_operations > 0 ? 1 : 0;
}
