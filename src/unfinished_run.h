// An unfinished run: the journal a cut run left (src/run_journal.h), held against the folders
// and finished step by step by the next run that may change files. The marked groups are done;
// in the first unmarked one a first few steps may be done, one rename may stand between its link
// and its unlink (both names with the journalled size and modification time, a link count of
// 2); every step after is still to do, its file as the journal recorded it and its new name
// free or freed by a step still to do.
//
// In: the folders, the pattern and the journal. Out: the report of the steps done, the changed
// folders, the journal removed once finished.
#pragma once

#include "run_state.h"

// Right after the lock: a run that may change files finishes an unfinished run and returns its
// exit status, or 1 after its message when the journal no longer matches the folders, a folder
// refuses changes or a step failed (then the journal stays); a journal cut while it was being
// written is removed and the run goes on. A report run names the journal, and whether it no
// longer matches, and goes on. Returns keep_going when there is nothing to finish.
// An undo's journal is finished the same way; then the record goes, the Lone folders it emptied
// go, and undo_finished is set.
int finish_unfinished_run(run_state& state);

struct journal_contents;

// Whether every step of a journal not begun is still to do: its file as the journal recorded it,
// its new name free or freed by an earlier step (steps_agree has set freed_by).
bool journal_still_to_do(const run_state& state, const journal_contents& contents);
