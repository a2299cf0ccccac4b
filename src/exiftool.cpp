// Talking to exiftool: finding it, starting it, one kept open or one per image, and the time
// limits of every query.
#include "exiftool.h"

#include "messages.h"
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
constexpr std::size_t request_capacity = 16384;  // the argument lines of one query
constexpr std::size_t chunk_capacity = 4096;     // one read of the tool's output
constexpr std::int64_t grace_ms = 5000;          // how long a tool may take to end after answering
constexpr std::int32_t timeouts_before_giving_up = 3;
constexpr std::int32_t queries_per_tool_ahead =
    16; // queries one kept-open tool of several holds at once
constexpr std::int32_t queries_per_start = 50; // images that earn a tool its start
// Several images a query spare the tool its work per query. A feed of fewer images than this
// keeps one image a query (and one tool's standard error uncaptured), as it has little to spare.
constexpr std::int32_t queries_for_batches = 64;
constexpr std::int32_t largest_batch = 32;    // images of one query at most
constexpr std::int32_t batches_per_share = 4; // a tool's share of what is left, in queries
constexpr std::int32_t batches_ahead = 2;     // queries a tool holds while it answers batches
constexpr std::size_t ring_size =
    static_cast<std::size_t>(max_exiftools) * static_cast<std::size_t>(queries_per_tool_ahead);
std::size_t slot_of(std::int32_t number) {
  return static_cast<std::size_t>(number) % ring_size;
}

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

// Output read from a tool and not yet taken, or a query's messages kept until it is handed back.
struct unread_output {
  char data[chunk_capacity];
  std::size_t length;
};

enum class slot_state : std::int8_t {
  asked,     // sent to a kept-open tool, not answered yet
  answered,  // line and failure are kept until the query's turn
  per_image, // to be asked through a process of its own in its turn
  again,     // its batch went wrong: to be asked alone through a kept-open tool
};

struct pending_query {
  exiftool_query query;
  std::int32_t tool;    // the kept-open tool asked, -1: one process of its own
  std::int32_t command; // its -execute number on that tool, shared by the images of a batch
  slot_state state;
  exiftool_failure failure;
  char line[exif_line_capacity]; // the tool's first line, once answered
  unread_output errors;          // the tool's messages on this query, not written yet
};

} // namespace

namespace {

constexpr std::size_t marker_capacity = 32; // room for "{ready<k>}" and a little more

// What the answer reader knows between two reads of the tool's output.
struct answer_scan {
  const char* marker;                    // "{ready<k>}" of this query
  std::size_t lines_ended = 0;           // complete lines seen
  std::size_t kept = 0;                  // characters of the first line kept in the exif line
  char line_start[marker_capacity] = {}; // the start of the current line
  std::size_t line_length = 0;           // characters of the current line so far
  int command_status = 0;                // from the status line, 0 when the tool gave none
  // A batch's rows: each begins with the folder and the name of its image, as the tool prints
  // them, and a tab after each.
  char expected[path_capacity + 8] = {}; // the start the current row must have
  std::size_t expected_length = 0;
  std::size_t matched = 0;  // characters of the current row that agree with expected
  bool row_astray = false;  // the current row has left expected
  bool rows_astray = false; // some row did not name its image, or there were more or fewer
};

// One -execute of a kept-open tool: the images [first, first + images) of the ring's numbering.
// A batch asks for the folder and name as well, to tie each row to its image.
struct tool_command {
  std::int32_t first;
  std::int32_t images;
  bool batch;
};

// The queries one kept-open tool holds, in the order it answers them, and how far the answer
// to the oldest has come.
struct tool_reader {
  std::array<tool_command, queries_per_tool_ahead> queue; // oldest at first
  std::int32_t first;
  std::int32_t count;
  std::int32_t images;     // held in all its commands
  std::int64_t head_since; // when the tool could start on the oldest: its time limit counts on
  answer_scan scan;
  char marker[marker_capacity];
  char error_end[marker_capacity + 1]; // the error marker and its line feed
  bool answered;
  bool errors_ended;
  bool batch_errors; // the tool wrote a message on the batch it works on
  bool has_answered; // a query of it came back: it is worth a batch
};

} // namespace

struct exiftool_workspace {
  std::array<pending_query, ring_size> pending; // index: query number modulo ring_size
  std::array<unread_output, max_exiftools> answers;
  std::array<unread_output, max_exiftools> errors;
  std::array<tool_reader, max_exiftools> readers;
  char program[candidate_capacity]; // the tool, for starting one anew after a lost batch
  bool batching;                    // a query may name several images
  bool asks_ahead;                  // standard error is captured, so queries may queue up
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

// The start the next row of a batch must have: its image's folder as the tool prints it ("."
// for a bare name), its name, and neither warning nor error, each with a tab after it. Past the
// batch's last image no row is expected.
void expect_row(answer_scan& scan, const exiftool_workspace& space, const tool_command& command) {
  scan.matched = 0;
  scan.kept = 0;
  scan.expected_length = 0;
  scan.row_astray = true;
  if (scan.lines_ended >= static_cast<std::size_t>(command.images)) {
    return;
  }
  char path[path_capacity + 2];
  path_argument(space.pending[slot_of(command.first + static_cast<std::int32_t>(scan.lines_ended))]
                    .query.image_path,
                path);
  const char* slash = std::strrchr(path, '/');
  const int written =
      slash == nullptr ? std::snprintf(scan.expected, sizeof scan.expected, ".\t%s\t-\t-\t", path)
                       : std::snprintf(scan.expected, sizeof scan.expected, "%.*s\t%s\t-\t-\t",
                                       static_cast<int>(slash - path), path, slash + 1);
  if (written > 0 && static_cast<std::size_t>(written) < sizeof scan.expected) {
    scan.expected_length = static_cast<std::size_t>(written);
    scan.row_astray = false;
  }
}

// Feeds a batch's output through the scan up to its ready line: each row that names its image
// gives that image its line, the first 4095 characters after the name, as one image a query
// would have it. Whether every row named its image, in order, shows in rows_astray.
scan_result scan_batch(answer_scan& scan, exiftool_workspace& space, const tool_command& command,
                       const char* data, std::size_t length, std::size_t& used) {
  for (used = 0; used < length;) {
    const char c = data[used++];
    if (c == '\n') {
      const line_kind kind = classify(scan);
      if (kind == line_kind::other_marker) {
        return scan_result::fault;
      }
      if (kind == line_kind::own_marker) {
        scan.rows_astray =
            scan.rows_astray || scan.lines_ended != static_cast<std::size_t>(command.images);
        return scan_result::done;
      }
      if (kind == line_kind::status) {
        scan.command_status = read_status(scan.line_start + status_prefix.size());
      } else {
        if (scan.row_astray || scan.matched < scan.expected_length) {
          scan.rows_astray = true;
        } else {
          char* line =
              space.pending[slot_of(command.first + static_cast<std::int32_t>(scan.lines_ended))]
                  .line;
          line[scan.kept] = '\0';
          trim(line);
        }
        ++scan.lines_ended;
      }
      scan.line_length = 0;
      expect_row(scan, space, command);
      continue;
    }
    if (scan.row_astray) {
      // nothing of this row is kept
    } else if (scan.matched < scan.expected_length) {
      scan.row_astray = c != scan.expected[scan.matched++];
    } else if (scan.kept + 1 < exif_line_capacity) {
      space.pending[slot_of(command.first + static_cast<std::int32_t>(scan.lines_ended))]
          .line[scan.kept++] = c;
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
  void* block = allocate_block(state, sizeof(exiftool_workspace), block_fill::zeroed);
  if (block == nullptr) {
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
  exiftool_workspace& space = *session.workspace;
  std::memcpy(space.program, program, sizeof space.program);
  space.batching = query_count >= queries_for_batches;
  space.asks_ahead = session.tool_count > 1 || space.batching;
  const bool capture_errors = space.asks_ahead;
  bool started = false;
  for (std::int32_t index = 0; index < session.tool_count; ++index) {
    started = start_persistent(program, session.tools[index], capture_errors) == 0 || started;
    session.workspace->answers[index].length = 0;
    session.workspace->errors[index].length = 0;
    session.workspace->readers[index].first = 0;
    session.workspace->readers[index].count = 0;
    session.workspace->readers[index].images = 0;
    session.workspace->readers[index].has_answered = false;
  }
  if (started) {
    session.mode = exif_tool_mode::persistent;
  }
}

// The line the tool prints on its standard error after a command; line_feed adds its end.
void error_marker(std::int32_t command, const char* line_feed, char* out, std::size_t capacity) {
  std::snprintf(out, capacity, "{errors%" PRId32 "}%s", command, line_feed);
}

bool send_request(kept_open_tool& tool, const exiftool_workspace& space,
                  const tool_command& command) {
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
  const exiftool_query& query = space.pending[slot_of(command.first)].query;
  add_line("-T");
  if (command.batch) {
    // Alone, an image's warnings go to standard error; in a batch only to its Warning tag.
    add_line("-Directory");
    add_line("-FileName");
    add_line("-Warning");
    add_line("-Error");
  }
  for (std::size_t tag = 0; tag < query.tags.size() && tag < max_query_tags; ++tag) {
    add_line(query.tags[tag]);
  }
  for (std::int32_t image = 0; image < command.images; ++image) {
    char path[path_capacity + 2];
    path_argument(space.pending[slot_of(command.first + image)].query.image_path, path);
    add_line(path);
  }
  char execute[marker_capacity];
  std::snprintf(execute, sizeof execute, "-execute%" PRId32, tool.executed);
  add_line(execute);
  return length < sizeof request && write_to_tool(tool.to_tool, request, length);
}

// The kept-open tool that takes the next query of `images` images: the live one with the fewest
// images waiting, if it has room. Near the end of the feed each tool holds fewer, so that all
// of them run out of work at about the same moment. -1 when none has room; no_tool when none
// is left.
constexpr std::int32_t no_tool = -2;
constexpr std::int32_t shortest_queue_near_end = 2;

std::int32_t tool_with_room(const exif_tool_session& session, const exiftool_feed& feed,
                            std::int32_t images) {
  const exiftool_workspace& space = *session.workspace;
  std::int32_t chosen = no_tool;
  std::int32_t fewest = INT32_MAX;
  for (std::int32_t index = 0; index < session.tool_count; ++index) {
    const std::int32_t waiting = space.readers[index].images;
    if (session.tools[index].child >= 0 && waiting < fewest) {
      chosen = index;
      fewest = waiting;
    }
  }
  if (chosen == no_tool) {
    return no_tool;
  }
  const tool_reader& reader = space.readers[chosen];
  if (!space.asks_ahead) {
    return reader.count == 0 ? chosen : -1;
  }
  if (reader.count >= queries_per_tool_ahead) {
    return -1;
  }
  if (images > 1) {
    return reader.count < batches_ahead ? chosen : -1;
  }
  const std::int32_t left = feed.count - feed.taken;
  const std::int32_t share = (left + session.tool_count - 1) / session.tool_count;
  const std::int32_t room = std::clamp(share, shortest_queue_near_end, queries_per_tool_ahead);
  return fewest < room ? chosen : -1;
}

// Images for the next query: a quarter of each tool's share of what is left, so that the last
// queries are short and the tools run dry together, and no more than the ring holds twice over
// for every tool.
std::int32_t batch_size(const exif_tool_session& session, const exiftool_feed& feed) {
  if (!session.workspace->batching) {
    return 1;
  }
  const std::int32_t tools = std::max(session.tool_count, 1);
  const std::int32_t left = feed.count - feed.taken;
  const std::int32_t share = (left + tools - 1) / tools;
  const std::int32_t most =
      std::clamp(static_cast<std::int32_t>(ring_size) / (batches_ahead * tools), 1, largest_batch);
  return std::clamp(share / batches_per_share, 1, most);
}

// The query becomes the one its tool works on: what it prints from now on is its answer, and
// its time limit counts from now.
void begin_head(exiftool_workspace& space, std::int32_t index, std::int64_t now) {
  tool_reader& reader = space.readers[index];
  const tool_command& command = reader.queue[static_cast<std::size_t>(reader.first)];
  const pending_query& slot = space.pending[slot_of(command.first)];
  std::snprintf(reader.marker, sizeof reader.marker, "{ready%" PRId32 "}", slot.command);
  error_marker(slot.command, "\n", reader.error_end, sizeof reader.error_end);
  reader.scan = answer_scan{reader.marker};
  reader.answered = false;
  reader.errors_ended = false;
  reader.batch_errors = false;
  reader.head_since = now;
  for (std::int32_t image = 0; image < command.images; ++image) {
    space.pending[slot_of(command.first + image)].line[0] = '\0';
  }
  if (command.batch) {
    expect_row(reader.scan, space, command);
  }
}

// Sends the command's images to the tool in one query. A write that fails shows when the answer
// is read: the tool has gone.
void ask(exif_tool_session& session, std::int32_t index, const tool_command& command) {
  exiftool_workspace& space = *session.workspace;
  kept_open_tool& tool = session.tools[index];
  send_request(tool, space, command);
  for (std::int32_t image = 0; image < command.images; ++image) {
    pending_query& slot = space.pending[slot_of(command.first + image)];
    slot.tool = index;
    slot.command = tool.executed;
    slot.state = slot_state::asked;
    slot.failure = {};
    slot.errors.length = 0;
  }
  tool_reader& reader = space.readers[index];
  reader.queue[static_cast<std::size_t>((reader.first + reader.count) % queries_per_tool_ahead)] =
      command;
  reader.images += command.images;
  if (++reader.count == 1) {
    begin_head(space, index, now_ms());
  }
}

// Whether the query can go to a kept-open tool: not a path that one argument line cannot
// carry, nor a run that gave up waiting.
bool can_be_kept_open(const exif_tool_session& session, const exiftool_query& query) {
  char path[path_capacity + 2];
  path_argument(query.image_path, path);
  return !given_up(session) && fits_argument_line(path);
}

bool same_tags(const exiftool_query& one, const exiftool_query& other) {
  return one.tags.data() == other.tags.data() && one.tags.size() == other.tags.size();
}

// Takes queries from the feed while a tool has room and the early answers fit in the ring,
// several images a query when the feed is long. The images of a batch that went wrong are
// asked first, one a query. One tool whose standard error is not captured is asked one query
// at a time.
void fill_ahead(run_state& state, exiftool_feed& feed) {
  exif_tool_session& session = state.exif_tool;
  exiftool_workspace& space = *session.workspace;
  for (std::int32_t number = feed.delivered; number < feed.taken; ++number) {
    if (space.pending[slot_of(number)].state == slot_state::again) {
      const std::int32_t index = tool_with_room(session, feed, 1);
      if (index < 0) {
        break; // with no tool left, the image goes to a process of its own in its turn
      }
      ask(session, index, {number, 1, false});
    }
  }
  const std::int32_t window = space.asks_ahead ? static_cast<std::int32_t>(ring_size) : 1;
  for (;;) {
    std::int32_t wanted = batch_size(session, feed);
    if (feed.taken - feed.delivered + wanted > window) {
      return;
    }
    const std::int32_t index = tool_with_room(session, feed, wanted);
    if (index == -1) {
      return;
    }
    // A tool's first query is one image: a tool that cannot answer at all is found within one
    // time limit, not one for every image of a batch.
    if (index >= 0 && !space.readers[index].has_answered && space.readers[index].count == 0) {
      wanted = 1;
    }
    const std::int32_t first = feed.taken;
    std::int32_t joined = 0;
    bool more = true;
    while (joined < wanted) {
      pending_query& slot = space.pending[slot_of(feed.taken)];
      more = feed.next(state, feed.cursor, slot.query);
      if (!more) {
        break;
      }
      ++feed.taken;
      slot.tool = -1;
      slot.failure = {};
      slot.errors.length = 0;
      if (index < 0 || !can_be_kept_open(session, slot.query) ||
          (joined > 0 && !same_tags(slot.query, space.pending[slot_of(first)].query))) {
        slot.state = slot_state::per_image; // and the batch ends before it
        break;
      }
      slot.state = slot_state::asked;
      ++joined;
    }
    if (joined > 0) {
      ask(session, index, {first, joined, joined > 1});
    }
    if (!more) {
      return;
    }
  }
}

void write_kept_errors(pending_query& slot, progress_state& progress) {
  if (slot.errors.length > 0) {
    erase_progress(progress);
    std::fwrite(slot.errors.data, 1, slot.errors.length, stderr);
    slot.errors.length = 0;
  }
}

// Takes the tool's standard error up to this command's end marker and keeps what follows. The
// query next in line has it written at once; a later one keeps it until it is handed back (when
// that room is full, the rest waits in the tool's buffer). True once the marker was taken.
bool take_errors(unread_output& errors, const char* marker, pending_query& slot, bool next_in_line,
                 progress_state& progress) {
  const std::size_t marker_length = std::strlen(marker);
  const void* found = memmem(errors.data, errors.length, marker, marker_length);
  std::size_t taken = errors.length > marker_length ? errors.length - marker_length : 0;
  if (found != nullptr) {
    taken = static_cast<std::size_t>(static_cast<const char*>(found) - errors.data);
  }
  std::size_t dropped = taken;
  if (next_in_line) {
    write_kept_errors(slot, progress);
    if (taken > 0) {
      erase_progress(progress);
    }
    std::fwrite(errors.data, 1, taken, stderr);
  } else {
    const std::size_t room = sizeof slot.errors.data - slot.errors.length;
    if (taken > room) {
      taken = room;
      found = nullptr;
    }
    std::memcpy(slot.errors.data + slot.errors.length, errors.data, taken);
    slot.errors.length += taken;
    dropped = taken;
  }
  if (found != nullptr) {
    dropped += marker_length;
  }
  errors.length -= dropped;
  std::memmove(errors.data, errors.data + dropped, errors.length);
  return found != nullptr;
}

// Takes a batch's standard error up to its end marker and drops it: a batch the tool said
// anything about is asked again image by image, where each image's messages stand beside it.
// True once the marker was taken.
bool drop_errors(unread_output& errors, const char* marker, bool& said_something) {
  const std::size_t marker_length = std::strlen(marker);
  const void* found = memmem(errors.data, errors.length, marker, marker_length);
  std::size_t dropped = errors.length > marker_length ? errors.length - marker_length : 0;
  if (found != nullptr) {
    dropped = static_cast<std::size_t>(static_cast<const char*>(found) - errors.data);
  }
  said_something = said_something || dropped > 0;
  if (found != nullptr) {
    dropped += marker_length;
  }
  errors.length -= dropped;
  std::memmove(errors.data, errors.data + dropped, errors.length);
  return found != nullptr;
}

enum class tool_loss { out_of_step, closed, late };

// Every image the tool holds from its command `from` on is asked again through a kept-open
// tool, or, when the feed is asked one image a query, goes to a process of its own.
void hand_on(exiftool_workspace& space, const tool_reader& reader, std::int32_t from) {
  for (std::int32_t held = from; held < reader.count; ++held) {
    const tool_command& command =
        reader.queue[static_cast<std::size_t>((reader.first + held) % queries_per_tool_ahead)];
    for (std::int32_t image = 0; image < command.images; ++image) {
      pending_query& slot = space.pending[slot_of(command.first + image)];
      slot.state = space.batching ? slot_state::again : slot_state::per_image;
      slot.line[0] = '\0';
    }
  }
}

void forget_held(exiftool_workspace& space, std::int32_t index) {
  space.readers[index].count = 0;
  space.readers[index].images = 0;
  space.answers[index].length = 0;
  space.errors[index].length = 0;
}

// The tool went wrong while working on its oldest query. On a batch it is not known which image
// the tool failed on: the tool is started anew and every image it held is asked again alone.
// On one image, that query fails or goes to a process of its own, and every later one it held
// is handed on.
void lose_tool(run_state& state, std::int32_t index, tool_loss loss) {
  exif_tool_session& session = state.exif_tool;
  exiftool_workspace& space = *session.workspace;
  tool_reader& reader = space.readers[index];
  kept_open_tool& tool = session.tools[index];
  const tool_command& head_command = reader.queue[static_cast<std::size_t>(reader.first)];
  if (head_command.batch) {
    kill_tool(tool);
    hand_on(space, reader, 0);
    forget_held(space, index);
    if (!given_up(session)) {
      start_persistent(space.program, tool, true);
      reader.has_answered = false;
    }
    return;
  }
  pending_query& head = space.pending[slot_of(head_command.first)];
  head.line[reader.scan.kept] = '\0';
  trim(head.line);
  head.failure = {};
  if (loss == tool_loss::late) {
    kill_tool(tool);
    head.failure = {failure_kind::no_answer, state.exiftool_timeout};
  } else if (loss == tool_loss::out_of_step) {
    kill_tool(tool);
  } else {
    head.failure = end_of_lost_tool(tool);
  }
  head.state =
      head.failure.kind == failure_kind::none ? slot_state::per_image : slot_state::answered;
  hand_on(space, reader, 1);
  forget_held(space, index);
}

// A batch answered: every image has its row, unless the rows did not name each image once in
// order, the tool's status was not 0 or it said anything on its standard error; then every
// image of it is asked again alone.
void settle_batch(exiftool_workspace& space, const tool_reader& reader,
                  const tool_command& command) {
  const bool whole =
      !reader.scan.rows_astray && reader.scan.command_status == 0 && !reader.batch_errors;
  for (std::int32_t image = 0; image < command.images; ++image) {
    pending_query& slot = space.pending[slot_of(command.first + image)];
    slot.failure = {};
    slot.state = whole ? slot_state::answered : slot_state::again;
    if (!whole) {
      slot.line[0] = '\0';
    }
  }
}

// Takes what the tool printed so far: every answer it completes is kept with its query, and the
// next query it holds becomes the one it works on. False when the tool was lost.
bool take_answers(run_state& state, std::int32_t index, std::int32_t next_in_line) {
  exiftool_workspace& space = *state.exif_tool.workspace;
  tool_reader& reader = space.readers[index];
  unread_output& answers = space.answers[index];
  const bool errors_captured = state.exif_tool.tools[index].errors >= 0;
  while (reader.count > 0) {
    const tool_command command = reader.queue[static_cast<std::size_t>(reader.first)];
    const std::int32_t number = command.first;
    pending_query& slot = space.pending[slot_of(number)];
    if (!reader.answered) {
      std::size_t used = 0;
      const scan_result result =
          command.batch
              ? scan_batch(reader.scan, space, command, answers.data, answers.length, used)
              : scan_output(reader.scan, answers.data, answers.length, used, slot.line);
      if (result == scan_result::fault ||
          (result == scan_result::done && used != answers.length && reader.count == 1)) {
        lose_tool(state, index, tool_loss::out_of_step); // the tool spoke out of turn
        return false;
      }
      reader.answered = result == scan_result::done;
      answers.length -= used;
      std::memmove(answers.data, answers.data + used, answers.length);
    }
    if (!reader.errors_ended) {
      reader.errors_ended =
          !errors_captured ||
          (command.batch ? drop_errors(space.errors[index], reader.error_end, reader.batch_errors)
                         : take_errors(space.errors[index], reader.error_end, slot,
                                       number == next_in_line, state.progress));
    }
    if (!reader.answered || !reader.errors_ended) {
      return true;
    }
    if (command.batch) {
      settle_batch(space, reader, command);
    } else {
      slot.line[reader.scan.kept] = '\0';
      trim(slot.line);
      slot.failure = {};
      if (reader.scan.command_status != 0) {
        slot.failure = {failure_kind::exit_status, reader.scan.command_status};
      }
      slot.state = slot_state::answered;
    }
    reader.has_answered = true;
    reader.first = (reader.first + 1) % queries_per_tool_ahead;
    reader.images -= command.images;
    if (--reader.count > 0) {
      begin_head(space, index, now_ms());
    }
  }
  return true;
}

// Reads once from a pipe of the tool into its buffer; false at its end or on an error.
bool read_into(int descriptor, unread_output& buffer) {
  const ssize_t count =
      read(descriptor, buffer.data + buffer.length, sizeof buffer.data - buffer.length);
  if (count < 0 && errno == EINTR) {
    return true;
  }
  if (count <= 0) {
    return false;
  }
  buffer.length += static_cast<std::size_t>(count);
  return true;
}

// A query of several images may take a time limit for each.
std::int64_t head_images(const tool_reader& reader) {
  return reader.queue[static_cast<std::size_t>(reader.first)].images;
}

bool working(const exif_tool_session& session, std::int32_t index) {
  return session.tools[index].child >= 0 && session.workspace->readers[index].count > 0;
}

// Waits for output of any tool that holds queries, takes what came, and gives up on a tool whose
// oldest query has reached its time limit with nothing more to read.
void read_any_tool(run_state& state, std::int32_t next_in_line) {
  exif_tool_session& session = state.exif_tool;
  exiftool_workspace& space = *session.workspace;
  std::array<pollfd, 2 * max_exiftools> entries{};
  std::array<std::int32_t, 2 * max_exiftools> owners{};
  nfds_t count = 0;
  std::int64_t earliest = INT64_MAX;
  const std::int64_t limit_ms = static_cast<std::int64_t>(state.exiftool_timeout) * ms_per_second;
  for (std::int32_t index = 0; index < session.tool_count; ++index) {
    if (!working(session, index) || !take_answers(state, index, next_in_line) ||
        !working(session, index)) {
      continue;
    }
    const tool_reader& reader = space.readers[index];
    const kept_open_tool& tool = session.tools[index];
    if (!reader.answered && space.answers[index].length < chunk_capacity) {
      owners[count] = index;
      entries[count++] = {tool.from_tool, POLLIN, 0};
    }
    if (!reader.errors_ended && tool.errors >= 0 && space.errors[index].length < chunk_capacity) {
      owners[count] = index;
      entries[count++] = {tool.errors, POLLIN, 0};
    }
    earliest = std::min(earliest, reader.head_since + limit_ms * head_images(reader));
  }
  // Nothing to wait for, or the answer next in line came with what was read before.
  const slot_state next_state = space.pending[slot_of(next_in_line)].state;
  if (count == 0 || (next_state != slot_state::asked && next_state != slot_state::again)) {
    return;
  }
  const std::int64_t wait = std::max<std::int64_t>(earliest - now_ms(), 0);
  if (poll(entries.data(), count, static_cast<int>(std::min<std::int64_t>(wait, INT_MAX))) < 0) {
    return; // interrupted: the caller comes back
  }
  std::array<bool, max_exiftools> heard{};  // output came this round
  std::array<bool, max_exiftools> polled{}; // a pipe of it was looked at: late means silent
  for (nfds_t entry = 0; entry < count; ++entry) {
    polled[static_cast<std::size_t>(owners[entry])] = true;
  }
  for (nfds_t entry = 0; entry < count; ++entry) {
    const std::int32_t index = owners[entry];
    if ((entries[entry].revents & (POLLIN | POLLHUP | POLLERR)) == 0 || !working(session, index)) {
      continue;
    }
    heard[static_cast<std::size_t>(index)] = true;
    unread_output& buffer = entries[entry].fd == session.tools[index].from_tool
                                ? space.answers[index]
                                : space.errors[index];
    if (!read_into(entries[entry].fd, buffer)) {
      lose_tool(state, index, tool_loss::closed);
    }
  }
  const std::int64_t now = now_ms();
  for (std::int32_t index = 0; index < session.tool_count; ++index) {
    if (working(session, index) && take_answers(state, index, next_in_line) &&
        working(session, index) && polled[static_cast<std::size_t>(index)] &&
        !heard[static_cast<std::size_t>(index)] &&
        now >= space.readers[index].head_since + limit_ms * head_images(space.readers[index])) {
      lose_tool(state, index, tool_loss::late);
    }
  }
}

bool any_tool_left(const exif_tool_session& session) {
  for (std::int32_t index = 0; index < session.tool_count; ++index) {
    if (session.tools[index].child >= 0) {
      return true;
    }
  }
  return false;
}

} // namespace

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
  // Every tool is read as it answers and given more at once; the answers go back in order.
  const std::int32_t number = feed.delivered;
  pending_query& slot = session.workspace->pending[slot_of(number)];
  while (!given_up(session) &&
         ((slot.state == slot_state::asked && session.tools[slot.tool].child >= 0) ||
          (slot.state == slot_state::again && any_tool_left(session)))) {
    read_any_tool(state, number);
    fill_ahead(state, feed);
  }
  ++feed.delivered;
  answer.query = slot.query;
  answer.line[0] = '\0';
  if (given_up(session)) {
    slot.errors.length = 0;
  }
  write_kept_errors(slot, state.progress);
  if (!given_up(session) && slot.state == slot_state::answered) {
    std::memcpy(answer.line, slot.line, sizeof answer.line);
    answer.failure = slot.failure;
    settle(session, answer.failure);
  } else {
    // A kept-open tool that failed hands this query and its later ones to one process each.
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
  // The tool's ending, in the words of the failed line.
  char ending[64];
  switch (failure.kind) {
  case failure_kind::none:
    return;
  case failure_kind::not_started:
    say_failed(state, std::strerror(failure.value), "popen (exif %s)",
               answer.query.which == side::left ? "left" : "right");
    break;
  case failure_kind::exit_status:
    std::snprintf(ending, sizeof ending, "exit status %d", failure.value);
    say_failed(state, ending, "exiftool (%s)", image);
    break;
  case failure_kind::signal:
    std::snprintf(ending, sizeof ending, "killed by signal %d", failure.value);
    say_failed(state, ending, "exiftool (%s)", image);
    break;
  case failure_kind::no_answer:
    std::snprintf(ending, sizeof ending, "no answer in %d seconds", failure.value);
    say_failed(state, ending, "exiftool (%s)", image);
    break;
  case failure_kind::not_ended:
    say_failed(state, "did not end after its answer", "exiftool (%s)", image);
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
