// The run's one state record and the types it holds; every phase reads and writes it.
// In: nothing but its own headers' data types; out: the record, which starts as the defaults
// below and is filled phase by phase (the options, the range, the tables, the plan, the reports).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "auto_work.h"

#include <pthread.h>
#include <sys/types.h>
#include <unistd.h>

#include "exiftool_session.h"

// Largest number of image numbers one run may cover; the per-number tables are sized to the range.
constexpr std::int32_t max_range = 1000000;

// A phase returns this when the run goes on; any other value is the exit status of the run.
constexpr int keep_going = -1;

// Seconds an exiftool query waits for its answer unless PAIRSIFT_EXIFTOOL_TIMEOUT says otherwise.
constexpr std::int32_t default_exiftool_timeout = 30;

// Most threads, or exiftool processes, one run sets to work at once.
constexpr std::int32_t max_jobs = 16;

constexpr std::size_t name_capacity = 1024;  // my_name, reference_text
constexpr std::size_t path_capacity = 256;   // image paths and bare names
constexpr std::size_t answer_capacity = 256; // one typed answer
constexpr std::size_t time_text_capacity = 128;

enum class side { left, right };

union option_target {
  std::int32_t* flag; // toggle: 0 or 1
  const char** text;  // value option: refers to a command-line argument or a default
};

struct option_entry {
  const char* name; // first character: '-' toggle, '=' value option; then the name typed after '-'
  option_target target;
  const char* description; // shown in the usage listing
};

constexpr std::size_t option_count = 22;

// The file-name pattern split at its first run of '#'. The pieces point into the pattern text,
// which lives for the whole run, so no user text is ever copied into a printf format.
struct name_format {
  const char* prefix = nullptr; // nullptr: the pattern has no '#', every name is empty
  std::size_t prefix_length = 0;
  int width = 0;                // zero-padded digits of the number, at least this many
  const char* suffix = nullptr; // everything after the first run of '#'
};

struct free_deleter {
  void operator()(void* block) const {
    std::free(block);
  }
};

// Descriptors of the two folders while this run holds their locks; -1 when none is held.
// Closing a descriptor releases its lock, so the locks end with the run on every way out.
struct folder_lock_pair {
  int left = -1;
  int right = -1;
  folder_lock_pair() = default;
  folder_lock_pair(const folder_lock_pair&) = delete;
  folder_lock_pair& operator=(const folder_lock_pair&) = delete;
  ~folder_lock_pair() {
    if (left >= 0) {
      close(left);
    }
    if (right >= 0) {
      close(right);
    }
  }
};

// The thirteen settings read together with the capture times, kept for the exif comparison so
// that no image is asked twice. Slot numbers follow their file through renames.
constexpr std::size_t kept_settings_capacity = 256; // one settings line; longer ones are not kept
struct kept_settings_store {
  std::unique_ptr<void, free_deleter> block; // slot tables and texts, allocated once by -e
  std::int32_t* slot_left = nullptr;         // per number: slot of its settings, -1 none
  std::int32_t* slot_right = nullptr;
  char* texts = nullptr;     // capacity slots of kept_settings_capacity characters
  std::int32_t capacity = 0; // slots in all
  std::int32_t used = 0;     // slots filled
};

// The run's plan, made before anything is printed or changed: one entry per pair and per lone
// image, in the order of the report's lines. With opt_rename a pair whose numbers differ renames
// one file to the smaller number and a lone image is deleted.
enum class plan_kind : std::uint8_t { pair, lone_left, lone_right };

struct plan_entry {
  // The absolute adjusted difference the walk found: of the pair, or of a lone image to its
  // closest image; and the expected left-minus-right difference it was taken against, ticks.
  std::int64_t difference = 0;
  std::int64_t expected_delta = 0;
  std::int32_t left_number = 0; // the walk's numbers; 0 for the missing side
  std::int32_t right_number = 0;
  std::int32_t closest_number = 0; // lone: the other side's closest number, 0 none within a day
  std::int32_t index_conflict = 0; // pair: a partner entry already stood at the new number
  plan_kind kind = plan_kind::pair;
  std::uint8_t failed = 0; // set while carrying out: the image's own change failed
};

struct run_plan {
  std::unique_ptr<void, free_deleter> block; // the entries, allocated once with the tables
  plan_entry* entries = nullptr;
  std::int32_t capacity = 0; // two a number: every left once, every right at most once alone
  std::int32_t count = 0;
  // Per index of the tables as the walk leaves them: the entry of the pair whose left image
  // stands there, wherever left_right_index names a partner.
  std::int32_t* pair_entry = nullptr;
};

// A time's local calendar fields, read on one thread before the report's lines are written on
// several: the time zone's conversion holds a lock that would queue the threads one behind the
// other.
struct local_clock_time {
  std::int32_t year = 0;
  std::uint8_t month = 0; // 1 to 12
  std::uint8_t day = 0;
  std::uint8_t weekday = 0; // 0 Sunday
  std::uint8_t hour = 0;
  std::uint8_t minute = 0;
  std::uint8_t second = 0;  // 60 in a leap second
  std::uint8_t written = 0; // 1: the text is written from these fields; 0: as a single thread would
};

// The work space of the report's lines on a run that changes nothing, allocated once: a text
// buffer per share and the local times of the entries of one round. A round holds as many lines
// as fit the buffers at their longest: lines whose times are written from their fields are
// shorter than lines with a time text of another kind, so rounds without those are longer.
struct report_space {
  std::unique_ptr<void, free_deleter> block;
  char* text = nullptr;                   // share_capacity bytes for each share
  std::size_t share_capacity = 0;         // bytes
  std::size_t longest_line = 0;           // bytes, any line
  std::size_t longest_field_line = 0;     // bytes, a line with both times from their fields
  local_clock_time* times = nullptr;      // two per entry of the longest round
  std::int32_t shares = 0;                // 1 to max_jobs
  std::int32_t entries_per_share = 0;     // of a round of lines with times from their fields
  std::int32_t any_entries_per_share = 0; // of any round
};

// The files beside the images that travel with them under -r: per number a mask of the kinds
// (suffixes such as ".JPG" or ".PEF.xmp") found in one read of each folder. Allocated once, only
// in runs that change files.
constexpr std::int32_t max_companion_kinds = 64;      // bits of one mask
constexpr std::size_t companion_path_capacity = 1024; // folder, "/", a name of up to 255 bytes

struct companion_side {
  std::uint64_t* files = nullptr;            // per number: kinds present as a file or symbolic link
  std::uint64_t* occupied = nullptr;         // per number: kinds present as any entry (folders too)
  std::uint8_t* image_entry = nullptr;       // per number: 1 where an entry bears the image's name
  std::uint64_t* taken = nullptr;            // the plan's check: occupied as the steps go
  std::uint8_t* image_taken = nullptr;       // the plan's check: image_entry as the steps go
  char (*suffixes)[path_capacity] = nullptr; // each kind's suffix, beginning with "."
  std::int32_t kind_count = 0;
  std::int32_t order[max_companion_kinds] = {}; // the kinds in byte order of their suffixes
  char* read_buffer = nullptr;                  // the folder's entries, a chunk at a time
  std::size_t read_capacity = 0;
  // How the read ended, said by the reading thread and reported by the run's own.
  const char* failed_call = nullptr; // "open" or "getdents64"; nullptr when it did not fail
  int read_error = 0;                // its errno
  std::int32_t too_many_kinds = 0;   // more kinds than a mask has bits
};

struct run_state;

struct companion_store {
  std::unique_ptr<void, free_deleter> block;
  companion_side left;
  companion_side right;
  run_state* reading_state = nullptr; // what the two reading threads read into
  pthread_t readers[2] = {};          // left and right, while the scan runs
  std::int32_t readers_started[2] = {};
  std::int32_t read_done = 0; // both folders were read, well or not
  std::int32_t looked_up = 0; // both were read well: the masks hold
};

// What the walk reported, one row per pair and per lone image in the order of its lines, kept
// for the pair list (-c) and the picture (-g). An image in doubt is ambiguous whatever the walk
// made of it.
enum class pair_status : std::uint8_t { pair, lone_left, lone_right, ambiguous };

// The doubt of -a a row's images lie in: none, an ambiguous stretch, or a lone left and a lone
// right that may be one shot. A doubt the run settles would be a kind of its own here, its rows
// then pairs again.
enum class doubt_kind : std::uint8_t { none, stretch, one_shot };

struct pair_row {
  std::int64_t left_time = 0;      // ticks as the walk showed them; 0 for a lone right image
  std::int64_t right_time = 0;     // 0 for a lone left image
  std::int64_t expected_delta = 0; // the plan entry's expected left-minus-right difference, ticks
  std::int64_t difference = 0;     // a pair's absolute adjusted difference, from its plan entry
  std::int32_t left_number = 0;    // the walk's numbers; 0 for the missing side
  std::int32_t right_number = 0;
  std::int32_t left_name_number = 0;  // the number in the file's name after the run; 0 when
  std::int32_t right_name_number = 0; // the side has no image or its file was deleted
  std::uint8_t left_aside = 0;        // 1: the file was set aside, into its folder's Lone
  std::uint8_t right_aside = 0;
  pair_status status = pair_status::pair;
  doubt_kind doubt = doubt_kind::none;
  std::int32_t doubt_index = 0; // of the doubt in work.stretches or work.possible
};

struct pair_record_store {
  std::unique_ptr<void, free_deleter> block; // rows and the output buffer, allocated once
  pair_row* rows = nullptr;
  std::int32_t capacity = 0; // two a number: every image of both sides at most once
  std::int32_t count = 0;
  char* output_buffer = nullptr;
  std::size_t output_capacity = 0;
  // Per number: 0, or which doubt of -a holds the image: 1 + a stretch's index, then
  // 1 + stretch_count + a "may be one shot" pair's index.
  std::int32_t* doubt_left = nullptr;
  std::int32_t* doubt_right = nullptr;
  std::int32_t doubts_marked = 0; // the marks were taken from the doubts
};

// What one time bin of a large picture (-g) holds: counts per kind, the span of its times and
// of its pairs' deviations from their expected deltas, and the lowest and highest number of each
// kind.
struct picture_bin {
  std::int32_t pairs = 0;
  std::int32_t lone_left = 0;
  std::int32_t lone_right = 0;
  std::int32_t ambiguous = 0;
  double first_second = 0; // earliest and latest shot in the bin
  double last_second = 0;
  double lowest_deviation = 0; // seconds, over its pairs
  double highest_deviation = 0;
  std::int32_t lone_left_low = 0; // numbers, 0 when none
  std::int32_t lone_left_high = 0;
  std::int32_t lone_right_low = 0;
  std::int32_t lone_right_high = 0;
  std::int32_t ambiguous_low = 0; // left numbers, or right ones of lone right images
  std::int32_t ambiguous_high = 0;
};

// The work space of the picture (-g), allocated once: one time per row to find the nights, the
// time bins with the pairs of each bin counted by deviation, the output buffer, and the name the
// file is written under before it is renamed.
struct picture_store {
  std::unique_ptr<void, free_deleter> block;
  double* row_seconds = nullptr; // one time per row, sorted while the picture is laid out
  std::int32_t row_capacity = 0;
  picture_bin* bins = nullptr;
  std::int32_t bin_capacity = 0;
  std::int32_t* deviation_cells = nullptr; // per bin, its pairs in each row of the lower panel
  char* output_buffer = nullptr;
  std::size_t output_capacity = 0;
  char* temporary_path = nullptr;
  std::size_t temporary_capacity = 0;
};

// What -s made of -a's doubts: the stretches the previews settled, in order, and the counts the
// verbose plan and the no-preview line give.
struct settled_stretch {
  ambiguous_stretch stretch; // indices into the sides' tables, as -a found it
  double margin = 0;
};

struct preview_store {
  std::unique_ptr<void, free_deleter> block; // allocated once, when there is a doubt to look at
  settled_stretch* settled = nullptr;
  std::int32_t settled_count = 0;
  std::int32_t looked_at = 0;        // doubts the previews were asked about
  std::int32_t left_ambiguous = 0;   // of them, those they could not decide
  std::int32_t without_preview = 0;  // images with no preview to compare
  std::int32_t periodic_settled = 0; // a periodic delta was settled: these say how
  std::int64_t periodic_chosen = 0;  // ticks
  std::int64_t periodic_other = 0;
  double periodic_margin = 0;
  const std::int32_t* images = nullptr; // while they are read: per query, table index * 2, + 1
  std::int32_t image_count = 0;         // for a right
};

// The progress line of a long phase on a terminal.
struct progress_state {
  std::int32_t terminal = -1;  // standard error is a terminal: -1 not yet asked, 0 no, 1 yes
  std::int32_t shown = 0;      // a progress line stands on the terminal now
  const char* label = nullptr; // the phase under way; nullptr between phases
  const char* unit = nullptr;
  std::int32_t total = 0;
  std::int64_t started = 0; // monotonic milliseconds
  std::int64_t drawn = 0;
};

// The capture times of reference images outside the range, which the tables do not hold.
struct outside_reference_times {
  std::int64_t left = 0; // ticks; 0 when not read
  std::int64_t right = 0;
};

// Where a side's numbers wrapped: the last image before the wrap (the highest number) and the
// first after it (the lowest), and where the scan meets the wrap, the first number of the high
// run. All 0 when the side did not wrap.
struct counter_wrap {
  std::int32_t last_before = 0;
  std::int32_t first_after = 0;
  std::int32_t scan_step = 0;
};

// The pairs given by hand under -a: the pairing and the ones after it, as numbers, as table
// indices once the range is known (-1 outside it), and each one's verdict. Allocated once, with
// the command line read.
struct hand_pair_store {
  std::unique_ptr<void, free_deleter> block;
  std::int32_t* left_numbers = nullptr;
  std::int32_t* right_numbers = nullptr;
  std::int32_t* left_indices = nullptr;
  std::int32_t* right_indices = nullptr;
  hand_verdict* verdicts = nullptr;
  std::int32_t count = 0;
};

struct run_state {
  // Toggles, flipped by the option scan; 0 off, 1 on.
  std::int32_t opt_help = 0;      // -? and -h: usage listing
  std::int32_t opt_auto = 0;      // -a: find the clock offset and pair automatically
  std::int32_t opt_csv = 0;       // -c: the pairs as CSV on standard output after the walk
  std::int32_t opt_debug = 0;     // -d: DEBUG lines and the debug listing
  std::int32_t opt_exif_time = 0; // -e: capture times from the images' exif, in hundredths
  std::int32_t opt_first = 0;     // -f: first pair of the range is the time reference
  std::int32_t opt_ignore = 0;    // -i: serious errors do not stop a verbose run
  std::int32_t opt_last = 0;      // -l: last pair of the range is the time reference
  std::int32_t opt_number = 0;    // -n: match by image number, not by time
  std::int32_t opt_prompt = 0;    // -pr: ask for range, pairing and action
  std::int32_t opt_rename = 0;    // -r: delete lone files and rename into step (also set by menu)
  std::int32_t opt_verbose = 0;   // -v: plan and every Matching line
  std::int32_t opt_whole = 0;     // -w: the range from the lowest to the highest number present
  std::int32_t opt_settle = 0;    // -s: -a's doubts settled by comparing the previews
  std::int32_t opt_aside = 0;     // -x: lone files set aside into the folder's Lone, not deleted
  std::int32_t opt_undo = 0;      // -u: the last run that changed files taken back

  // Value settings: references to a default or to a command-line argument, never copies.
  const char* opt_left = "Raw-Left";
  const char* opt_right = "Raw-Right";
  const char* opt_pattern = "IMGP####.PEF";
  const char* opt_threshold = "10";
  const char* opt_picture = nullptr; // -g: SVG file of the pairing; none by default

  std::array<option_entry, option_count> option_list{}; // built once by the driver

  char my_name[name_capacity] = {};        // invoked name without folder and extension
  name_format opt_format;                  // image-name format built from opt_pattern
  char reference_text[name_capacity] = {}; // reference sentence; order-error sentence during scan
  char answer_line[answer_capacity] = {};  // the latest typed answer

  // Command-line position: arguments not yet consumed.
  std::int32_t args_left = 0;
  char** next_arg = nullptr;

  // Image numbers; 0 means none.
  std::int32_t range_start = 0;
  std::int32_t range_end = 0;
  std::int32_t range_count = 0; // range_end - range_start + 1 once ordered
  std::int32_t pair_left = 0;   // reference pairing, 0 when none was given
  std::int32_t pair_right = 0;
  char** more_pairings = nullptr; // -a: the pairings given after the first one
  std::int32_t more_pairing_count = 0;
  hand_pair_store hand_pairs; // -a: every pairing given, the first one included

  // Times and differences are counted in ticks: seconds, or hundredths of a second when times
  // come from the images' own capture times.
  std::int64_t ticks_per_second = 1;
  std::int64_t expected_delta = 0; // reference pair's left time minus right time
  std::int64_t threshold = 10;     // largest accepted |left - right - expected_delta|

  // Counters.
  std::int32_t serious_errors = 0; // order errors found by the scan
  counter_wrap wrap_left;          // a counter that wrapped within the range, per side
  counter_wrap wrap_right;
  std::int32_t order_errors_accepted = 0; // "Ignore errors and Continue" was answered
  std::int32_t failed_operations = 0;     // failed deletes, renames and exif starts: exit status 1

  std::int32_t last_matched_right = 0; // right number paired last; the next search starts above
  std::int32_t jobs = 1; // threads or exiftools at once, 1 to max_jobs: PAIRSIFT_JOBS or the cores
  std::int32_t output_closed = 0; // 1: standard output was closed at start (now /dev/null)
  std::int32_t undo_finished = 0; // 1: the journal finished after the lock was an undo's

  // -a: the pairs and the expected delta along the range, found before the walk. The line is
  // used in place of expected_delta wherever a difference is taken, while line_active is 1.
  auto_work auto_pairs;
  auto_result auto_found;
  std::int32_t line_active = 0;
  std::int32_t reference_contradicted = 0; // the images clearly disagree with the reference (or,
                                           // with none given, with clocks taken to agree)

  exif_tool_session exif_tool; // the exiftool processes, kept by src/exiftool.cpp
  std::int32_t exiftool_timeout = default_exiftool_timeout; // seconds a query waits; environment
  folder_lock_pair folder_locks; // held with -r and -pr from the folder checks to the end

  // With -e: how many images of each side (left, right) took each capture source, the
  // reference images' times outside the range, and the settings kept for the comparison.
  std::array<std::array<std::int32_t, 4>, 2> capture_sources{};
  std::int32_t capture_failures = 0;          // images whose exif query failed, references too
  std::int32_t capture_failures_in_range = 0; // of them in the range, counted as from the file
  outside_reference_times outside_reference;
  kept_settings_store kept_settings;

  run_plan plan;                  // every run: pairs, lone images, deletes and renames
  report_space report;            // the report's lines on several threads
  companion_store companions;     // with opt_rename, once the plan is made
  pair_record_store pair_records; // with -c or -g
  picture_store picture;          // with -g
  preview_store previews;         // with -s
  progress_state progress;        // the exif phase and the capture-time read, on a terminal

  // Per-number tables, range_count entries each, index = number - range_start. Times are ticks
  // since the epoch, 0 for an absent file. All of them live in one block allocated before the scan.
  std::unique_ptr<void, free_deleter> table_block;
  std::int64_t* times_left = nullptr; // live: cleared for lone images, moved by renames
  std::int64_t* times_right = nullptr;
  std::int64_t* scanned_times_left = nullptr; // as scanned, never changed
  std::int64_t* scanned_times_right = nullptr;
  std::int32_t* left_right_index = nullptr; // partner's right number per left number, 0 none
  std::uint8_t* found_left = nullptr;       // 1 where the scan found the file, else 0
  std::uint8_t* found_right = nullptr;
  std::uint8_t* order_error_left = nullptr;  // 1 where the image is older than the side's last
  std::uint8_t* order_error_right = nullptr; // found image before it, and not excused

  static constexpr std::array<const char*, 13> exif_labels = {
      "ImageWidth",   "ImageHeight",  "FocalLength",     "FocusRangeIndex", "ISO",
      "ExposureTime", "FNumber",      "ExposureProgram", "PictureMode",     "PictureMode2",
      "FocusMode",    "MeteringMode", "FlashMode"};
};
