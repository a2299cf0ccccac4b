// pairsift: pairs the left and right images of a two-camera stereo shoot by time or number.
// This file holds the run driver, the option table and scanner, and the banner and usage texts.
#include "pairsift.h"

#include "auto_run.h"
#include "block_carving.h"
#include "capture_time.h"
#include "companion_files.h"
#include "environment.h"
#include "exif_comparison.h"
#include "exiftool.h"
#include "folder_guard.h"
#include "folder_range.h"
#include "image_catalogue.h"
#include "messages.h"
#include "pair_list.h"
#include "pair_matching.h"
#include "pairing_picture.h"
#include "pairsift_version.h"
#include "plan_checks.h"
#include "plan_execution.h"
#include "process_guard.h"
#include "range_input.h"
#include "report_lines.h"
#include "run_refusals.h"
#include "run_undo.h"
#include "time_reference.h"
#include "time_scan.h"
#include "unfinished_run.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

bool same_exactly(const char* a, const char* b) {
  return std::strcmp(a, b) == 0;
}

char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The program never sets a locale, but the comparison must not depend on one.
bool same_ignoring_case(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    if (ascii_lower(*a) != ascii_lower(*b)) {
      return false;
    }
  }
  return *a == *b;
}

void consume_arguments(run_state& state, std::int32_t count) {
  state.next_arg += count;
  state.args_left -= count;
}

// One pass over the option table. Returns true when the argument was taken.
bool find_option(run_state& state, bool (*same)(const char*, const char*)) {
  const char* typed = state.next_arg[0];
  for (const option_entry& entry : state.option_list) {
    if (!same(entry.name + 1, typed + 1)) {
      continue;
    }
    if (entry.name[0] == '-') {
      *entry.target.flag = *entry.target.flag != 0 ? 0 : 1;
      consume_arguments(state, 1);
      return true;
    }
    if (state.args_left > 1) {
      *entry.target.text = state.next_arg[1];
      consume_arguments(state, 2);
      return true;
    }
    std::fprintf(stderr, "Error: required value missing for %s\n", typed);
  }
  return false;
}

// The usage listing goes to standard error for -h and -?, to standard output for --help.
void print_usage_listing(const run_state& state, std::FILE* out) {
  std::fprintf(out, "%s: Compare Exif data to match stereoscopic pairs of photos\n", state.my_name);
  std::fprintf(out, "pairsift Copyright (c) 2026 the pairsift developers\n");
  std::fprintf(out, "Home page: https://pairsift.org/\n");
  std::fprintf(out, "Published under the MIT License\n\n");
  std::fprintf(out, "usage: %s -options start-end [left=right]\n", state.my_name);
  std::fprintf(out, "options:\n");
  for (const option_entry& entry : state.option_list) {
    if (entry.name[0] == '-') {
      std::fprintf(out, "  %c%s: %s [%s]\n", '-', entry.name + 1, entry.description,
                   *entry.target.flag != 0 ? "enabled" : "disabled");
    } else {
      const char* value = *entry.target.text;
      std::fprintf(out, "  %c%s value: %s [%s]\n", '-', entry.name + 1, entry.description,
                   value != nullptr ? value : "<UNDEFINED>");
    }
  }
}

// A full disk, a closed pipe or a descriptor that was closed at start must not pass for a
// printed answer: 0 once everything is out.
int finish_standard_output(const run_state& state) {
  const bool written = std::fflush(stdout) == 0 && std::ferror(stdout) == 0;
  if (!written || state.output_closed != 0) {
    say(state, "standard output: %s\n", std::strerror(written ? EBADF : errno));
    return 1;
  }
  return 0;
}

} // namespace

void build_option_list(run_state& state) {
  state.option_list = {{
      {"-?", {.flag = &state.opt_help}, "Display these help messages"},
      {"-h", {.flag = &state.opt_help}, "Display these help messages"},
      {"-a", {.flag = &state.opt_auto}, "Find the Clock Offset and Pair Automatically"},
      {"-c", {.flag = &state.opt_csv}, "Write the Pairs as CSV to Standard Output"},
      {"-d", {.flag = &state.opt_debug}, "Debug Output"},
      {"-e", {.flag = &state.opt_exif_time}, "Use Capture Time from Exif rather than File Time"},
      {"-f", {.flag = &state.opt_first}, "Use First Pair as Time Reference"},
      {"=g", {.text = &state.opt_picture}, "Draw the Pairing as SVG to File"},
      {"-i", {.flag = &state.opt_ignore}, "Ignore Errors"},
      {"=lf", {.text = &state.opt_left}, "Left Source Folder"},
      {"-l", {.flag = &state.opt_last}, "Use Last Pair as Time Reference"},
      {"-n", {.flag = &state.opt_number}, "Match Based on Image Number rather than Date/Time"},
      {"=p", {.text = &state.opt_pattern}, "Filename Pattern"},
      {"-pr", {.flag = &state.opt_prompt}, "Prompt for First, Last, and Match"},
      {"=rf", {.text = &state.opt_right}, "Right Source Folder"},
      {"-r", {.flag = &state.opt_rename}, "Delete and Rename Files to Match Left and Right"},
      {"=t", {.text = &state.opt_threshold}, "Time Difference Threshhold"},
      {"-v", {.flag = &state.opt_verbose}, "Verbose Output"},
      {"-w", {.flag = &state.opt_whole}, "Take the Range from the Folders"},
      {"-s", {.flag = &state.opt_settle}, "Settle Doubts by Comparing the Previews"},
      {"-x", {.flag = &state.opt_aside}, "Set Lone Files Aside rather than Deleting them"},
      {"-u", {.flag = &state.opt_undo}, "Undo the Last Run"},
  }};
}

void set_program_name(run_state& state, const char* invoked_as) {
  const char* last_slash = std::strrchr(invoked_as, '/');
  const char* base = last_slash == nullptr ? invoked_as : last_slash + 1;
  const char* last_dot = std::strrchr(base, '.');
  std::size_t length =
      last_dot == nullptr ? std::strlen(base) : static_cast<std::size_t>(last_dot - base);
  if (length > name_capacity - 1) {
    length = name_capacity - 1;
  }
  std::memcpy(state.my_name, base, length);
  state.my_name[length] = '\0';
}

void scan_options(run_state& state) {
  while (state.args_left > 0 && state.next_arg[0][0] == '-') {
    if (find_option(state, same_exactly) || find_option(state, same_ignoring_case)) {
      continue;
    }
    std::fprintf(stderr, "Error: unrecognized option %s\n", state.next_arg[0]);
    state.opt_help = 1;
    return;
  }
}

int show_banner(const run_state& state) {
  // -pr and -w need no arguments: the range is asked for, or read from the folders.
  if (state.args_left >= 1 || state.opt_help != 0 || state.opt_prompt != 0 ||
      state.opt_whole != 0) {
    return keep_going;
  }
  std::fprintf(stderr, "pairsift Copyright (c) 2026 the pairsift developers\n");
  std::fprintf(stderr, "Compare and match left and right images based upon exif data\n");
  std::fprintf(stderr, "    using exiftool (https://exiftool.org/).\n");
  std::fprintf(stderr, "Use %s %ch for more information.\n", state.my_name, '-');
  return 0;
}

int show_usage(const run_state& state) {
  if (state.opt_help == 0) {
    return keep_going;
  }
  print_usage_listing(state, stderr);
  return 1;
}

// The previews settle only what -a doubts.
int refuse_settle_without_auto(const run_state& state) {
  if (state.opt_settle == 0 || state.opt_auto != 0) {
    return keep_going;
  }
  std::fprintf(stderr, "%s: %cs needs %ca\n", state.my_name, '-', '-');
  print_usage_listing(state, stderr);
  return 1;
}

int answer_long_option(const run_state& state) {
  if (state.args_left < 1) {
    return keep_going;
  }
  const char* first = state.next_arg[0];
  if (same_exactly(first, "--help")) {
    print_usage_listing(state, stdout);
  } else if (same_exactly(first, "--version")) {
    std::fprintf(stdout, "pairsift %s\n", pairsift_version);
  } else {
    return keep_going;
  }
  return finish_standard_output(state);
}

namespace {

// The tables of the range, one entry per number each: four of times, the partner indices and
// four of marks.
void carve_tables(run_state& state, block_carver& carver, std::size_t count) {
  state.times_left = carver.take<std::int64_t>(count);
  state.times_right = carver.take<std::int64_t>(count);
  state.scanned_times_left = carver.take<std::int64_t>(count);
  state.scanned_times_right = carver.take<std::int64_t>(count);
  state.left_right_index = carver.take<std::int32_t>(count);
  state.found_left = carver.take<std::uint8_t>(count);
  state.found_right = carver.take<std::uint8_t>(count);
  state.order_error_left = carver.take<std::uint8_t>(count);
  state.order_error_right = carver.take<std::uint8_t>(count);
}

} // namespace

int allocate_tables(run_state& state) {
  const std::size_t count = static_cast<std::size_t>(state.range_count);
  block_carver measure;
  carve_tables(state, measure, count);
  void* block = allocate_block(state, measure.size(), block_fill::zeroed);
  if (block == nullptr) {
    return 1;
  }
  state.table_block.reset(block);
  block_carver carver(block);
  carve_tables(state, carver, count);
  return keep_going;
}

namespace {

// The option table, the program's name, and the arguments after that name, still unread.
void start_command_line(run_state& state, int argc, char** argv) {
  build_option_list(state);
  set_program_name(state, argc > 0 ? argv[0] : "");
  state.args_left = argc > 0 ? argc - 1 : 0;
  state.next_arg = argc > 0 ? argv + 1 : argv;
}

} // namespace

namespace {

// The command line read and checked, up to the threshold.
int read_command_line(run_state& state, int argc, char** argv) {
  start_command_line(state, argc, argv);
  if (int status = answer_long_option(state); status != keep_going) {
    return status;
  }
  scan_options(state);
  if (state.opt_undo != 0) {
    check_undo_arguments(state);
    return show_usage(state);
  }
  if (int status = show_banner(state); status != keep_going) {
    return status;
  }
  if (int status = read_range_and_pairing(state); status != keep_going) {
    return status;
  }
  check_reference_options(state);
  if (int status = show_usage(state); status != keep_going) {
    return status;
  }
  if (int status = refuse_settle_without_auto(state); status != keep_going) {
    return status;
  }
  if (int status = allocate_hand_pairs(state); status != keep_going) {
    return status;
  }
  choose_time_unit(state);
  if (int status = set_threshold(state); status != keep_going) {
    return status;
  }
  // Without -pr the action is settled here; with it, once the menu has been answered.
  return state.opt_prompt == 0 ? refuse_rename_without_reference(state) : keep_going;
}

// The folders checked and locked, the run's tables and work spaces had, the environment read.
// With -w the range is known only once the checked and locked folders have been read.
int prepare_run(run_state& state) {
  create_sprintf_format(state.opt_format, state.opt_pattern);
  if (state.opt_whole == 0) {
    order_range(state);
    if (int status = check_path_lengths(state); status != keep_going) {
      return status;
    }
  }
  if (int status = check_folders(state); status != keep_going) {
    return status;
  }
  if (int status = check_picture_folder(state); status != keep_going) {
    return status;
  }
  if (int status = lock_folders(state); status != keep_going) {
    return status;
  }
  if (int status = finish_unfinished_run(state); status != keep_going) {
    return status;
  }
  if (state.opt_whole != 0) {
    if (int status = take_range_from_folders(state); status != keep_going) {
      return status;
    }
    if (int status = check_path_lengths(state); status != keep_going) {
      return status;
    }
  }
  if (int status = allocate_tables(state); status != keep_going) {
    return status;
  }
  if (int status = allocate_plan(state); status != keep_going) {
    return status;
  }
  if (int status = allocate_pair_records(state); status != keep_going) {
    return status;
  }
  if (int status = allocate_picture(state); status != keep_going) {
    return status;
  }
  if (int status = read_environment(state); status != keep_going) {
    return status;
  }
  return allocate_report_space(state);
}

// The times read and checked, the reference set, -a's pairs found and the run confirmed.
int read_times_and_reference(run_state& state) {
  if (int status = start_companion_read(state); status != keep_going) {
    return status;
  }
  read_file_times(state);
  finish_companion_read(state);
  if (int status = read_capture_times(state); status != keep_going) {
    return status;
  }
  check_time_order(state);
  if (int status = set_reference(state); status != keep_going) {
    return status;
  }
  if (int status = check_reference_against_images(state); status != keep_going) {
    return status;
  }
  if (int status = find_pairs_automatically(state); status != keep_going) {
    return status;
  }
  return confirm_run(state);
}

// The plan, carried out, and everything after it. Returns the exit status.
int walk_and_compare(run_state& state) {
  if (int status = refuse_doubtful_changes(state); status != keep_going) {
    return status;
  }
  // Without -pr the command line settled the action and was refused there already.
  if (state.opt_prompt != 0) {
    if (int status = refuse_rename_without_reference(state); status != keep_going) {
      return status;
    }
  }
  if (state.line_active != 0) {
    walk_found_pairs(state);
  } else {
    match_walk(state);
  }
  // The pairs to compare are known: the tools start while the plan is carried out and reported.
  start_exif_comparison(state);
  if (int status = look_up_companions(state); status != keep_going) {
    return status;
  }
  print_travelling_companions(state);
  if (int status = check_plan(state); status != keep_going) {
    return status;
  }
  if (int status = carry_out_plan(state); status != keep_going) {
    return status;
  }
  print_run_summary(state);
  print_debug_listing(state);
  record_plan_rows(state);
  write_pair_list(state);
  draw_pairing_picture(state);
  compare_exif(state);
  return state.failed_operations > 0 ? 1 : 0;
}

int run_phases(run_state& state, int argc, char** argv) {
  if (int status = read_command_line(state, argc, argv); status != keep_going) {
    return status;
  }
  if (state.opt_undo != 0) {
    return undo_last_run(state);
  }
  if (int status = prepare_run(state); status != keep_going) {
    return status;
  }
  if (int status = read_times_and_reference(state); status != keep_going) {
    return status;
  }
  return walk_and_compare(state);
}

} // namespace

// Whichever phase ended the run, the tools it kept open end here with it.
int run_pairsift(run_state& state, int argc, char** argv) {
  const int status = run_phases(state, argc, argv);
  end_exiftool(state);
  return status;
}

#ifndef PAIRSIFT_NO_MAIN
int main(int argc, char** argv) {
  // Before anything opens a file: a closed standard descriptor must not be taken by one.
  const bool output_closed = open_closed_standard_descriptors();
  end_children_on_signals();
  ignore_file_size_signal();
  tzset();
  // A report of many lines is written in few large writes instead of one write a line. The
  // buffer is flushed before every prompt, every exiftool query and every change on disk, and
  // at exit.
  constexpr std::size_t report_buffer_size = std::size_t{64} * 1024;
  static char report_buffer[report_buffer_size];
  std::setvbuf(stderr, report_buffer, _IOFBF, sizeof report_buffer);
  run_state state;
  state.output_closed = output_closed ? 1 : 0;
  const int status = run_pairsift(state, argc, argv);
  std::fflush(stderr);
  return status;
}
#endif
