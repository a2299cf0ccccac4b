// The journal of a changing run: before its first change a run writes every step of its plan,
// each delete and rename of an image or a companion, into .pairsift-journal in the left folder
// and flushes it to disk; after each image's group of steps it appends a mark; after the last the
// journal becomes the record of the last run, .pairsift-last (an undo's journal is removed
// instead). A run cut anywhere leaves the journal for the next run to finish
// (src/unfinished_run.h).
//
// Format: "pairsift journal 2\n" ("pairsift undo 2\n" for an undo's), then the steps: "G" begins a
// group; "D" side stamp name NUL deletes; "R" side stamp old-name NUL new-name NUL renames; "A"
// side stamp name NUL sets the file aside into the folder's Lone; "B" side stamp name NUL brings it
// back from there; side "L" or "R"; the stamp is the file's size, modification seconds and
// nanoseconds as decimal numbers, each followed by a space. "E" ends the steps; then one "+" per
// finished group. A name is a plain name in the side's folder (for "A" and "B", in its Lone as
// well). What a run finds in a journal is a stranger's input: read_journal takes it only when it
// proves itself (src/unfinished_run.h holds it against the folders).
//
// The calling sequence of a changing run, and what each failure leaves on disk:
// - begin_journal makes the file (never over an existing one) and writes the title. On a
//   failure nothing is made and the run changes nothing.
// - journal_group and journal_step_record add the steps, buffered; a buffer that fills is
//   written early, so a run cut here leaves a journal without its "E", which the next run
//   removes as the trace of a run that changed nothing. A step whose file cannot be stamped is
//   said by the caller, which then calls abandon_journal: the journal is removed.
// - commit_journal ends the steps and flushes the journal and the left folder to disk. On a
//   failure (the write, an fsync) the journal is removed and the run changes nothing.
// - mark_group_done after each finished group. A mark that cannot be written is said once and
//   counted a failed operation; the journal stays with the marks it has, and the next run judges
//   the unmarked groups from the folders.
// - keep_as_record after the last group: the journal becomes the record in one rename. One that
//   fails is said and counted a failed operation; the journal stays, every group marked, and the
//   next changing run finds nothing left to do in it and keeps it then. An undo's journal is
//   removed instead (remove_record, then remove_journal).
// A run stopped by a failed change keeps the journal, its group unmarked, for the next -r.
//
// In: the plan's steps before the first change, then each finished group. Out: the journal
// file, the failure lines of its calls, and failed_operations. Reading: the journal's text, its
// steps checked for names and against each other.
#pragma once

#include "output_sink.h"
#include "plan_steps.h"
#include "run_state.h"

constexpr std::size_t journal_buffer_capacity = std::size_t{64} * 1024;

// What a file was when its step was written: its size and modification time. Device and inode
// numbers are left out: a card's FAT or exFAT file system, or a FUSE one, numbers files anew.
struct file_stamp {
  std::int64_t size = 0;
  std::int64_t seconds = 0;
  std::int64_t nanoseconds = 0;
};

// The stamp of a path, not following a symbolic link, and its link count. Returns 0 or the
// errno of the lstat.
int stamp_of(const char* path, file_stamp& stamp, std::uint64_t& links);
bool same_stamp(const file_stamp& a, const file_stamp& b);

// One step as the journal holds it; the names point into the journal's text.
struct journal_step {
  step_kind kind = step_kind::remove;
  side which = side::left;
  file_stamp stamp;
  const char* name = nullptr;
  const char* new_name = nullptr; // rename only
  std::int32_t group = 0;         // the groups before it
  std::int32_t freed_by = -1;     // rename: the earlier step whose old name is the new one
};

struct journal_writer {
  int descriptor = -1;
  output_sink sink;
  char path[name_capacity] = {};
  char buffer[journal_buffer_capacity];
  std::int32_t mark_failed = 0;
  std::int32_t undo = 0; // set before begin_journal: the journal of an undo
};

// The journal's path in the left folder.
void journal_path(const run_state& state, char (&out)[name_capacity]);

// Makes the journal and writes its title. Returns false after its message.
bool begin_journal(const run_state& state, journal_writer& journal);
void journal_group(journal_writer& journal);
void journal_step_record(journal_writer& journal, const journal_step& step);
// Ends the steps and flushes the journal and the left folder to disk. Returns false after its
// message, with the journal removed.
bool commit_journal(run_state& state, journal_writer& journal);
// Removes a journal whose writing stopped before its commit, after the caller's message.
void abandon_journal(journal_writer& journal);
// After each finished group.
void mark_group_done(run_state& state, journal_writer& journal);
// After the last group.
void remove_journal(run_state& state, journal_writer& journal);

// The record of the last run that changed files, .pairsift-last in the left folder: its journal,
// every group marked, kept when the run is done (the undo's journal is removed instead). A rename
// keeps a file's size and modification time, so the stamps name the files where they are now.
void record_path(const run_state& state, char (&out)[name_capacity]);
// After the last group of a run: the journal becomes the record, replacing an older one.
void keep_as_record(run_state& state, journal_writer& journal);
// Once an undo's steps are done. A record already gone is no failure.
void remove_record(run_state& state);

// A journal read whole: its steps in order and how many groups are marked finished.
struct journal_contents {
  std::unique_ptr<void, free_deleter> block; // the text, then the steps
  journal_step* steps = nullptr;
  std::int32_t count = 0;
  std::int32_t groups = 0;
  std::int32_t marks = 0;
  std::int32_t undo = 0; // 1: an undo's journal (its title says so)
};

// read: every name is one the pattern or the companion rules make, a rename keeps its suffix,
// no file is changed twice and no name written twice, the marks are no more than the groups.
// cut_short: the text is a beginning of a journal that ends before its "E", as a run cut while
// it wrote the journal leaves it (before any change). unusable: anything else, a file that is
// not a regular one or cannot be read included.
enum class journal_reading { read, cut_short, unusable };

// Reads the journal open at descriptor, which must be a regular file.
journal_reading read_journal(const run_state& state, int descriptor, journal_contents& contents);

// Whether a journal's name is one the pattern or the companion rules make in a folder; a
// rename's two names must also share the part after the number.
bool journal_name_holds(const run_state& state, const char* name);
bool journal_rename_holds(const run_state& state, const char* old_name, const char* new_name);

// The steps checked against each other: no name is the old name of two steps or the new name of
// two, and a name that is both is freed before it is written. Sets each rename's freed_by.
// Returns false when they do not agree. scratch holds 2 * count entries.
struct name_use {
  side which = side::left;
  const char* name = nullptr;
  std::int32_t step = 0;
  std::int32_t written = 0; // 0: the step's old name, 1: its new name
  std::uint8_t in_lone = 0; // 1: the name stands in the folder's Lone
};
bool steps_agree(journal_step* steps, std::int32_t count, name_use* scratch);
