// Standard descriptors that are always open, and children that never outlive the run.
#include "process_guard.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#elif defined(__FreeBSD__)
#include <sys/procctl.h>
#endif

#include <array>
#include <atomic>
#include <cerrno>
#include <cstddef>

namespace {

// The one table a signal handler reads, so it lives outside run_state: the process group leaders
// started and not yet reaped, 0 in a free slot. Kept-open tools and one tool per image at most.
constexpr std::size_t child_capacity = 64;
std::array<std::atomic<pid_t>, child_capacity> children{};
static_assert(std::atomic<pid_t>::is_always_lock_free, "the signal handler reads the table");

constexpr std::array<int, 4> ending_signals = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
std::array<bool, ending_signals.size()> caught{}; // written once, before any child starts

bool file_size_signal_ignored = false; // by this program; written once, before any child starts

constexpr int exec_failed = 127; // the child's status when the program could not be run

sigset_t ending_signal_set() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal_number : ending_signals) {
    sigaddset(&set, signal_number);
  }
  return set;
}

void kill_children() {
  for (const std::atomic<pid_t>& slot : children) {
    const pid_t child = slot.load();
    if (child > 0) {
      kill(-child, SIGKILL);
      kill(child, SIGKILL); // in case its group was not formed yet
    }
  }
}

// Only async-signal-safe calls: the children die, then the signal is taken again with its
// default action, which ends the program the way it would have ended without this handler.
void end_by_signal(int signal_number) {
  kill_children();
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  sigaction(signal_number, &default_action, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal_number);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(signal_number);
}

void remember(pid_t child) {
  for (std::atomic<pid_t>& slot : children) {
    pid_t free_slot = 0;
    if (slot.compare_exchange_strong(free_slot, child)) {
      return;
    }
  }
}

// The dies-with-its-parent signal, where the system offers one; then a check that the parent
// did not end before it was set.
bool dies_with(pid_t parent) {
#if defined(__linux__)
  prctl(PR_SET_PDEATHSIG, SIGKILL);
#elif defined(__FreeBSD__)
  int death_signal = SIGKILL;
  procctl(P_PID, 0, PROC_PDEATHSIG_CTL, &death_signal);
#endif
  return getppid() == parent;
}

int redirect(const child_plan& plan) {
  const std::array<std::array<int, 2>, 3> moves = {
      {{plan.input, STDIN_FILENO}, {plan.errors, STDERR_FILENO}, {plan.output, STDOUT_FILENO}}};
  for (const std::array<int, 2>& move : moves) {
    if (move[0] >= 0 && dup2(move[0], move[1]) < 0) {
      return errno;
    }
  }
  return 0;
}

// In the child between fork and exec: only async-signal-safe calls. The error number of a
// failed start goes back through the report pipe, which the exec closes.
[[noreturn]] void run_child(const child_plan& plan, pid_t parent, const sigset_t& mask,
                            int report) {
  setpgid(0, 0);
  if (!dies_with(parent)) {
    _exit(exec_failed);
  }
  int error = redirect(plan);
  // The handlers above would kill the parent's other children; the program gets the default.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  for (std::size_t index = 0; index < ending_signals.size(); ++index) {
    if (caught[index]) {
      sigaction(ending_signals[index], &default_action, nullptr);
    }
  }
  if (file_size_signal_ignored) {
    sigaction(SIGXFSZ, &default_action, nullptr);
  }
  sigprocmask(SIG_SETMASK, &mask, nullptr);
  if (error == 0) {
    execvp(plan.program, const_cast<char* const*>(plan.arguments));
    error = errno;
  }
  while (write(report, &error, sizeof error) < 0 && errno == EINTR) {
  }
  _exit(exec_failed);
}

// What the report pipe says: 0 once the program runs, else the error number of its start.
int start_error(int report) {
  int error = 0;
  ssize_t count = 0;
  while ((count = read(report, &error, sizeof error)) < 0 && errno == EINTR) {
  }
  return count == static_cast<ssize_t>(sizeof error) ? error : 0;
}

} // namespace

bool open_closed_standard_descriptors() {
  bool output_closed = false;
  for (int descriptor = STDIN_FILENO; descriptor <= STDERR_FILENO; ++descriptor) {
    if (fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) {
      continue;
    }
    output_closed = output_closed || descriptor == STDOUT_FILENO;
    // The lower ones are open by now, so /dev/null takes this very number. Without /dev/null
    // there is nothing better to do than to go on as before.
    const int opened = open("/dev/null", O_RDWR);
    if (opened >= 0 && opened != descriptor) {
      dup2(opened, descriptor);
      close(opened);
    }
  }
  return output_closed;
}

void end_children_on_signals() {
  for (std::size_t index = 0; index < ending_signals.size(); ++index) {
    struct sigaction previous {};
    if (sigaction(ending_signals[index], nullptr, &previous) != 0 ||
        previous.sa_handler == SIG_IGN) {
      continue;
    }
    struct sigaction action {};
    action.sa_handler = end_by_signal;
    action.sa_mask = ending_signal_set(); // one handler at a time
    caught[index] = sigaction(ending_signals[index], &action, nullptr) == 0;
  }
}

void ignore_file_size_signal() {
  struct sigaction previous {};
  if (sigaction(SIGXFSZ, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN) {
    return;
  }
  struct sigaction ignored {};
  ignored.sa_handler = SIG_IGN;
  sigemptyset(&ignored.sa_mask);
  file_size_signal_ignored = sigaction(SIGXFSZ, &ignored, nullptr) == 0;
}

int start_child(const child_plan& plan, pid_t& child) {
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    return errno;
  }
  // No ending signal may come between the fork and the child's place in the table, nor reach
  // the child while it still has this program's handlers.
  const sigset_t ending = ending_signal_set();
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &ending, &previous);
  const pid_t parent = getpid();
  const pid_t started = fork();
  if (started == 0) {
    run_child(plan, parent, previous, report[1]);
  }
  int error = started < 0 ? errno : 0;
  if (started > 0) {
    setpgid(started, started); // whichever of the two comes first forms the group
    remember(started);
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  close(report[1]);
  if (started > 0) {
    error = start_error(report[0]);
    if (error != 0) {
      forget_child(started);
      int status = 0;
      while (waitpid(started, &status, 0) < 0 && errno == EINTR) {
      }
    } else {
      child = started;
    }
  }
  close(report[0]);
  return error;
}

void forget_child(pid_t child) {
  for (std::atomic<pid_t>& slot : children) {
    pid_t expected = child;
    if (slot.compare_exchange_strong(expected, 0)) {
      return;
    }
  }
}
