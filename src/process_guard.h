// What the process owes the system on every way out: standard descriptors that are always open,
// and child processes that never outlive it. The signals that end a run (SIGINT, SIGTERM, SIGHUP,
// SIGPIPE) kill every child's process group first; a run killed outright takes its children
// along by the parent-death signal where the system has one (Linux, FreeBSD).
// In: the children as they are started and reaped; out: nothing but the ways they end.
#pragma once

#include <sys/types.h>

// Opens /dev/null on each of the descriptors 0, 1 and 2 that is closed, so that no pipe or file
// of the run takes its place. Called first of all. Returns true when standard output was closed.
bool open_closed_standard_descriptors();

// From now on SIGINT, SIGTERM, SIGHUP and SIGPIPE kill the children's process groups, then end
// the program by the same signal, so that its status says how it ended. A signal that was
// ignored when the program started stays ignored.
void end_children_on_signals();

// From now on a write past the file-size limit fails with EFBIG, reported as any failed write,
// instead of SIGXFSZ ending the program without a word. Children start with the signal's
// default again, unless it was ignored when the program started.
void ignore_file_size_signal();

struct child_plan {
  const char* program;          // searched on PATH unless it holds a '/'
  const char* const* arguments; // argument vector, ending in nullptr
  int input;                    // becomes the child's standard input; -1 keeps ours
  int output;                   // becomes the child's standard output
  int errors;                   // becomes the child's standard error; -1 keeps ours
};

// Starts the program as the leader of a process group of its own, which the signals above
// kill, and which dies with this process. Must be called from the main thread: the parent-death
// signal fires when the thread that started the child ends. Returns 0 or the error number (of
// the start, or of the program's exec).
int start_child(const child_plan& plan, pid_t& child);

// Takes the child off the signals' list; called before it is reaped, so that the signals never
// reach a process that took its number afterwards.
void forget_child(pid_t child);
