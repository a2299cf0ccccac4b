// The journal of a changing run: before its first change a run writes every step of its plan,
// each delete and rename of an image or a companion, into .pairsift-journal in the left folder
// and flushes it to disk; after each image's group of steps it appends a mark; after the last it
// removes the journal. A run cut anywhere leaves the journal, and the next run that may change
// files finishes it: the marked groups are done, the first unmarked one is judged step by step
// from the folders (a rename cut between its link and its unlink included), the rest are done
// in order.
//
// Format: "pairsift journal 1\n", "right DEV INO\n" (the right folder), then the steps: "G"
// begins a group, "D" side name NUL, "R" side old-name NUL new-name NUL, "A" side name NUL (set
// aside into the folder's Lone), side "L" or "R"; "E" ends the steps; then one "+" per finished
// group.
#pragma once

#include "output_sink.h"
#include "run_state.h"

constexpr std::size_t journal_buffer_capacity = std::size_t{64} * 1024;

struct journal_writer {
  int descriptor = -1;
  output_sink sink;
  char path[name_capacity] = {};
  char buffer[journal_buffer_capacity];
  std::int32_t mark_failed = 0;
};

// Makes the journal and writes its header. Returns false after its message.
bool begin_journal(run_state& state, journal_writer& journal);
void journal_group(journal_writer& journal);
void journal_delete(journal_writer& journal, side which, const char* name);
void journal_aside(journal_writer& journal, side which, const char* name);
void journal_rename(journal_writer& journal, side which, const char* old_name,
                    const char* new_name);
// Ends the steps and flushes the journal and the left folder to disk. Returns false after its
// message, with the journal removed.
bool commit_journal(run_state& state, journal_writer& journal);
// After each group of steps, done or failed.
void mark_group_done(run_state& state, journal_writer& journal);
// After the last group.
void remove_journal(run_state& state, journal_writer& journal);

// Right after the lock: a run that may change files finishes an unfinished run and returns its
// exit status, or 1 when the journal no longer matches the folders; a report run names the
// journal and goes on. Returns keep_going when there is nothing to finish.
int finish_unfinished_run(run_state& state);
