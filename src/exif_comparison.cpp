// Exif comparison: thirteen exposure settings of each pair, read through exiftool.
#include "exif_comparison.h"

#include "image_catalogue.h"
#include "pair_matching.h"
#include "range_input.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string_view>

// unistd.h declares it only for _GNU_SOURCE.
extern char** environ; // NOLINT(readability-redundant-declaration)

namespace {

constexpr std::array<const char*, 13> exif_tags = {
    "-ImageWidth",   "-ImageHeight",  "-LensFocalLength", "-FocusRangeIndex", "-ISO",
    "-ExposureTime", "-FNumber",      "-ExposureProgram", "-PictureMode",     "-PictureMode2",
    "-FocusMode",    "-MeteringMode", "-FlashMode"};

constexpr char tool_name[] = "exiftool";
constexpr std::size_t candidate_capacity = 4096; // one PATH folder with "/exiftool"
constexpr std::size_t probe_capacity = 65536;    // how much of the tool is looked at (64 KiB)
constexpr std::size_t request_capacity = 1024;   // the argument lines of one query
constexpr std::size_t chunk_capacity = 4096;     // one read of the tool's answer
constexpr std::size_t marker_capacity = 32;      // room for "{ready<k>}" and a little more

void report_start_failure(const run_state& state, side which, int error) {
  std::fprintf(stderr, "%s: popen (exif %s) failed <%s>\n", state.my_name,
               which == side::left ? "left" : "right", std::strerror(error));
}

// A path that begins with '-' would be read as an option.
void path_argument(const char* image_path, char (&out)[path_capacity + 2]) {
  std::snprintf(out, sizeof out, "%s%s", image_path[0] == '-' ? "./" : "", image_path);
}

// Reads up to the first line feed, at most capacity - 1 characters; returns the length kept.
std::size_t read_first_line(int descriptor, char* out, std::size_t capacity) {
  std::size_t length = 0;
  while (length + 1 < capacity) {
    const ssize_t count = read(descriptor, out + length, capacity - 1 - length);
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count <= 0) {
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
  return length;
}

void wait_for(pid_t child) {
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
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

struct spawn_plan {
  const char* program;          // searched on PATH unless it holds a '/'
  const char* const* arguments; // argument vector, ending in nullptr
  int input;                    // becomes the child's standard input; -1 keeps ours
  int output;                   // becomes the child's standard output
};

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

int redirect(posix_spawn_file_actions_t& actions, const spawn_plan& plan) {
  if (plan.input >= 0) {
    if (const int error = posix_spawn_file_actions_adddup2(&actions, plan.input, STDIN_FILENO);
        error != 0) {
      return error;
    }
  }
  return posix_spawn_file_actions_adddup2(&actions, plan.output, STDOUT_FILENO);
}

// Returns 0 or the error number.
int spawn_with(const spawn_plan& plan, pid_t& child) {
  posix_spawn_file_actions_t actions;
  int error = posix_spawn_file_actions_init(&actions);
  if (error != 0) {
    return error;
  }
  error = redirect(actions, plan);
  if (error == 0) {
    error = posix_spawnp(&child, plan.program, &actions, nullptr,
                         const_cast<char* const*>(plan.arguments), environ);
  }
  posix_spawn_file_actions_destroy(&actions);
  return error;
}

// Starts the tool with its standard output on a pipe. Returns 0 or the error number.
int spawn_tool(const char* const* arguments, pid_t& child, int& output) {
  int pipe_ends[2];
  if (pipe2(pipe_ends, O_CLOEXEC) != 0) {
    return errno;
  }
  const int error = spawn_with({arguments[0], arguments, -1, pipe_ends[1]}, child);
  close(pipe_ends[1]);
  if (error != 0) {
    close(pipe_ends[0]);
    return error;
  }
  output = pipe_ends[0];
  return 0;
}

// The tool's command line for one image: its name, "-T", the tags, the path, then nullptr. The
// kept-open tool gets the same words after its name, one per line.
using query_arguments = std::array<const char*, exif_tags.size() + 4>;

query_arguments arguments_for(const char* path) {
  query_arguments arguments{};
  std::size_t count = 0;
  arguments[count++] = tool_name;
  arguments[count++] = "-T";
  for (const char* tag : exif_tags) {
    arguments[count++] = tag;
  }
  arguments[count++] = path;
  arguments[count] = nullptr;
  return arguments;
}

void per_image_query(run_state& state, const char* path, side which,
                     char (&exif_line)[exif_line_capacity]) {
  const query_arguments arguments = arguments_for(path);
  pid_t child = 0;
  int output = -1;
  const int error = spawn_tool(arguments.data(), child, output);
  if (error != 0) {
    report_start_failure(state, which, error);
    ++state.failed_operations;
    return;
  }
  read_first_line(output, exif_line, sizeof exif_line);
  trim(exif_line);
  close(output);
  wait_for(child);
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

// The file posix_spawnp would start for "exiftool": the first regular executable file of that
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

// Returns 0 or the error number.
int start_persistent(const char* program, exif_tool_session& session) {
  int to_child[2];
  int from_child[2];
  if (pipe2(to_child, O_CLOEXEC) != 0) {
    return errno;
  }
  if (pipe2(from_child, O_CLOEXEC) != 0) {
    const int error = errno;
    close(to_child[0]);
    close(to_child[1]);
    return error;
  }
  const char* const arguments[] = {tool_name, "-stay_open", "True", "-@", "-", nullptr};
  const int error = spawn_with({program, arguments, to_child[0], from_child[1]}, session.child);
  close(to_child[0]);
  close(from_child[1]);
  if (error != 0) {
    close(to_child[1]);
    close(from_child[0]);
    session.child = -1;
    return error;
  }
  session.to_tool = to_child[1];
  session.from_tool = from_child[0];
  return 0;
}

bool start_session(exif_tool_session& session) {
  char program[candidate_capacity];
  return find_tool(program) && is_exiftool_itself(program) &&
         start_persistent(program, session) == 0;
}

// An orderly end asks the tool to leave; a tool that went astray is killed, so that it never
// outlives the run either way.
void end_session(exif_tool_session& session, bool orderly) {
  if (session.child < 0) {
    return;
  }
  constexpr char farewell[] = "-stay_open\nFalse\n";
  const bool asked = orderly && write_to_tool(session.to_tool, farewell, sizeof farewell - 1);
  close(session.to_tool);
  close(session.from_tool);
  if (!asked) {
    kill(session.child, SIGKILL);
  }
  wait_for(session.child);
  session.child = -1;
  session.to_tool = -1;
  session.from_tool = -1;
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

bool use_session(exif_tool_session& session, const char* argument) {
  if (session.mode == exif_tool_mode::undecided) {
    session.mode = start_session(session) ? exif_tool_mode::persistent : exif_tool_mode::per_image;
  }
  return session.mode == exif_tool_mode::persistent && fits_argument_line(argument);
}

bool send_request(exif_tool_session& session, const char* argument) {
  char request[request_capacity];
  std::size_t length = 0;
  const auto add_line = [&](const char* line) {
    const int written = std::snprintf(request + length, sizeof request - length, "%s\n", line);
    length += written > 0 ? static_cast<std::size_t>(written) : 0;
  };
  const query_arguments arguments = arguments_for(argument);
  for (std::size_t word = 1; arguments[word] != nullptr; ++word) {
    add_line(arguments[word]);
  }
  char execute[marker_capacity];
  std::snprintf(execute, sizeof execute, "-execute%" PRId32, ++session.executed);
  add_line(execute);
  return length < sizeof request && write_to_tool(session.to_tool, request, length);
}

// What the answer reader knows between two reads of the tool's output.
struct answer_scan {
  const char* marker;                    // "{ready<k>}" of this query
  std::size_t lines_ended = 0;           // complete lines seen
  std::size_t kept = 0;                  // characters of the first line kept in the exif line
  char line_start[marker_capacity] = {}; // the start of the current line
  std::size_t line_length = 0;           // characters of the current line so far
};

enum class line_kind { answer, own_marker, other_marker };

line_kind classify(const answer_scan& scan) {
  if (scan.line_length >= marker_capacity) {
    return line_kind::answer;
  }
  const std::string_view line(scan.line_start, scan.line_length);
  if (line == scan.marker) {
    return line_kind::own_marker;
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
  if (kind == line_kind::own_marker) {
    if (scan.lines_ended == 0) {
      scan.kept = 0;
    }
    return scan_result::done;
  }
  ++scan.lines_ended;
  scan.line_length = 0;
  return scan_result::more;
}

// Feeds one chunk of output through the scan. Only the first line's first 4095 characters are
// kept, the way the one-process-per-image read cuts it.
scan_result scan_chunk(answer_scan& scan, const char* chunk, std::size_t length,
                       char (&exif_line)[exif_line_capacity]) {
  for (std::size_t at = 0; at < length; ++at) {
    const char c = chunk[at];
    if (c == '\n') {
      const scan_result result = end_line(scan);
      if (result == scan_result::done && at + 1 != length) {
        return scan_result::fault; // the tool spoke out of turn
      }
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

// Reads the tool's output up to this query's ready line. False when the tool closed its output
// or answered out of step.
bool read_answer(const exif_tool_session& session, char (&exif_line)[exif_line_capacity]) {
  char marker[marker_capacity];
  std::snprintf(marker, sizeof marker, "{ready%" PRId32 "}", session.executed);
  answer_scan scan{marker};
  char chunk[chunk_capacity];
  for (;;) {
    const ssize_t count = read(session.from_tool, chunk, sizeof chunk);
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count <= 0) {
      return false;
    }
    const scan_result result = scan_chunk(scan, chunk, static_cast<std::size_t>(count), exif_line);
    if (result != scan_result::more) {
      exif_line[scan.kept] = '\0';
      return result == scan_result::done;
    }
  }
}

bool persistent_query(exif_tool_session& session, const char* argument,
                      char (&exif_line)[exif_line_capacity]) {
  if (!send_request(session, argument) || !read_answer(session, exif_line)) {
    exif_line[0] = '\0';
    return false;
  }
  trim(exif_line);
  return true;
}

// Appends at most what fits, keeping the text terminated.
void append(char (&text)[difference_capacity], std::size_t& length, const char* addition,
            std::size_t addition_length) {
  const std::size_t room = difference_capacity - 1 - length;
  const std::size_t count = addition_length < room ? addition_length : room;
  std::memcpy(text + length, addition, count);
  length += count;
  text[length] = '\0';
}

void pad_to(char (&text)[difference_capacity], std::size_t& length, std::size_t target) {
  while (length < target && length + 1 < difference_capacity) {
    text[length++] = ' ';
  }
  text[length] = '\0';
}

struct field {
  const char* start;
  std::size_t length;
  bool last; // no tab follows
};

field field_at(const char* start) {
  const char* tab = std::strchr(start, '\t');
  if (tab == nullptr) {
    return {start, std::strlen(start), true};
  }
  return {start, static_cast<std::size_t>(tab - start), false};
}

void append_piece(char (&text)[difference_capacity], std::size_t& length, const char* label,
                  const field& value) {
  char piece[piece_capacity];
  const int written = std::snprintf(piece, sizeof piece, "%s: %.*s", label,
                                    static_cast<int>(value.length), value.start);
  const std::size_t piece_length = written < 0 ? 0
                                               : (static_cast<std::size_t>(written) < sizeof piece
                                                      ? static_cast<std::size_t>(written)
                                                      : sizeof piece - 1);
  append(text, length, piece, piece_length);
}

struct pair_texts {
  char left_path[path_capacity];
  char right_path[path_capacity];
  char left_time[time_text_capacity];
  char right_time[time_text_capacity];
};

void compare_pair(run_state& state, std::int32_t left_number, std::int32_t right_number,
                  std::int64_t left_time, std::int64_t right_time) {
  pair_texts texts{};
  format_match_time(state, left_time, texts.left_time);
  format_match_time(state, right_time, texts.right_time);
  image_path(state, state.opt_left, left_number, texts.left_path);
  image_path(state, state.opt_right, right_number, texts.right_path);
  const std::int64_t difference = adjusted_difference(state, left_time, right_time);
  char left_line[exif_line_capacity];
  char right_line[exif_line_capacity];
  exif_query(state, texts.left_path, side::left, left_line);
  exif_query(state, texts.right_path, side::right, right_line);
  duration_text difference_text;
  format_duration(state, difference, difference_text);
  if (difference > state.threshold && state.opt_number == 0) {
    std::fprintf(stderr, "%s: Mismatch: %s (%s) and %s (%s) differ by %s seconds\n", state.my_name,
                 texts.left_path, texts.left_time, texts.right_path, texts.right_time,
                 difference_text.text);
    return;
  }
  if (state.opt_verbose != 0) {
    std::fprintf(stderr, "%s: %s (%s) and %s (%s) Match (differ by %s seconds)\n", state.my_name,
                 texts.left_path, texts.left_time, texts.right_path, texts.right_time,
                 difference_text.text);
  } else if (std::strcmp(left_line, right_line) == 0) {
    return;
  }
  char left_differences[difference_capacity];
  char right_differences[difference_capacity];
  build_differences(left_line, right_line, left_differences, right_differences);
  std::fprintf(stderr, "%s: %s  %s%s\n", state.my_name, texts.left_time, texts.left_path,
               left_differences);
  std::fprintf(stderr, "%s: %s %s%s\n", state.my_name, texts.right_time, texts.right_path,
               right_differences);
}

} // namespace

void exif_query(run_state& state, const char* image_path, side which,
                char (&exif_line)[exif_line_capacity]) {
  exif_line[0] = '\0';
  char path[path_capacity + 2];
  path_argument(image_path, path);
  exif_tool_session& session = state.exif_tool;
  if (use_session(session, path)) {
    if (persistent_query(session, path, exif_line)) {
      return;
    }
    // The kept-open tool failed: this query and the rest of the run go one process per image.
    end_session(session, false);
    session.mode = exif_tool_mode::per_image;
  }
  per_image_query(state, path, which, exif_line);
}

void end_exif_session(run_state& state) {
  end_session(state.exif_tool, true);
  state.exif_tool.mode = exif_tool_mode::undecided;
}

void build_differences(const char* left_line, const char* right_line,
                       char (&left_differences)[difference_capacity],
                       char (&right_differences)[difference_capacity]) {
  std::size_t left_length = 0;
  std::size_t right_length = 0;
  left_differences[0] = '\0';
  right_differences[0] = '\0';
  for (std::size_t position = 0; position < run_state::exif_labels.size(); ++position) {
    const field left_field = field_at(left_line);
    const field right_field = field_at(right_line);
    if (left_field.length != right_field.length ||
        std::memcmp(left_field.start, right_field.start, left_field.length) != 0) {
      append(left_differences, left_length, ", ", 2);
      append(right_differences, right_length, ", ", 2);
      pad_to(left_differences, left_length, right_length);
      pad_to(right_differences, right_length, left_length);
      append_piece(left_differences, left_length, run_state::exif_labels[position], left_field);
      append_piece(right_differences, right_length, run_state::exif_labels[position], right_field);
    }
    if (left_field.last || right_field.last) {
      break;
    }
    left_line = left_field.start + left_field.length + 1;
    right_line = right_field.start + right_field.length + 1;
  }
}

void compare_exif(run_state& state) {
  for (std::int32_t index = 0; index < state.range_count; ++index) {
    const std::int32_t partner = state.left_right_index[index];
    if (partner == 0) {
      continue;
    }
    const std::int64_t left_time = state.times_left[index];
    const std::int64_t right_time = state.times_right[partner - state.range_start];
    if (left_time == 0 || right_time == 0) {
      continue;
    }
    compare_pair(state, state.range_start + index, partner, left_time, right_time);
  }
  end_exif_session(state);
}
