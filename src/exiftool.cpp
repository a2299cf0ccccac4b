// Talking to exiftool: finding it, starting it, one kept open or one per image, and the time
// limits of every query.
#include "exiftool.h"

#include "process_guard.h"
#include "progress_line.h"
#include "range_input.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>

namespace {

constexpr char tool_name[] = "exiftool";
constexpr std::size_t candidate_capacity = 4096; // one PATH folder with "/exiftool"
constexpr std::size_t probe_capacity = 65536;    // how much of the tool is looked at (64 KiB)
constexpr std::size_t request_capacity = 2048;   // the argument lines of one query
constexpr std::size_t chunk_capacity = 4096;     // one read of the tool's output
constexpr std::size_t marker_capacity = 32;      // room for "{ready<k>}" and a little more
constexpr std::int64_t grace_ms = 5000;          // how long a tool may take to end after answering
constexpr std::int32_t timeouts_before_giving_up = 3;
constexpr std::int32_t queries_per_tool_ahead =
    16; // queries one kept-open tool of several holds at once
constexpr std::int32_t queries_per_start = 50; // images that earn a tool its start
constexpr std::size_t ring_size =
    static_cast<std::size_t>(max_exiftools) * static_cast<std::size_t>(queries_per_tool_ahead);
constexpr char status_echo[] = "{status ${status}}"; // the kept-open tool's line after each answer
constexpr std::string_view status_prefix = "{status ";

// The digits of a status line, such as "2}"; the tool writes nothing else there.
int read_status(const char* digits) {
  int status = 0;
  for (; *digits >= '0' && *digits <= '9' && status < INT_MAX / 10; ++digits) {
    status = status * 10 + (*digits - '0');
  }
  return status;
}

struct pending_query {
  exiftool_query query;
  std::int32_t tool;    // the kept-open tool asked, -1: one process of its own
  std::int32_t command; // its -execute number on that tool
};

// Output read from a tool beyond the answer that was waited for.
struct unread_output {
  char data[chunk_capacity];
  std::size_t length;
};

} // namespace

struct exiftool_workspace {
  std::array<pending_query, ring_size> pending; // index: query number modulo ring_size
  std::array<unread_output, max_exiftools> answers;
  std::array<unread_output, max_exiftools> errors;
};

void exiftool_workspace_free::operator()(exiftool_workspace* space) const {
  space->~exiftool_workspace();
  std::free(space);
}

namespace {

using failure_kind = exiftool_failure_kind;

std::int64_t answer_deadline(const run_state& state);

// Waits until one of the descriptors can be read (data, end of file or an error to report) or
// the deadline passes; false on the deadline.
bool any_readable_by(pollfd* entries, nfds_t count, std::int64_t deadline);

bool readable_by(int descriptor, std::int64_t deadline) {
  pollfd entry{descriptor, POLLIN, 0};
  return any_readable_by(&entry, 1, deadline);
}

exiftool_failure failure_of(int wait_status) {
  if (WIFSIGNALED(wait_status)) {
    return {failure_kind::signal, WTERMSIG(wait_status)};
  }
  if (WIFEXITED(wait_status) && WEXITSTATUS(wait_status) != 0) {
    return {failure_kind::exit_status, WEXITSTATUS(wait_status)};
  }
  return {};
}

constexpr std::int64_t ms_per_second = 1000;
constexpr std::int64_t ns_per_ms = 1000000;

std::int64_t now_ms() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * ms_per_second + now.tv_nsec / ns_per_ms;
}

bool any_readable_by(pollfd* entries, nfds_t count, std::int64_t deadline) {
  for (;;) {
    const std::int64_t left = std::max<std::int64_t>(deadline - now_ms(), 0);
    const int ready = poll(entries, count, static_cast<int>(std::min<std::int64_t>(left, INT_MAX)));
    if (ready > 0 || (ready < 0 && errno != EINTR)) {
      return true;
    }
    if (ready == 0 && left == 0) {
      return false;
    }
  }
}

std::int64_t answer_deadline(const run_state& state) {
  return now_ms() + static_cast<std::int64_t>(state.exiftool_timeout) * ms_per_second;
}

// True when the child has ended by the deadline. It is left unreaped, so that its process
// group id cannot be taken by another process before collect() kills what is left of the group.
bool ended_by(pid_t child, std::int64_t deadline) {
  // The system call itself: the C library's header for it lacks C linkage.
  const int handle = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
  bool ended = false;
  for (;;) {
    siginfo_t info{};
    const int result = waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT);
    if (result == 0 && info.si_pid == child) {
      ended = true;
      break;
    }
    if ((result != 0 && errno != EINTR) || now_ms() >= deadline) {
      break;
    }
    if (handle >= 0) {
      readable_by(handle, deadline);
    } else {
      const timespec step{0, 10000000}; // no pidfd on this kernel: look again in 10 ms
      nanosleep(&step, nullptr);
    }
  }
  if (handle >= 0) {
    close(handle);
  }
  return ended;
}

// Kills whatever is left of the tool's process group, so that nothing it started outlives the
// run, then reaps the tool. Returns its wait status.
int collect(pid_t child) {
  kill(-child, SIGKILL);
  forget_child(child);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// A path that begins with '-' would be read as an option.
void path_argument(const char* image_path, char (&out)[path_capacity + 2]) {
  std::snprintf(out, sizeof out, "%s%s", image_path[0] == '-' ? "./" : "", image_path);
}

enum class read_end { line, closed, late };

// Reads up to the first line feed, at most capacity - 1 characters, by the deadline.
read_end read_first_line(int descriptor, char* out, std::size_t capacity, std::int64_t deadline) {
  std::size_t length = 0;
  read_end end = read_end::line;
  while (length + 1 < capacity) {
    if (!readable_by(descriptor, deadline)) {
      end = read_end::late;
      break;
    }
    const ssize_t count = read(descriptor, out + length, capacity - 1 - length);
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count <= 0) {
      end = read_end::closed;
      break;
    }
    const void* line_feed = std::memchr(out + length, '\n', static_cast<std::size_t>(count));
    if (line_feed != nullptr) {
      length = static_cast<std::size_t>(static_cast<const char*>(line_feed) - out) + 1;
      break;
    }
    length += static_cast<std::size_t>(count);
  }
  out[length] = '\0';
  return end;
}

// Reads and drops the rest of the tool's output up to its end; false when the deadline passes
// first (the tool, or a child of it, still holds the output open).
bool drained_by(int descriptor, std::int64_t deadline) {
  char chunk[chunk_capacity];
  for (;;) {
    if (!readable_by(descriptor, deadline)) {
      return false;
    }
    const ssize_t count = read(descriptor, chunk, sizeof chunk);
    if (count == 0 || (count < 0 && errno != EINTR)) {
      return true;
    }
  }
}

bool write_all(int descriptor, const char* data, std::size_t length) {
  while (length > 0) {
    const ssize_t count = write(descriptor, data, length);
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count <= 0) {
      return false;
    }
    data += count;
    length -= static_cast<std::size_t>(count);
  }
  return true;
}

// Writes to the kept-open tool with SIGPIPE held back, so that a tool that has gone away gives
// EPIPE here instead of ending the program; a SIGPIPE raised by this write is taken back.
bool write_to_tool(int descriptor, const char* data, std::size_t length) {
  sigset_t pipe_signal;
  sigset_t previous;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  if (sigprocmask(SIG_BLOCK, &pipe_signal, &previous) != 0) {
    return false;
  }
  const bool written = write_all(descriptor, data, length);
  if (!written && errno == EPIPE && sigismember(&previous, SIGPIPE) == 0) {
    const timespec no_wait{};
    sigtimedwait(&pipe_signal, nullptr, &no_wait);
  }
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  return written;
}

// Starts the tool with its standard output on a pipe. Returns 0 or the error number.
int spawn_tool(const char* const* arguments, pid_t& child, int& output) {
  int pipe_ends[2];
  if (pipe2(pipe_ends, O_CLOEXEC) != 0) {
    return errno;
  }
  const int error = start_child({arguments[0], arguments, -1, pipe_ends[1], -1}, child);
  close(pipe_ends[1]);
  if (error != 0) {
    close(pipe_ends[0]);
    return error;
  }
  output = pipe_ends[0];
  return 0;
}

// PATH folder [start, start + length) joined with the tool's name; an empty folder is the
// current one.
bool candidate_in(const char* start, std::size_t length, char (&out)[candidate_capacity]) {
  const int written = length == 0 ? std::snprintf(out, sizeof out, "./%s", tool_name)
                                  : std::snprintf(out, sizeof out, "%.*s/%s",
                                                  static_cast<int>(length), start, tool_name);
  return written > 0 && static_cast<std::size_t>(written) < sizeof out;
}

bool is_executable_file(const char* path) {
  struct stat status {};
  return stat(path, &status) == 0 && S_ISREG(status.st_mode) && access(path, X_OK) == 0;
}

// The file the PATH search would start for "exiftool": the first regular executable file of that
// name in the PATH folders, or in the system's default folders when PATH is unset.
bool find_tool(char (&found)[candidate_capacity]) {
  char default_search[candidate_capacity];
  const char* search = std::getenv("PATH");
  if (search == nullptr) {
    const std::size_t needed = confstr(_CS_PATH, default_search, sizeof default_search);
    if (needed == 0 || needed > sizeof default_search) {
      return false;
    }
    search = default_search;
  }
  for (const char* folder = search;;) {
    const char* end = std::strchr(folder, ':');
    const std::size_t length =
        end != nullptr ? static_cast<std::size_t>(end - folder) : std::strlen(folder);
    if (candidate_in(folder, length, found) && is_executable_file(found)) {
      return true;
    }
    if (end == nullptr) {
      return false;
    }
    folder = end + 1;
  }
}

std::size_t read_up_to(int descriptor, char* out, std::size_t capacity) {
  std::size_t length = 0;
  while (length < capacity) {
    const ssize_t count = read(descriptor, out + length, capacity - length);
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count <= 0) {
      break;
    }
    length += static_cast<std::size_t>(count);
  }
  return length;
}

bool holds(const char* text, std::size_t length, const char* word) {
  return memmem(text, length, word, std::strlen(word)) != nullptr;
}

// Only exiftool itself understands -stay_open; anything else in its place (a stand-in, a
// wrapper) is run once per image as before.
bool is_exiftool_itself(const char* path) {
  const int descriptor = open(path, O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) {
    return false;
  }
  char probe[probe_capacity];
  const std::size_t length = read_up_to(descriptor, probe, sizeof probe);
  close(descriptor);
  return length >= 2 && probe[0] == '#' && probe[1] == '!' &&
         holds(probe, length, "Image::ExifTool") && holds(probe, length, "stay_open");
}

bool leads_with_space(unsigned char c) {
  // Perl's \s on a byte string, as exiftool strips it from an argument line.
  constexpr unsigned char next_line = 0x85;      // NEL in Latin-1
  constexpr unsigned char no_break_space = 0xa0; // NBSP in Latin-1
  return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == next_line || c == no_break_space;
}

// exiftool strips leading white space from an argument line, skips "#" lines as comments and
// ends an argument at a line feed, so such a path needs a command line of its own.
bool fits_argument_line(const char* argument) {
  return argument[0] != '\0' && argument[0] != '#' &&
         !leads_with_space(static_cast<unsigned char>(argument[0])) &&
         std::strpbrk(argument, "\n\r") == nullptr;
}

// What the answer reader knows between two reads of the tool's output.
struct answer_scan {
  const char* marker;                    // "{ready<k>}" of this query
  std::size_t lines_ended = 0;           // complete lines seen
  std::size_t kept = 0;                  // characters of the first line kept in the exif line
  char line_start[marker_capacity] = {}; // the start of the current line
  std::size_t line_length = 0;           // characters of the current line so far
  int command_status = 0;                // from the status line, 0 when the tool gave none
};

enum class line_kind { answer, status, own_marker, other_marker };

line_kind classify(const answer_scan& scan) {
  if (scan.line_length >= marker_capacity) {
    return line_kind::answer;
  }
  const std::string_view line(scan.line_start, scan.line_length);
  if (line == scan.marker) {
    return line_kind::own_marker;
  }
  if (line.starts_with(status_prefix) && line.ends_with('}')) {
    return line_kind::status;
  }
  return line.starts_with("{ready") && line.ends_with('}') ? line_kind::other_marker
                                                           : line_kind::answer;
}

enum class scan_result { more, done, fault };

scan_result end_line(answer_scan& scan) {
  const line_kind kind = classify(scan);
  if (kind == line_kind::other_marker) {
    return scan_result::fault;
  }
  if (kind == line_kind::own_marker || kind == line_kind::status) {
    if (scan.lines_ended == 0) {
      scan.kept = 0; // the tool printed no line of its own
    }
  }
  if (kind == line_kind::own_marker) {
    return scan_result::done;
  }
  if (kind == line_kind::status) {
    scan.command_status = read_status(scan.line_start + status_prefix.size());
  } else {
    ++scan.lines_ended;
  }
  scan.line_length = 0;
  return scan_result::more;
}

// Feeds data through the scan up to this query's ready line; used tells how much was taken.
// Only the first line's first 4095 characters are kept, the way the per-image read cuts it.
scan_result scan_output(answer_scan& scan, const char* data, std::size_t length, std::size_t& used,
                        char (&exif_line)[exif_line_capacity]) {
  for (used = 0; used < length;) {
    const char c = data[used++];
    if (c == '\n') {
      const scan_result result = end_line(scan);
      if (result != scan_result::more) {
        return result;
      }
      continue;
    }
    if (scan.lines_ended == 0 && scan.kept + 1 < exif_line_capacity) {
      exif_line[scan.kept++] = c;
    }
    if (scan.line_length < marker_capacity) {
      scan.line_start[scan.line_length] = c;
    }
    ++scan.line_length;
  }
  return scan_result::more;
}

// The tool's command line for one image: its name, "-T", the tags, the path, then nullptr. The
// kept-open tool gets the same words after its name, one per line.
using query_arguments = std::array<const char*, max_query_tags + 4>;

query_arguments arguments_for(const exiftool_query& query, const char* path) {
  query_arguments arguments{};
  std::size_t count = 0;
  arguments[count++] = tool_name;
  arguments[count++] = "-T";
  for (std::size_t tag = 0; tag < query.tags.size() && tag < max_query_tags; ++tag) {
    arguments[count++] = query.tags[tag];
  }
  arguments[count++] = path;
  arguments[count] = nullptr;
  return arguments;
}

// Keeps count of the time limits reached in a row; after the last one allowed every tool kept
// open is killed, since the queries that follow fail at once.
void settle(exif_tool_session& session, const exiftool_failure& failure);

bool given_up(const exif_tool_session& session) {
  return session.timeouts_in_row >= timeouts_before_giving_up;
}

// The answer is the first line; the tool then has a few seconds to finish and end.
exiftool_failure await_tool(const run_state& state, pid_t child, int output,
                            char (&exif_line)[exif_line_capacity]) {
  if (read_first_line(output, exif_line, sizeof exif_line, answer_deadline(state)) ==
      read_end::late) {
    return {failure_kind::no_answer, state.exiftool_timeout};
  }
  const std::int64_t end_deadline = now_ms() + grace_ms;
  if (!drained_by(output, end_deadline) || !ended_by(child, end_deadline)) {
    return {failure_kind::not_ended, 0};
  }
  return {};
}

void per_image_query(run_state& state, exiftool_answer& answer) {
  answer.line[0] = '\0';
  answer.failure = {};
  if (given_up(state.exif_tool)) {
    answer.failure = {failure_kind::no_answer, state.exiftool_timeout};
    return;
  }
  char path[path_capacity + 2];
  path_argument(answer.query.image_path, path);
  const query_arguments arguments = arguments_for(answer.query, path);
  pid_t child = 0;
  int output = -1;
  if (const int error = spawn_tool(arguments.data(), child, output); error != 0) {
    answer.failure = {failure_kind::not_started, error};
    return;
  }
  answer.failure = await_tool(state, child, output, answer.line);
  trim(answer.line);
  close(output);
  const int wait_status = collect(child);
  if (answer.failure.kind == failure_kind::none) {
    answer.failure = failure_of(wait_status);
  }
  settle(state.exif_tool, answer.failure);
}

// Returns 0 or the error number. With capture_errors the tool's standard error goes to a pipe
// of its own, read back beside its answers.
int start_persistent(const char* program, kept_open_tool& tool, bool capture_errors) {
  int to_child[2];
  int from_child[2];
  int errors[2] = {-1, -1};
  if (pipe2(to_child, O_CLOEXEC) != 0) {
    return errno;
  }
  int error = pipe2(from_child, O_CLOEXEC) != 0 ? errno : 0;
  if (error == 0 && capture_errors && pipe2(errors, O_CLOEXEC) != 0) {
    error = errno;
    close(from_child[0]);
    close(from_child[1]);
  }
  if (error != 0) {
    close(to_child[0]);
    close(to_child[1]);
    return error;
  }
  const char* const arguments[] = {tool_name, "-stay_open", "True", "-@", "-", nullptr};
  error = start_child({program, arguments, to_child[0], from_child[1], errors[1]}, tool.child);
  close(to_child[0]);
  close(from_child[1]);
  if (errors[1] >= 0) {
    close(errors[1]);
  }
  if (error != 0) {
    close(to_child[1]);
    close(from_child[0]);
    if (errors[0] >= 0) {
      close(errors[0]);
    }
    tool.child = -1;
    return error;
  }
  tool.to_tool = to_child[1];
  tool.from_tool = from_child[0];
  tool.errors = errors[0];
  tool.executed = 0;
  return 0;
}

void close_pipes(kept_open_tool& tool) {
  for (int* descriptor : {&tool.to_tool, &tool.from_tool, &tool.errors}) {
    if (*descriptor >= 0) {
      close(*descriptor);
    }
    *descriptor = -1;
  }
}

// Kills a tool that went astray, with everything it started.
void kill_tool(kept_open_tool& tool) {
  if (tool.child < 0) {
    return;
  }
  close_pipes(tool);
  collect(tool.child);
  tool.child = -1;
}

// A tool that went quiet is given its grace to end by itself; what it ended with says whether
// the query failed (a tool that ended well, or had to be killed, hands the query on).
exiftool_failure end_of_lost_tool(kept_open_tool& tool) {
  close_pipes(tool);
  const bool ended = ended_by(tool.child, now_ms() + grace_ms);
  const int wait_status = collect(tool.child);
  tool.child = -1;
  return ended ? failure_of(wait_status) : exiftool_failure{};
}

void settle(exif_tool_session& session, const exiftool_failure& failure) {
  const bool timed_out =
      failure.kind == failure_kind::no_answer || failure.kind == failure_kind::not_ended;
  session.timeouts_in_row = timed_out ? session.timeouts_in_row + 1 : 0;
  if (given_up(session)) {
    for (kept_open_tool& tool : session.tools) {
      kill_tool(tool);
    }
  }
}

// How many kept-open tools the feed's queries are shared among: one for every queries_per_start
// of them, up to the jobs allowed. A start costs about 0.2 s, as much as reading a hundred
// images, but the starts run side by side, so fewer images than that already repay one.
std::int32_t tools_for(const run_state& state, std::int32_t query_count) {
  const std::int32_t worth = std::max(query_count / queries_per_start, 1);
  return std::clamp(std::min(worth, state.jobs), 1, max_exiftools);
}

// cppcheck-suppress constParameter ; reset() below changes the session through state
bool make_workspace(run_state& state) {
  if (state.exif_tool.workspace) {
    return true;
  }
  void* block = std::calloc(1, sizeof(exiftool_workspace));
  if (block == nullptr) {
    std::fprintf(stderr, "%s: calloc (%zu bytes) failed <%s>\n", state.my_name,
                 sizeof(exiftool_workspace), std::strerror(errno));
    return false;
  }
  state.exif_tool.workspace.reset(new (block) exiftool_workspace{});
  return true;
}

// Only exiftool itself understands -stay_open; anything else in its place (a stand-in, a
// wrapper) is run once per image.
void decide_mode(run_state& state, std::int32_t query_count) {
  exif_tool_session& session = state.exif_tool;
  session.mode = exif_tool_mode::per_image;
  char program[candidate_capacity];
  if (!find_tool(program) || !is_exiftool_itself(program) || !make_workspace(state)) {
    return;
  }
  session.tool_count = tools_for(state, query_count);
  const bool capture_errors = session.tool_count > 1;
  bool started = false;
  for (std::int32_t index = 0; index < session.tool_count; ++index) {
    started = start_persistent(program, session.tools[index], capture_errors) == 0 || started;
    session.workspace->answers[index].length = 0;
    session.workspace->errors[index].length = 0;
  }
  if (started) {
    session.mode = exif_tool_mode::persistent;
  }
}

// The line the tool prints on its standard error after a command; line_feed adds its end.
void error_marker(std::int32_t command, const char* line_feed, char* out, std::size_t capacity) {
  std::snprintf(out, capacity, "{errors%" PRId32 "}%s", command, line_feed);
}

bool send_request(kept_open_tool& tool, const exiftool_query& query, const char* path) {
  char request[request_capacity];
  std::size_t length = 0;
  const auto add_line = [&](const char* line) {
    const int written = std::snprintf(request + length, sizeof request - length, "%s\n", line);
    length += written > 0 ? static_cast<std::size_t>(written) : 0;
  };
  ++tool.executed;
  add_line("-echo3");
  add_line(status_echo);
  if (tool.errors >= 0) {
    char marker[marker_capacity];
    error_marker(tool.executed, "", marker, sizeof marker);
    add_line("-echo4");
    add_line(marker);
  }
  const query_arguments arguments = arguments_for(query, path);
  for (std::size_t word = 1; arguments[word] != nullptr; ++word) {
    add_line(arguments[word]);
  }
  char execute[marker_capacity];
  std::snprintf(execute, sizeof execute, "-execute%" PRId32, tool.executed);
  add_line(execute);
  return length < sizeof request && write_to_tool(tool.to_tool, request, length);
}

// Sends the query to its tool in turn, or leaves it for a process of its own: a path that one
// argument line cannot carry, a tool that is gone, or a run that gave up waiting.
void assign(exif_tool_session& session, std::int32_t number, pending_query& slot) {
  slot.tool = -1;
  const std::int32_t index = number % session.tool_count;
  kept_open_tool& tool = session.tools[index];
  char path[path_capacity + 2];
  path_argument(slot.query.image_path, path);
  if (given_up(session) || tool.child < 0 || !fits_argument_line(path)) {
    return;
  }
  // A write that fails shows when the answer is read: the tool has gone.
  send_request(tool, slot.query, path);
  slot.tool = index;
  slot.command = tool.executed;
}

void fill_ahead(run_state& state, exiftool_feed& feed) {
  exif_tool_session& session = state.exif_tool;
  const std::int32_t room =
      session.tool_count > 1 ? session.tool_count * queries_per_tool_ahead : 1;
  while (feed.taken - feed.delivered < room) {
    pending_query& slot =
        session.workspace->pending[static_cast<std::size_t>(feed.taken) % ring_size];
    if (!feed.next(state, feed.cursor, slot.query)) {
      return;
    }
    assign(session, feed.taken, slot);
    ++feed.taken;
  }
}

// Hands the tool's standard error on up to this command's end marker and keeps what follows.
// True once the marker was seen.
bool relay_errors(unread_output& errors, const char* marker, progress_state& progress) {
  const std::size_t marker_length = std::strlen(marker);
  const void* found = memmem(errors.data, errors.length, marker, marker_length);
  std::size_t relayed = errors.length > marker_length ? errors.length - marker_length : 0;
  std::size_t dropped = relayed;
  if (found != nullptr) {
    relayed = static_cast<std::size_t>(static_cast<const char*>(found) - errors.data);
    dropped = relayed + marker_length;
  }
  if (relayed > 0) {
    erase_progress(progress);
  }
  std::fwrite(errors.data, 1, relayed, stderr);
  errors.length -= dropped;
  std::memmove(errors.data, errors.data + dropped, errors.length);
  return found != nullptr;
}

enum class answer_end { done, closed, out_of_step, late };

struct answer_read {
  kept_open_tool& tool;
  unread_output& answers;
  unread_output& errors;
  std::int32_t command; // the -execute number of the query
  answer_scan scan;
  char error_end[marker_capacity + 1]; // the error marker and its line feed
  progress_state& progress;            // cleared before the tool's messages are handed on
  bool answered = false;
  bool errors_ended = false;
};

// Scans what the tool printed beyond its last answer, or what was just read into a chunk.
answer_end take_output(answer_read& reading, const char* data, std::size_t length,
                       char (&exif_line)[exif_line_capacity]) {
  std::size_t used = 0;
  const scan_result result = scan_output(reading.scan, data, length, used, exif_line);
  if (result == scan_result::fault) {
    return answer_end::out_of_step;
  }
  if (result == scan_result::done) {
    reading.answered = true;
    if (used != length && reading.tool.executed == reading.command) {
      return answer_end::out_of_step; // the tool spoke out of turn
    }
  }
  reading.answers.length = length - used;
  std::memmove(reading.answers.data, data + used, reading.answers.length);
  return answer_end::done;
}

answer_end read_more(answer_read& reading, const pollfd& entry,
                     char (&exif_line)[exif_line_capacity]) {
  if ((entry.revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
    return answer_end::done;
  }
  if (entry.fd == reading.tool.from_tool) {
    char chunk[chunk_capacity];
    const ssize_t count = read(entry.fd, chunk, sizeof chunk);
    if (count < 0 && errno == EINTR) {
      return answer_end::done;
    }
    if (count <= 0) {
      return answer_end::closed;
    }
    return take_output(reading, chunk, static_cast<std::size_t>(count), exif_line);
  }
  unread_output& errors = reading.errors;
  const ssize_t count =
      read(entry.fd, errors.data + errors.length, sizeof errors.data - errors.length);
  if (count < 0 && errno == EINTR) {
    return answer_end::done;
  }
  if (count <= 0) {
    return answer_end::closed;
  }
  errors.length += static_cast<std::size_t>(count);
  reading.errors_ended = relay_errors(errors, reading.error_end, reading.progress);
  return answer_end::done;
}

// Reads the tool's output up to this query's ready line (and, when its standard error is
// captured, that up to the query's end marker), by the deadline.
answer_end read_answer(answer_read& reading, std::int64_t deadline,
                       char (&exif_line)[exif_line_capacity]) {
  answer_end end = take_output(reading, reading.answers.data, reading.answers.length, exif_line);
  reading.errors_ended =
      reading.tool.errors < 0 || relay_errors(reading.errors, reading.error_end, reading.progress);
  while (end == answer_end::done && !(reading.answered && reading.errors_ended)) {
    pollfd entries[2];
    nfds_t count = 0;
    if (!reading.answered) {
      entries[count++] = {reading.tool.from_tool, POLLIN, 0};
    }
    if (!reading.errors_ended) {
      entries[count++] = {reading.tool.errors, POLLIN, 0};
    }
    if (!any_readable_by(entries, count, deadline)) {
      return answer_end::late;
    }
    for (nfds_t index = 0; index < count && end == answer_end::done; ++index) {
      end = read_more(reading, entries[index], exif_line);
    }
  }
  return end;
}

// Returns false when the query is to be asked again one process per image.
bool kept_open_answer(run_state& state, const pending_query& slot, exiftool_answer& answer) {
  exif_tool_session& session = state.exif_tool;
  kept_open_tool& tool = session.tools[slot.tool];
  char marker[marker_capacity];
  std::snprintf(marker, sizeof marker, "{ready%" PRId32 "}", slot.command);
  answer_read reading{tool,
                      session.workspace->answers[slot.tool],
                      session.workspace->errors[slot.tool],
                      slot.command,
                      answer_scan{marker},
                      {},
                      state.progress};
  error_marker(slot.command, "\n", reading.error_end, sizeof reading.error_end);
  const answer_end end = read_answer(reading, answer_deadline(state), answer.line);
  answer.line[reading.scan.kept] = '\0';
  trim(answer.line);
  answer.failure = {};
  if (end == answer_end::done) {
    if (reading.scan.command_status != 0) {
      answer.failure = {failure_kind::exit_status, reading.scan.command_status};
    }
  } else if (end == answer_end::late) {
    kill_tool(tool);
    answer.failure = {failure_kind::no_answer, state.exiftool_timeout};
  } else {
    if (end == answer_end::out_of_step) {
      kill_tool(tool);
    } else {
      answer.failure = end_of_lost_tool(tool);
    }
    if (answer.failure.kind == failure_kind::none) {
      return false;
    }
  }
  settle(session, answer.failure);
  return true;
}

} // namespace

int read_exiftool_timeout(run_state& state) {
  const char* text = std::getenv("PAIRSIFT_EXIFTOOL_TIMEOUT");
  if (text == nullptr) {
    return keep_going;
  }
  std::int64_t seconds = 0;
  const char* digit = text;
  for (; *digit >= '0' && *digit <= '9'; ++digit) {
    seconds = std::min<std::int64_t>(seconds * 10 + (*digit - '0'), INT32_MAX); // saturates
  }
  if (digit == text || *digit != '\0' || seconds < 1) {
    std::fprintf(stderr,
                 "%s: PAIRSIFT_EXIFTOOL_TIMEOUT must be a whole number of seconds, 1 or more: %s\n",
                 state.my_name, text);
    return 1;
  }
  state.exiftool_timeout = static_cast<std::int32_t>(seconds);
  return keep_going;
}

bool next_exiftool_answer(run_state& state, exiftool_feed& feed, exiftool_answer& answer) {
  // The tool's own messages go to the same standard error, and a run killed while it waits
  // keeps its report.
  std::fflush(stderr);
  exif_tool_session& session = state.exif_tool;
  if (session.mode == exif_tool_mode::undecided) {
    decide_mode(state, feed.count);
  }
  if (session.mode != exif_tool_mode::persistent) {
    if (!feed.next(state, feed.cursor, answer.query)) {
      return false;
    }
    ++feed.taken;
    ++feed.delivered;
    per_image_query(state, answer);
    return true;
  }
  fill_ahead(state, feed);
  if (feed.delivered == feed.taken) {
    return false;
  }
  const pending_query& slot =
      session.workspace->pending[static_cast<std::size_t>(feed.delivered) % ring_size];
  ++feed.delivered;
  answer.query = slot.query;
  answer.line[0] = '\0';
  // A kept-open tool that fails hands this query and its later ones to one process per image.
  const bool kept_open = slot.tool >= 0 && session.tools[slot.tool].child >= 0 &&
                         !given_up(session) && kept_open_answer(state, slot, answer);
  if (!kept_open) {
    per_image_query(state, answer);
  }
  return true;
}

void start_exiftools(run_state& state, std::int32_t query_count) {
  if (state.exif_tool.mode == exif_tool_mode::undecided && query_count > 0) {
    decide_mode(state, query_count);
  }
}

void report_exiftool_failure(run_state& state, const exiftool_answer& answer) {
  const char* image = answer.query.image_path;
  const exiftool_failure& failure = answer.failure;
  if (failure.kind != failure_kind::none) {
    erase_progress(state);
  }
  switch (failure.kind) {
  case failure_kind::none:
    return;
  case failure_kind::not_started:
    std::fprintf(stderr, "%s: popen (exif %s) failed <%s>\n", state.my_name,
                 answer.query.which == side::left ? "left" : "right", std::strerror(failure.value));
    break;
  case failure_kind::exit_status:
    std::fprintf(stderr, "%s: exiftool (%s) failed <exit status %d>\n", state.my_name, image,
                 failure.value);
    break;
  case failure_kind::signal:
    std::fprintf(stderr, "%s: exiftool (%s) failed <killed by signal %d>\n", state.my_name, image,
                 failure.value);
    break;
  case failure_kind::no_answer:
    std::fprintf(stderr, "%s: exiftool (%s) failed <no answer in %d seconds>\n", state.my_name,
                 image, failure.value);
    break;
  case failure_kind::not_ended:
    std::fprintf(stderr, "%s: exiftool (%s) failed <did not end after its answer>\n", state.my_name,
                 image);
    break;
  }
  ++state.failed_operations;
}

void end_exiftool(run_state& state) {
  std::fflush(stderr);
  exif_tool_session& session = state.exif_tool;
  constexpr char farewell[] = "-stay_open\nFalse\n";
  for (kept_open_tool& tool : session.tools) {
    if (tool.child >= 0 && !write_to_tool(tool.to_tool, farewell, sizeof farewell - 1)) {
      kill_tool(tool);
    }
  }
  const std::int64_t deadline = now_ms() + grace_ms;
  for (kept_open_tool& tool : session.tools) {
    if (tool.child >= 0) {
      close_pipes(tool);
      ended_by(tool.child, deadline);
      kill_tool(tool);
    }
  }
  session.mode = exif_tool_mode::undecided;
  session.tool_count = 0;
}
