// Exif comparison: thirteen exposure settings of each pair, read through exiftool.
#include "exif_comparison.h"

#include "image_catalogue.h"
#include "range_input.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

extern char** environ;

namespace {

constexpr std::array<const char*, 13> exif_tags = {
    "-ImageWidth",   "-ImageHeight",  "-LensFocalLength", "-FocusRangeIndex", "-ISO",
    "-ExposureTime", "-FNumber",      "-ExposureProgram", "-PictureMode",     "-PictureMode2",
    "-FocusMode",    "-MeteringMode", "-FlashMode"};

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

// Starts the tool with its standard output on a pipe. Returns 0 or the error number.
int spawn_tool(const char* const* arguments, pid_t& child, int& output) {
  int pipe_ends[2];
  if (pipe2(pipe_ends, O_CLOEXEC) != 0) {
    return errno;
  }
  posix_spawn_file_actions_t actions;
  int error = posix_spawn_file_actions_init(&actions);
  if (error == 0) {
    error = posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
  }
  if (error == 0) {
    error = posix_spawnp(&child, arguments[0], &actions, nullptr,
                         const_cast<char* const*>(arguments), environ);
  }
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_ends[1]);
  if (error != 0) {
    close(pipe_ends[0]);
    return error;
  }
  output = pipe_ends[0];
  return 0;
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
  format_match_time(left_time, texts.left_time);
  format_match_time(right_time, texts.right_time);
  image_path(state, state.opt_left, left_number, texts.left_path);
  image_path(state, state.opt_right, right_number, texts.right_path);
  const std::int64_t raw = left_time - right_time - state.expected_delta;
  const std::int64_t difference = raw < 0 ? -raw : raw;
  char left_line[exif_line_capacity];
  char right_line[exif_line_capacity];
  exif_query(state, texts.left_path, side::left, left_line);
  exif_query(state, texts.right_path, side::right, right_line);
  if (difference > state.threshold && state.opt_number == 0) {
    std::fprintf(stderr, "%s: Mismatch: %s (%s) and %s (%s) differ by %" PRId64 " seconds\n",
                 state.my_name, texts.left_path, texts.left_time, texts.right_path,
                 texts.right_time, difference);
    return;
  }
  if (state.opt_verbose != 0) {
    std::fprintf(stderr, "%s: %s (%s) and %s (%s) Match (differ by %" PRId64 " seconds)\n",
                 state.my_name, texts.left_path, texts.left_time, texts.right_path,
                 texts.right_time, difference);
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
  std::array<const char*, exif_tags.size() + 4> arguments{};
  std::size_t count = 0;
  arguments[count++] = "exiftool";
  arguments[count++] = "-T";
  for (const char* tag : exif_tags) {
    arguments[count++] = tag;
  }
  arguments[count++] = path;
  arguments[count] = nullptr;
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
}
