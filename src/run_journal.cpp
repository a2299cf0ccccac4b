// The journal of a changing run: written before the first change, read by the next run.
#include "run_journal.h"

#include "change_points.h"
#include "companion_files.h"
#include "messages.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// Turns a run's planned steps into a text file ahead of its changes, and turns such a text back
// into checked steps. The writing functions share one journal_writer: begin_journal opens it,
// steps pass through its buffered sink, commit_journal forces them to disk, and mark_group_done
// then appends straight to the descriptor. Reading goes the other way: read_journal loads the text
// into one block, walk_steps parses it with a text_cursor, and names_hold and steps_agree judge
// the result. Parsed names point into that block, so the steps are good only as long as their
// journal_contents lives.
constexpr const char* journal_name = ".pairsift-journal";
constexpr const char* journal_title = "pairsift journal 2\n";
// An undo's journal: the same steps, and once they are done the record goes with it.
constexpr const char* undo_title = "pairsift undo 2\n";
constexpr const char* record_name = ".pairsift-last";
constexpr mode_t journal_mode = S_IRUSR | S_IWUSR;
// A floor, not the exact minimum: "DL0 0 0 " is 8 bytes and even an empty name adds its NUL.
// read_whole sizes the step array by it, so a value above the true minimum would let walk_steps
// write past the array.
constexpr std::size_t least_step_bytes = 8; // "D", a side, three one-digit numbers, a name

void report_failure(const run_state& state, const char* call, const char* path, int error) {
  say_failed(state, std::strerror(error), "%s (%s)", call, path);
}

// Each step kind's letter, in the order of step_kind.
constexpr const char* step_letters = "DRAB";

char side_letter(side which) {
  return which == side::left ? 'L' : 'R';
}

// How a piece of the text was read: whole, cut off by the end of the text, or wrong.
enum class piece { whole, ends, wrong };

// The unread part of the text, limit being one past its last byte. take_number and take_name move
// it only when they return whole.
struct text_cursor {
  const char* at = nullptr;
  const char* limit = nullptr;
};

// A decimal number, a '-' before it where signed, and the space after it.
piece take_number(text_cursor& cursor, bool may_be_negative, std::int64_t& value) {
  const bool negative = may_be_negative && cursor.at < cursor.limit && *cursor.at == '-';
  const char* digit = cursor.at + (negative ? 1 : 0);
  constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
  std::int64_t magnitude = 0;
  const char* first = digit;
  for (; digit < cursor.limit && *digit >= '0' && *digit <= '9'; ++digit) {
    const std::int64_t figure = *digit - '0';
    // Tests before multiplying, so magnitude cannot overflow: after 922337203685477580 a 7 still
    // fits the 64-bit maximum, while an 8 makes the right side 922337203685477579 and is refused.
    if (magnitude > (most - figure) / 10) {
      return piece::wrong;
    }
    magnitude = magnitude * 10 + figure;
  }
  // Digits that run into the end count as cut off, since "12" may be the start of "123 ". This
  // test also has to come before *digit is read below.
  if (digit == cursor.limit) {
    return piece::ends;
  }
  if (digit == first || *digit != ' ') {
    return piece::wrong;
  }
  value = negative ? -magnitude : magnitude;
  cursor.at = digit + 1;
  return piece::whole;
}

piece take_name(text_cursor& cursor, const char*& name) {
  // The search is bounded by limit, so a name without its NUL is reported as cut off. The name is
  // not copied; the NUL in the text ends it for later string calls.
  const void* nul =
      std::memchr(cursor.at, '\0', static_cast<std::size_t>(cursor.limit - cursor.at));
  if (nul == nullptr) {
    return piece::ends;
  }
  name = cursor.at;
  cursor.at = static_cast<const char*>(nul) + 1;
  return piece::whole;
}

piece take_stamp(text_cursor& cursor, file_stamp& stamp) {
  constexpr std::int64_t nanoseconds_per_second = 1000000000;
  piece result = take_number(cursor, false, stamp.size);
  if (result == piece::whole) {
    // Seconds alone may be negative: a file dated before 1970 has such a time.
    result = take_number(cursor, true, stamp.seconds);
  }
  if (result == piece::whole) {
    result = take_number(cursor, false, stamp.nanoseconds);
  }
  // The range is judged only once all three numbers were read, so a stamp cut short stays ends and
  // does not turn into wrong.
  return result == piece::whole && stamp.nanoseconds >= nanoseconds_per_second ? piece::wrong
                                                                               : result;
}

// One "D" or "R" record after its letter.
piece take_step(text_cursor& cursor, journal_step& step) {
  if (cursor.at == cursor.limit) {
    return piece::ends;
  }
  if (*cursor.at != 'L' && *cursor.at != 'R') {
    return piece::wrong;
  }
  step.which = *cursor.at++ == 'L' ? side::left : side::right;
  piece result = take_stamp(cursor, step.stamp);
  if (result == piece::whole) {
    result = take_name(cursor, step.name);
  }
  // step.kind must be set before the call, as walk_steps does; it decides whether a second name
  // follows.
  if (result == piece::whole && step.kind == step_kind::rename) {
    result = take_name(cursor, step.new_name);
  }
  return result;
}

// Walks the steps from just after the title to the "E". With steps null it counts them.
piece walk_steps(text_cursor& cursor, journal_step* steps, std::int32_t& count,
                 std::int32_t& groups) {
  count = 0;
  groups = 0;
  // steps_agree makes up to two uses per step and counts them in 32 bits, so the step count is
  // held well below half of that range.
  constexpr std::int32_t most_steps = std::numeric_limits<std::int32_t>::max() / 4;
  while (cursor.at < cursor.limit) {
    const char letter = *cursor.at++;
    if (letter == 'E') {
      return piece::whole;
    }
    // Groups are counted even when no step follows, because the marks at the end are compared with
    // this count.
    if (letter == 'G') {
      ++groups;
      continue;
    }
    const char* kind_at = std::strchr(step_letters, letter);
    // strchr also finds the string's closing NUL, so a NUL letter needs its own test or it would
    // become a kind past the last one. A step ahead of the first "G" belongs to no group and is
    // wrong too.
    if (letter == '\0' || kind_at == nullptr || groups == 0 || count == most_steps) {
      return piece::wrong;
    }
    journal_step step;
    step.kind = static_cast<step_kind>(kind_at - step_letters);
    // Groups number from 0: after the first "G" groups is 1 and its steps get 0.
    step.group = groups - 1;
    if (const piece result = take_step(cursor, step); result != piece::whole) {
      return result;
    }
    if (steps != nullptr) {
      steps[count] = step;
    }
    ++count;
  }
  return piece::ends;
}

// The whole file into one block with room for its steps after it. Returns false when it cannot
// be read.
bool read_whole(int descriptor, journal_contents& contents, std::size_t& size) {
  struct stat status {};
  // The status comes from the open descriptor, so it describes the very file that is read below,
  // whatever happens to the path.
  if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 0) {
    return false;
  }
  size = static_cast<std::size_t>(status.st_size);
  // Every step takes at least least_step_bytes of the text, so the steps fit what follows it.
  const std::size_t text_bytes =
      (size + alignof(journal_step)) / alignof(journal_step) * alignof(journal_step);
  // The division rounds down and the 1 makes up for it: 20 bytes give room for 3 steps. uses_of
  // repeats this sum to find the scratch area, so the two must change together.
  const std::size_t most_steps = size / least_step_bytes + 1;
  const std::size_t step_bytes = most_steps * sizeof(journal_step);
  // A step frees one name and may write another, hence two uses for each.
  const std::size_t use_bytes = 2 * most_steps * sizeof(name_use);
  contents.block.reset(std::malloc(text_bytes + step_bytes + use_bytes));
  char* bytes = static_cast<char*>(contents.block.get());
  if (bytes == nullptr) {
    return false;
  }
  for (std::size_t got = 0; got < size;) {
    const ssize_t part = read(descriptor, bytes + got, size - got);
    // A short read just continues the loop, but an end of file before size bytes, as when the file
    // shrank after fstat, fails like an error.
    if (part <= 0) {
      return false;
    }
    got += static_cast<std::size_t>(part);
  }
  // The rounding of text_bytes leaves at least one byte for this NUL: with an alignment of 8, 16
  // bytes of text get 24, and so do 17.
  bytes[size] = '\0';
  contents.steps = reinterpret_cast<journal_step*>(bytes + text_bytes);
  return true;
}

// Finds the scratch entries behind the room for the steps. size must be the one read_whole
// returned, not the step count, as the offset is computed from it.
name_use* uses_of(const journal_contents& contents, std::size_t size) {
  auto* after_steps = reinterpret_cast<char*>(contents.steps) +
                      (size / least_step_bytes + 1) * sizeof(journal_step);
  return reinterpret_cast<name_use*>(after_steps);
}

bool names_hold(const run_state& state, const journal_contents& contents) {
  for (std::int32_t index = 0; index < contents.count; ++index) {
    const journal_step& step = contents.steps[index];
    const bool holds = step.kind != step_kind::rename
                           ? journal_name_holds(state, step.name)
                           : journal_rename_holds(state, step.name, step.new_name);
    if (!holds) {
      return false;
    }
  }
  return true;
}

// Brings all uses of one name in one place next to each other, earliest step first and, within a
// step, the old name before the new. steps_agree relies on both.
int compare_uses(const name_use& a, const name_use& b) {
  if (a.which != b.which) {
    return a.which == side::left ? -1 : 1;
  }
  if (a.in_lone != b.in_lone) {
    return a.in_lone - b.in_lone;
  }
  if (const int names = std::strcmp(a.name, b.name); names != 0) {
    return names;
  }
  return a.step != b.step ? (a.step < b.step ? -1 : 1) : a.written - b.written;
}

} // namespace

// Unlike other failures, EISDIR for a directory comes after stamp and links were filled. When
// lstat fails, both are left untouched.
int stamp_of(const char* path, file_stamp& stamp, std::uint64_t& links) {
  struct stat status {};
  if (lstat(path, &status) != 0) {
    return errno;
  }
  seen_status(path, status);
  stamp.size = static_cast<std::int64_t>(status.st_size);
  stamp.seconds = static_cast<std::int64_t>(status.st_mtim.tv_sec);
  stamp.nanoseconds = static_cast<std::int64_t>(status.st_mtim.tv_nsec);
  links = static_cast<std::uint64_t>(status.st_nlink);
  return S_ISDIR(status.st_mode) ? EISDIR : 0;
}

bool same_stamp(const file_stamp& a, const file_stamp& b) {
  return a.size == b.size && a.seconds == b.seconds && a.nanoseconds == b.nanoseconds;
}

void journal_path(const run_state& state, char (&out)[name_capacity]) {
  std::snprintf(out, sizeof out, "%s/%s", state.opt_left, journal_name);
}

void record_path(const run_state& state, char (&out)[name_capacity]) {
  std::snprintf(out, sizeof out, "%s/%s", state.opt_left, record_name);
}

void keep_as_record(run_state& state, journal_writer& journal) {
  // Closing and resetting the descriptor ends the marking, so this belongs after the last
  // mark_group_done.
  close(journal.descriptor);
  journal.descriptor = -1;
  char record[name_capacity];
  record_path(state, record);
  before_change(journal.path);
  // One step: the older record is replaced and the journal is gone.
  if (rename(journal.path, record) != 0) {
    say_failed(state, std::strerror(errno), "rename (%s, %s)", journal.path, record);
    ++state.failed_operations;
  }
}

void remove_record(run_state& state) {
  char record[name_capacity];
  record_path(state, record);
  before_change(record);
  if (unlink(record) != 0 && errno != ENOENT) {
    report_failure(state, "unlink", record, errno);
    ++state.failed_operations;
  }
}

bool begin_journal(const run_state& state, journal_writer& journal) {
  journal_path(state, journal.path);
  before_change(journal.path);
  // O_EXCL fails with EEXIST when a journal is already there, so the steps an unfinished run left
  // behind are not overwritten.
  journal.descriptor =
      open(journal.path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, journal_mode);
  if (journal.descriptor < 0) {
    report_failure(state, "open", journal.path, errno);
    return false;
  }
  journal.sink = output_sink{journal.descriptor, journal.buffer, sizeof journal.buffer};
  // Write errors are not looked at here or while steps are added; commit_journal learns of them
  // from its flush.
  sink_text(journal.sink, journal.undo != 0 ? undo_title : journal_title);
  return true;
}

void journal_group(journal_writer& journal) {
  sink_write(journal.sink, "G", 1);
}

// A 120-byte left file a.jpg, modified at second 5, is deleted by "DL120 5 0 a.jpg" and a NUL. The
// NUL is written with the name, so names may hold spaces.
void journal_step_record(journal_writer& journal, const journal_step& step) {
  sink_printf(journal.sink, "%c%c%jd %jd %jd ", step_letters[static_cast<int>(step.kind)],
              side_letter(step.which), static_cast<std::intmax_t>(step.stamp.size),
              static_cast<std::intmax_t>(step.stamp.seconds),
              static_cast<std::intmax_t>(step.stamp.nanoseconds));
  sink_write(journal.sink, step.name, std::strlen(step.name) + 1);
  if (step.kind == step_kind::rename) {
    sink_write(journal.sink, step.new_name, std::strlen(step.new_name) + 1);
  }
}

bool commit_journal(run_state& state, journal_writer& journal) {
  sink_write(journal.sink, "E", 1);
  const char* failed_call = nullptr;
  int error = 0;
  // The order matters: the buffer must reach the file before fsync can make it durable, and the
  // folder's own fsync makes the new directory entry last. Without an open left folder descriptor
  // that last part is skipped.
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
  abandon_journal(journal);
  return false;
}

// commit_journal has already called this when it returns false, so a caller needs it only when it
// stops before the commit.
void abandon_journal(journal_writer& journal) {
  close(journal.descriptor);
  journal.descriptor = -1;
  unlink(journal.path);
}

void mark_group_done(run_state& state, journal_writer& journal) {
  // Writes past the sink, so the steps must have been flushed by commit_journal first. After one
  // failure later groups still try their mark, but further failures are neither said nor counted.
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
  // A journal that is already gone counts as a failure here, unlike a missing record in
  // remove_record.
  if (unlink(journal.path) != 0) {
    report_failure(state, "unlink", journal.path, errno);
    ++state.failed_operations;
  }
}

bool journal_name_holds(const run_state& state, const char* name) {
  const char* after_number = nullptr;
  return is_shoot_name(state.opt_format, name, after_number);
}

bool journal_rename_holds(const run_state& state, const char* old_name, const char* new_name) {
  const char* old_after = nullptr;
  const char* new_after = nullptr;
  // The names must differ as well: a rename onto itself would free and write one name in the same
  // step.
  return is_shoot_name(state.opt_format, old_name, old_after) &&
         is_shoot_name(state.opt_format, new_name, new_after) &&
         std::strcmp(old_after, new_after) == 0 && std::strcmp(old_name, new_name) != 0;
}

bool steps_agree(journal_step* steps, std::int32_t count, name_use* scratch) {
  std::int32_t uses = 0;
  for (std::int32_t index = 0; index < count; ++index) {
    const journal_step& step = steps[index];
    // A set-aside name is written in Lone, a brought-back one freed there.
    const std::uint8_t from_lone = step.kind == step_kind::bring_back ? 1 : 0;
    const std::uint8_t to_lone = step.kind == step_kind::set_aside ? 1 : 0;
    // A delete makes one use, its old name. The other kinds add a second, and for "A" and "B" it
    // is the same name in the other place, told apart by in_lone.
    scratch[uses++] = name_use{step.which, step.name, index, 0, from_lone};
    if (step.kind != step_kind::remove) {
      scratch[uses++] =
          name_use{step.which, step.kind == step_kind::rename ? step.new_name : step.name, index, 1,
                   to_lone};
    }
  }
  std::sort(scratch, scratch + uses,
            [](const name_use& a, const name_use& b) { return compare_uses(a, b) < 0; });
  // Each name is used once, or freed by one step and then written by a later one.
  for (std::int32_t at = 0; at < uses;) {
    std::int32_t end = at + 1;
    while (end < uses && scratch[end].which == scratch[at].which &&
           scratch[end].in_lone == scratch[at].in_lone &&
           std::strcmp(scratch[end].name, scratch[at].name) == 0) {
      ++end;
    }
    // Three uses of one name in one place mean it is freed twice or written twice.
    if (end - at > 2) {
      return false;
    }
    if (end - at == 2) {
      const name_use& first = scratch[at];
      const name_use& second = scratch[at + 1];
      // Only freed first and written by a later step passes. A swap through a spare name, a to t,
      // b to a, t to b, is refused because t is written before it is freed.
      if (first.written != 0 || second.written == 0 || first.step >= second.step) {
        return false;
      }
      // If step 0 renames 5 to 4 and step 1 renames 6 to 5, name 5 is freed by 0 and written by 1,
      // so step 1 gets freed_by 0.
      steps[second.step].freed_by = first.step;
    }
    at = end;
  }
  return true;
}

journal_reading read_journal(const run_state& state, int descriptor, journal_contents& contents) {
  std::size_t size = 0;
  if (!read_whole(descriptor, contents, size)) {
    return journal_reading::unusable;
  }
  const char* bytes = static_cast<const char*>(contents.block.get());
  const auto begins_as = [&](const char* title) {
    // Compares no more than the text holds, so a text shorter than the title matches when it is a
    // beginning of it; an empty file matches both titles.
    return std::memcmp(bytes, title, std::min(size, std::strlen(title))) == 0;
  };
  // A text too short to tell the titles apart, such as "pairsift ", is taken as a plain journal;
  // either way it ends as cut_short below.
  const bool undo = begins_as(undo_title) && !begins_as(journal_title);
  const char* title = undo ? undo_title : journal_title;
  const std::size_t title_length = std::strlen(title);
  if (size < title_length || std::memcmp(bytes, title, title_length) != 0) {
    return size < title_length && std::memcmp(bytes, title, size) == 0 ? journal_reading::cut_short
                                                                       : journal_reading::unusable;
  }
  contents.undo = undo ? 1 : 0;
  text_cursor cursor{bytes + title_length, bytes + size};
  const piece result = walk_steps(cursor, contents.steps, contents.count, contents.groups);
  if (result != piece::whole) {
    return result == piece::ends ? journal_reading::cut_short : journal_reading::unusable;
  }
  // After the "E" nothing but marks may follow. They are added to contents.marks, which is not
  // reset here, so contents must come in fresh.
  for (const char* mark = cursor.at; mark < cursor.limit; ++mark) {
    if (*mark != '+') {
      return journal_reading::unusable;
    }
    ++contents.marks;
  }
  // steps_agree runs last, on steps whose names have passed, and fills in freed_by. contents is
  // partly filled even when the answer is unusable, so callers must go by the returned reading.
  if (contents.marks > contents.groups || !names_hold(state, contents) ||
      !steps_agree(contents.steps, contents.count, uses_of(contents, size))) {
    return journal_reading::unusable;
  }
  return journal_reading::read;
}
