// The pair list: the plan's rows and their CSV.
#include "pair_list.h"

#include "block_carving.h"
#include "image_catalogue.h"
#include "messages.h"
#include "output_sink.h"
#include "pair_matching.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

// A piece that goes through sink_printf is cut when it exceeds the free room left after a flush,
// so this has to stay far larger than a number or time field.
constexpr std::size_t csv_buffer_capacity = std::size_t{64} * 1024;

// Rows serve both the CSV and opt_picture. With neither option allocate_pair_records takes no
// memory, and record_plan_rows stops at the null rows.
bool keeps_records(const run_state& state) {
  return state.opt_csv != 0 || state.opt_picture != nullptr;
}

// The images of the doubts -a could not settle, marked per number the first time they are
// asked for (the doubts are known once -a has paired, before the walk).
void mark_doubtful_images(run_state& state) {
  pair_record_store& store = state.pair_records;
  store.doubts_marked = 1;
  const auto_work& work = state.auto_pairs;
  for (std::int32_t s = 0; s < work.stretch_count; ++s) {
    const ambiguous_stretch& stretch = work.stretches[s];
    for (std::int32_t index = stretch.first_left; index <= stretch.last_left; ++index) {
      // Marks start at 1 so that 0 can mean no doubt. With 3 stretches, the marks 1 to 3 name
      // stretches 0 to 2.
      store.doubt_left[index] = 1 + s;
    }
    for (std::int32_t index = stretch.first_right; index <= stretch.last_right; ++index) {
      store.doubt_right[index] = 1 + s;
    }
  }
  for (std::int32_t p = 0; p < work.possible_count; ++p) {
    const possible_pair& possible = work.possible[p];
    // Possible pairs are numbered on from the stretches: with 3 stretches, possible pair 0 gets
    // mark 4 and pair 1 gets mark 5. Where an image is in both a stretch and a possible pair, this
    // later mark replaces the stretch's.
    store.doubt_left[possible.left] = 1 + work.stretch_count + p;
    store.doubt_right[possible.right] = 1 + work.stretch_count + p;
  }
}

// The one place that says whether the walk's pairing of a row's images is in doubt: under -a,
// every image of an ambiguous stretch, paired or lone, and both images that may be one shot.
void set_row_status(run_state& state, pair_row& row, pair_status walked) {
  row.status = walked;
  // The doubts come from the automatic pairing, so without an active line the walk's own status
  // stands and the doubt tables are not read.
  if (state.line_active == 0) {
    return;
  }
  if (state.pair_records.doubts_marked == 0) {
    mark_doubtful_images(state);
  }
  const pair_record_store& store = state.pair_records;
  // Number 0 means the row has no image on that side. It must be tested before range_start is
  // subtracted, or the index would fall outside the table.
  const std::int32_t left_mark =
      row.left_number != 0 ? store.doubt_left[row.left_number - state.range_start] : 0;
  const std::int32_t right_mark =
      row.right_number != 0 ? store.doubt_right[row.right_number - state.range_start] : 0;
  // When both images carry a mark the left one decides, so the row names a single doubt even if
  // its images belong to different ones.
  const std::int32_t mark = left_mark != 0 ? left_mark : right_mark;
  if (mark == 0) {
    return;
  }
  const std::int32_t stretches = state.auto_pairs.stretch_count;
  row.status = pair_status::ambiguous;
  row.doubt = mark <= stretches ? doubt_kind::stretch : doubt_kind::one_shot;
  // Undoes the numbering of mark_doubtful_images: with 3 stretches, mark 2 gives stretch 1, and
  // mark 5 gives possible pair 5 - 1 - 3 = 1.
  row.doubt_index = mark <= stretches ? mark - 1 : mark - 1 - stretches;
}

void add_row(run_state& state, const pair_row& row) {
  pair_record_store& store = state.pair_records;
  // The table never grows: a row beyond its capacity is dropped, as is every row when no table was
  // allocated.
  if (store.rows == nullptr || store.count >= store.capacity) {
    return;
  }
  store.rows[store.count++] = row;
}

// Local time as 2024-05-18T10:00:00+02:00, with .37 when times carry hundredths; a time that
// is no date is written as its seconds, as the report lines do.
void format_iso_time(const run_state& state, std::int64_t ticks, char (&out)[time_text_capacity]) {
  std::int64_t seconds = ticks / state.ticks_per_second;
  std::int64_t fraction = ticks % state.ticks_per_second;
  // Division rounds towards zero, so a time before the epoch leaves a negative fraction. At 100
  // ticks a second, -150 ticks give -1 and -50, which become second -2 with fraction 50, the same
  // instant.
  if (fraction < 0) {
    --seconds;
    fraction += state.ticks_per_second;
  }
  const auto as_time = static_cast<std::time_t>(seconds);
  std::tm local{};
  // Either call can fail: localtime_r on a year it cannot hold, strftime when the text does not
  // fit. What strftime leaves in the buffer is then unspecified, so the fallback writes the text
  // anew from the original ticks.
  if (localtime_r(&as_time, &local) == nullptr ||
      std::strftime(out, sizeof out, "%Y-%m-%dT%H:%M:%S", &local) == 0) {
    duration_text plain;
    format_duration(state, ticks, plain);
    std::snprintf(out, sizeof out, "%s", plain.text);
    return;
  }
  std::size_t length = std::strlen(out);
  if (state.ticks_per_second != 1) {
    length += static_cast<std::size_t>(
        std::snprintf(out + length, sizeof out - length, ".%02" PRId64, fraction));
  }
  constexpr long seconds_per_minute = 60;
  constexpr long minutes_per_hour = 60;
  // The offset is the one in force at that local time, summer time included. Sign and size are
  // split because division and remainder of a negative number would both carry a minus: -12600
  // seconds are -210 minutes, written as -03:30.
  const long offset_minutes = local.tm_gmtoff / seconds_per_minute;
  const long magnitude = offset_minutes < 0 ? -offset_minutes : offset_minutes;
  std::snprintf(out + length, sizeof out - length, "%c%02ld:%02ld", offset_minutes < 0 ? '-' : '+',
                magnitude / minutes_per_hour, magnitude % minutes_per_hour);
}

// A field as RFC 4180 has it: quoted, with its quotes doubled, when it holds a comma, a quote
// or a line break.
void write_field(output_sink& sink, const char* text) {
  if (std::strpbrk(text, ",\"\r\n") == nullptr) {
    sink_text(sink, text);
    return;
  }
  sink_write(sink, "\"", 1);
  for (const char* quote = std::strchr(text, '"'); quote != nullptr;
       quote = std::strchr(text, '"')) {
    // Each piece runs up to and including the quote found, and the next write adds its double. The
    // field a"b goes out as an opening quote, a", a second quote, b and the closing quote.
    sink_write(sink, text, static_cast<std::size_t>(quote - text) + 1);
    sink_write(sink, "\"", 1);
    text = quote + 1;
  }
  sink_text(sink, text);
  sink_write(sink, "\"", 1);
}

// number, path and time of one side as the shoot was, or three empty fields.
void write_side(const run_state& state, output_sink& sink, side which, std::int32_t number,
                std::int64_t time) {
  // Three commas, because the filled branch below also ends each of its three fields with one.
  // Both branches must write the same number, or the later columns shift.
  if (number == 0) {
    sink_text(sink, ",,,");
    return;
  }
  char path[path_capacity];
  char time_text[time_text_capacity];
  image_path(state, side_folder(state, which), number, path);
  format_iso_time(state, time, time_text);
  sink_printf(sink, "%d,", number);
  write_field(sink, path);
  sink_printf(sink, ",%s,", time_text);
}

void write_path_after(const run_state& state, output_sink& sink, const pair_row& row, side which) {
  char path[companion_path_capacity];
  path_after(state, row, which, path);
  // An empty path writes nothing, which leaves the field empty. The separators belong to
  // write_row.
  if (path[0] != '\0') {
    write_field(sink, path);
  }
}

const char* status_name(pair_status status) {
  switch (status) {
  case pair_status::pair:
    return "pair";
  case pair_status::lone_left:
    return "lone-left";
  case pair_status::lone_right:
    return "lone-right";
  case pair_status::ambiguous:
    return "ambiguous";
  }
  // Reached only by a value outside the four enumerators, since each case returns.
  return "pair";
}

void write_row(const run_state& state, output_sink& sink, const pair_row& row) {
  sink_printf(sink, "%s,", status_name(row.status));
  write_side(state, sink, side::left, row.left_number, row.left_time);
  write_side(state, sink, side::right, row.right_number, row.right_time);
  // A difference needs both images. For a lone image the field stays empty, but its comma is still
  // written below.
  if (row.left_number != 0 && row.right_number != 0) {
    duration_text difference;
    format_duration(state, row.difference, difference);
    sink_text(sink, difference.text);
  }
  sink_write(sink, ",", 1);
  write_path_after(state, sink, row, side::left);
  sink_write(sink, ",", 1);
  write_path_after(state, sink, row, side::right);
  sink_write(sink, "\n", 1);
}

} // namespace

namespace {

// The rows, the CSV output's buffer and each side's doubt marks, one after another.
void carve_pair_records(pair_record_store& store, block_carver& carver, std::size_t row_count,
                        std::size_t output_capacity, std::size_t numbers) {
  // Runs twice with the same arguments, first to add up the size and then to hand out the
  // pointers. Both passes must take the same pieces in the same order, or the block would not
  // match its measure. The pointers set by the first pass are not for use.
  store.rows = carver.take<pair_row>(row_count);
  store.output_buffer = carver.take<char>(output_capacity);
  store.doubt_left = carver.take<std::int32_t>(numbers);
  store.doubt_right = carver.take<std::int32_t>(numbers);
}

} // namespace

// Returns keep_going when the records are ready or not wanted, and 1 when the allocation failed,
// which allocate_block has already reported.
int allocate_pair_records(run_state& state) {
  if (!keeps_records(state)) {
    return keep_going;
  }
  pair_record_store& store = state.pair_records;
  // The most rows arise when every number has an image on both sides and none pair: a range of 100
  // numbers can give 200 lone rows.
  const std::size_t row_count = 2 * static_cast<std::size_t>(state.range_count);
  const std::size_t output_capacity = state.opt_csv != 0 ? csv_buffer_capacity : 0;
  const auto numbers = static_cast<std::size_t>(state.range_count);
  block_carver measure;
  carve_pair_records(store, measure, row_count, output_capacity, numbers);
  void* block = allocate_block(state, measure.size(), block_fill::as_found);
  if (block == nullptr) {
    return 1;
  }
  store.block.reset(block);
  block_carver carver(block);
  carve_pair_records(store, carver, row_count, output_capacity, numbers);
  store.capacity = static_cast<std::int32_t>(row_count);
  store.count = 0;
  if (output_capacity == 0) {
    store.output_buffer = nullptr;
  }
  store.output_capacity = output_capacity;
  // The block comes as found, so the marks must be cleared before any are set. The rows need no
  // clearing, because count starts at 0 and only rows already added are read.
  std::fill(store.doubt_left, store.doubt_left + numbers, 0);
  std::fill(store.doubt_right, store.doubt_right + numbers, 0);
  store.doubts_marked = 0;
  return keep_going;
}

namespace {

void record_pair(run_state& state, const plan_entry& entry) {
  const std::int64_t left_time = state.scanned_times_left[entry.left_number - state.range_start];
  const std::int64_t right_time = state.scanned_times_right[entry.right_number - state.range_start];
  // Images that already share a number need no renaming. Otherwise both take the lower one: left
  // 12 and right 15 both end as 12, but a failed entry keeps 12 and 15.
  const bool renamed = state.opt_rename != 0 && entry.left_number != entry.right_number;
  const bool named_alike = renamed && entry.failed == 0;
  const std::int32_t shared_number =
      entry.left_number < entry.right_number ? entry.left_number : entry.right_number;
  pair_row row;
  row.left_time = left_time;
  row.right_time = right_time;
  row.expected_delta = entry.expected_delta;
  row.difference = entry.difference;
  row.left_number = entry.left_number;
  row.right_number = entry.right_number;
  row.left_name_number = named_alike ? shared_number : entry.left_number;
  row.right_name_number = named_alike ? shared_number : entry.right_number;
  set_row_status(state, row, pair_status::pair);
  add_row(state, row);
}

// Also true for a file that is set aside instead. set_aside tells the two apart.
bool deleted(const run_state& state, const plan_entry& entry) {
  return state.opt_rename != 0 && entry.failed == 0;
}

std::uint8_t set_aside(const run_state& state, const plan_entry& entry) {
  return deleted(state, entry) && state.opt_aside != 0 ? 1 : 0;
}

// A file set aside keeps its name, in Lone.
std::int32_t lone_name_number(const run_state& state, const plan_entry& entry,
                              std::int32_t number) {
  // 0 stands for no file left, which path_after turns into an empty path. The number stays when
  // nothing was renamed, the entry failed or the file was set aside.
  return deleted(state, entry) && set_aside(state, entry) == 0 ? 0 : number;
}

void record_lone(run_state& state, const plan_entry& entry) {
  pair_row row;
  if (entry.kind == plan_kind::lone_left) {
    const std::int64_t time = state.scanned_times_left[entry.left_number - state.range_start];
    row.left_time = time;
    row.expected_delta = entry.expected_delta;
    row.left_number = entry.left_number;
    row.left_name_number = lone_name_number(state, entry, entry.left_number);
    row.left_aside = set_aside(state, entry);
    // Must follow the assignment of the number, because set_row_status finds the image's doubt
    // mark through it.
    set_row_status(state, row, pair_status::lone_left);
  } else {
    const std::int64_t time = state.scanned_times_right[entry.right_number - state.range_start];
    row.right_time = time;
    row.expected_delta = entry.expected_delta;
    row.right_number = entry.right_number;
    row.right_name_number = lone_name_number(state, entry, entry.right_number);
    row.right_aside = set_aside(state, entry);
    set_row_status(state, row, pair_status::lone_right);
  }
  add_row(state, row);
}

} // namespace

void path_after(const run_state& state, const pair_row& row, side which,
                char (&out)[companion_path_capacity]) {
  const std::int32_t number = which == side::left ? row.left_name_number : row.right_name_number;
  const bool aside = (which == side::left ? row.left_aside : row.right_aside) != 0;
  out[0] = '\0';
  if (number == 0) {
    return;
  }
  char name[path_capacity];
  bare_name(state, number, name);
  if (aside) {
    lone_path_of(state, which, name, out);
  } else {
    std::snprintf(out, sizeof out, "%s/%s", side_folder(state, which), name);
  }
}

void record_plan_rows(run_state& state) {
  if (state.pair_records.rows == nullptr) {
    return;
  }
  // Starting from 0 lets a second call replace the rows instead of adding to them. Each row takes
  // the entry's failed flag as it stands now, so a failure noted later does not reach the list.
  state.pair_records.count = 0;
  for (std::int32_t index = 0; index < state.plan.count; ++index) {
    const plan_entry& entry = state.plan.entries[index];
    if (entry.kind == plan_kind::pair) {
      record_pair(state, entry);
    } else {
      record_lone(state, entry);
    }
  }
}

void write_pair_list(run_state& state) {
  if (state.opt_csv == 0) {
    return;
  }
  // On a terminal shared with the report, the walk's lines come first.
  std::fflush(stderr);
  const pair_record_store& store = state.pair_records;
  output_sink sink{STDOUT_FILENO, store.output_buffer, store.output_capacity};
  // These ten names must keep the order in which write_row and write_side put out their fields.
  sink_text(sink, "status,left_number,left_path,left_time,right_number,right_path,right_time,"
                  "difference,left_path_after,right_path_after\n");
  for (std::int32_t index = 0; index < store.count; ++index) {
    write_row(state, sink, store.rows[index]);
  }
  // The sink keeps its first error and writes nothing after it, so this one check covers every
  // row. The flush comes first in the condition so that it runs even when output_closed is set; in
  // that case there may be no error number, and EBADF supplies the reason.
  if (!sink_flush(sink) || state.output_closed != 0) {
    say(state, "standard output: %s\n", std::strerror(sink.error != 0 ? sink.error : EBADF));
    ++state.failed_operations;
  }
}
