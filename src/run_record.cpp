// The record of the last run: read, proved, and what it deleted named.
#include "run_record.h"

#include "image_catalogue.h"
#include "messages.h"

#include <fcntl.h>
#include <unistd.h>

// Opens the last run's record, has read_journal prove it, accepts it only as a fully marked
// journal that is not an undo's, and from its delete steps names the files an undo cannot restore.
bool read_record(const run_state& state, journal_contents& contents) {
  char record[name_capacity];
  record_path(state, record);
  // O_NONBLOCK keeps the open from waiting on a FIFO of this name, which read_journal then refuses
  // as not regular.
  const int descriptor = open(record, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (descriptor < 0) {
    return false;
  }
  const journal_reading reading = read_journal(state, descriptor, contents);
  close(descriptor);
  return reading == journal_reading::read && contents.undo == 0 &&
         contents.marks == contents.groups;
}

std::int32_t name_files_that_cannot_come_back(const run_state& state) {
  journal_contents run;
  if (!read_record(state, run)) {
    return 0;
  }
  std::int32_t lost = 0;
  for_each_in_undo_order(run, [&](const journal_step& step, bool) {
    if (step.kind == step_kind::remove) {
      say(state, "%s/%s was deleted and cannot come back\n", side_folder(state, step.which),
          step.name);
      ++lost;
    }
  });
  return lost;
}
