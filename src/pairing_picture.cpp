// The picture of a pairing: an SVG of the walk's rows, written beside its name and renamed.
#include "pairing_picture.h"

#include "block_carving.h"
#include "clock_segments.h"
#include "delta_line.h"
#include "image_catalogue.h"
#include "messages.h"
#include "output_sink.h"
#include "pair_list.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <string_view>

namespace {

// The page, in pixels.
constexpr int page_width = 1200;
constexpr int page_height = 600;
constexpr int plot_left = 90;
constexpr int plot_columns = 1080;
constexpr int plot_right = plot_left + plot_columns;
constexpr int plot_margin = 10; // between the plot's edge and its first and last shot
constexpr int title_y = 28;
constexpr int subtitle_y = 48;
constexpr int segment_line_y = 64; // the clock segments of -a, when there are several
constexpr int upper_top = 78;
constexpr int left_row_top = 84;
constexpr int left_row_bottom = 112;
constexpr int right_row_top = 164;
constexpr int right_row_bottom = 192;
constexpr int upper_bottom = 200;
constexpr int time_axis_y = 206;
constexpr int offset_top = 268;
constexpr int offset_rows = 192;
constexpr int offset_axis_y = offset_top + offset_rows;
constexpr int caption_y = offset_axis_y + 52;
constexpr int legend_y = 574;
constexpr int left_row_middle = (left_row_top + left_row_bottom) / 2;
constexpr int right_row_middle = (right_row_top + right_row_bottom) / 2;
constexpr int between_rows = (left_row_bottom + right_row_top) / 2;
constexpr int row_label_gap = 10;    // between a row's name and the plot
constexpr int text_baseline = 4;     // lifts a label's baseline to centre it on a mark
constexpr int tick_label_drop = 18;  // a time label below its tick
constexpr int date_label_drop = 34;  // the date of a day's start below the time labels
constexpr int date_tick_length = 26; // the tick of a day's start reaches down to its date
constexpr int axis_tick_length = 5;
constexpr int lone_number_rise = 3;  // a lone left image's number above its row
constexpr int lone_number_drop = 11; // a lone right image's number below its row
constexpr int scale_text_drop = 8;   // a strip's scale below its top
constexpr int value_label_gap = 8;
constexpr int legend_text_offset = 22;
constexpr double character_width = 6.6; // of the 12 px sans-serif labels, a little generous
constexpr double number_width = 6.4;    // of the 10 px numbers on the marks: a digit's width
constexpr double label_room = 8;        // between two labels on one line
constexpr double lone_radius = 4.5;     // of a lone image's circle or diamond
constexpr double cross_half = 2.5;      // of an ambiguous pair's cross
constexpr double bar_inset = 0.3;       // between a bin's bar and its neighbour
constexpr double thinnest_bar = 2;      // a bar of one image still shows
constexpr int strip_count = 4;          // pairs, lone left, lone right, ambiguous
constexpr int strip_top = 84;
constexpr int strip_height = 24;
constexpr int strip_pitch = 29;

// Each gap longer than this between two shots (a night, a long break) is drawn narrow; more
// gaps than the picture holds raise it until they fit.
constexpr double night_gap = 3600;
constexpr int max_clusters = 40;
constexpr int gap_columns = 14;

// Up to this many rows each mark is drawn with its own title, unless too many would overlap;
// beyond it the rows are counted in bins of bin_columns pixels.
constexpr std::int32_t most_single_marks = 2000;
constexpr double overlap_columns = 1.0; // two marks nearer than this overlap
constexpr double largest_overlap = 0.5; // share of neighbouring marks that may overlap: bursts
constexpr int bin_columns = 4;
constexpr int bin_count = plot_columns / bin_columns;
// Beyond the single marks the lower panel counts each bin's pairs in cells of this many pixels
// of deviation, shaded by how many fall in them.
constexpr int cell_rows = 6;
constexpr int cell_count = offset_rows / cell_rows;
constexpr int shade_count = 4;
constexpr std::size_t cell_total = static_cast<std::size_t>(bin_count) * cell_count;

constexpr double seconds_per_minute = 60;
constexpr double seconds_per_hour = 3600;
constexpr double seconds_per_day = 86400;
constexpr double offset_headroom = 0.12; // of the offset panel's span, above and below
constexpr std::size_t mark_text_capacity = 1024;
constexpr std::size_t swatch_capacity = 256;
constexpr std::size_t value_label_capacity = 64;
constexpr std::size_t picture_buffer_capacity = std::size_t{64} * 1024;
constexpr std::size_t temporary_capacity = 4096;

// A palette told apart by colour-blind eyes too (Okabe and Ito), and a shape for every kind:
// left shots blue ticks, right shots bluish green ticks, lone left images vermillion circles,
// lone right images orange diamonds, ambiguous stretches hatched in reddish purple with crosses
// for their pairs' offsets, the band pale sky blue.
constexpr const char* left_colour = "#0072B2";
constexpr const char* right_colour = "#009E73";
constexpr const char* band_colour = "#56B4E9";
constexpr const char* line_colour = "#999999";

constexpr const char* style_sheet =
    "<style>\n"
    ".l{stroke:#0072B2;stroke-width:1.4}.r{stroke:#009E73;stroke-width:1.4}\n"
    ".j{stroke:#999;stroke-width:0.8;fill:none}.ja{stroke:#CC79A7;stroke-width:1;"
    "stroke-dasharray:3 2;fill:none}\n"
    ".a{stroke:#CC79A7;stroke-width:2.2}.ll{fill:#D55E00}.lr{fill:#E69F00;stroke:#7a5500;"
    "stroke-width:0.6}\n"
    ".d{fill:#000}.x{stroke:#CC79A7;stroke-width:1.6}.n{font-size:10px;paint-order:stroke;stroke:#"
    "fff;stroke-width:3px;"
    "stroke-linejoin:round}\n"
    ".bp{fill:#0072B2}.bl{fill:#D55E00}.br{fill:#E69F00}.ba{fill:url(#hatch);stroke:#CC79A7;"
    "stroke-width:0.6}\n"
    ".c1{fill:#000;fill-opacity:0.18}.c2{fill:#000;fill-opacity:0.38}.c3{fill:#000;fill-opacity:"
    "0.62}.c4{fill:#000;fill-opacity:0.9}\n"
    ".h{fill:url(#hatch)}.g{fill:#eee}.sv{fill:none;stroke:#0072B2;stroke-width:1.2;"
    "stroke-dasharray:2 2}\n"
    "</style>\n"
    "<defs><pattern id=\"hatch\" width=\"6\" height=\"6\" patternUnits=\"userSpaceOnUse\" "
    "patternTransform=\"rotate(45)\"><rect width=\"6\" height=\"6\" fill=\"#CC79A7\" "
    "fill-opacity=\"0.14\"/><path d=\"M1 0V6\" stroke=\"#CC79A7\" stroke-width=\"1.6\"/></pattern>"
    "</defs>\n";

// The shooting seen as stretches of time between the long gaps, each drawn to one scale.
struct time_cluster {
  double first = 0; // seconds since the epoch
  double last = 0;
};

struct time_axis {
  std::array<time_cluster, max_clusters> clusters{};
  int count = 0;
  double columns_per_second = 0;
};

// What the drawing of one picture needs besides the rows.
struct canvas {
  const run_state* state;
  output_sink* sink;
  time_axis axis;
  bool binned;
  double tolerance;     // seconds: -t, or the tolerance -a learnt
  double deviation_low; // seconds at the bottom and the top of the lower panel
  double deviation_high;
  long zone_offset; // seconds east of UTC at the first shot
};

// The entity for a character that SVG text cannot hold as it is, or nullptr.
const char* markup_entity(unsigned char c) {
  switch (c) {
  case '&':
    return "&amp;";
  case '<':
    return "&lt;";
  case '>':
    return "&gt;";
  case '"':
    return "&quot;";
  default:
    return nullptr;
  }
}

// Bytes of the well-formed UTF-8 sequence at byte, or 0 when none starts there.
int utf8_length(const unsigned char* byte) {
  constexpr unsigned char continuation_mask = 0xc0;
  constexpr unsigned char continuation = 0x80;
  const unsigned char lead = *byte;
  int length = 0;
  if (lead >= 0xc2 && lead <= 0xdf) { // NOLINT(readability-magic-numbers): UTF-8 lead bytes
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) { // NOLINT(readability-magic-numbers)
    length = 3;
  } else if (lead >= 0xf0 && lead <= 0xf4) { // NOLINT(readability-magic-numbers)
    length = 4;
  }
  for (int next = 1; next < length; ++next) {
    if ((byte[next] & continuation_mask) != continuation) {
      return 0;
    }
  }
  return length;
}

// Text for an SVG text node: markup characters escaped, control characters and bytes that are no
// UTF-8 shown as '?', so that any folder name gives a well-formed file.
void write_text(output_sink& sink, const char* text) {
  constexpr unsigned char first_printable = 0x20;
  constexpr unsigned char delete_character = 0x7f;
  constexpr unsigned char first_non_ascii = 0x80;
  const auto* byte = reinterpret_cast<const unsigned char*>(text);
  while (*byte != '\0') {
    const unsigned char c = *byte;
    int length = 1;
    if (const char* entity = markup_entity(c); entity != nullptr) {
      sink_text(sink, entity);
    } else if (c < first_non_ascii) {
      const bool control = c < first_printable || c == delete_character;
      sink_write(sink, control ? "?" : reinterpret_cast<const char*>(byte), 1);
    } else if (length = utf8_length(byte); length == 0) {
      sink_write(sink, "?", 1);
      length = 1;
    } else {
      sink_write(sink, reinterpret_cast<const char*>(byte), static_cast<std::size_t>(length));
    }
    byte += length;
  }
}

void write_label(output_sink& sink, double x, double y, const char* anchor, const char* text) {
  sink_printf(sink, "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"%s\">", x, y, anchor);
  write_text(sink, text);
  sink_text(sink, "</text>\n");
}

double seconds_of(const run_state& state, std::int64_t ticks) {
  return static_cast<double>(ticks) / static_cast<double>(state.ticks_per_second);
}

bool has_left(const pair_row& row) {
  return row.left_number != 0;
}
bool has_right(const pair_row& row) {
  return row.right_number != 0;
}
bool is_pair(const pair_row& row) {
  return has_left(row) && has_right(row);
}

// The right image's time on the left camera's clock.
double shifted_right_second(const run_state& state, const pair_row& row) {
  return seconds_of(state, row.right_time) + seconds_of(state, row.expected_delta);
}

double left_second(const run_state& state, const pair_row& row) {
  return seconds_of(state, row.left_time);
}

// Where a row stands on the time axis: its left shot, or a lone right image's shifted time.
double row_second(const run_state& state, const pair_row& row) {
  return has_left(row) ? left_second(state, row) : shifted_right_second(state, row);
}

double offset_seconds(const run_state& state, const pair_row& row) {
  return seconds_of(state, row.left_time) - seconds_of(state, row.right_time);
}

// How far a pair lies from the expected delta the walk measured it against: its own clock
// segment's line under -a.
double deviation_seconds(const run_state& state, const pair_row& row) {
  return offset_seconds(state, row) - seconds_of(state, row.expected_delta);
}

// The clock segments -a found, when it found more than one; else none.
std::int32_t segment_count(const run_state& state) {
  return state.line_active != 0 && state.auto_pairs.segment_count > 1
             ? state.auto_pairs.segment_count
             : 0;
}

std::int64_t ticks_of(const run_state& state, double second) {
  return static_cast<std::int64_t>(
      std::llround(second * static_cast<double>(state.ticks_per_second)));
}

// The tolerance that held at a left time: the window, -a's, or that of the time's segment.
double tolerance_at(const run_state& state, double tolerance, double second) {
  if (segment_count(state) == 0) {
    return tolerance;
  }
  const auto_work& work = state.auto_pairs;
  return seconds_of(state,
                    work.segments[segment_of_left_time(work, ticks_of(state, second))].tolerance);
}

double x_of(const canvas& picture, double second) {
  const time_axis& axis = picture.axis;
  double x = plot_left + plot_margin;
  for (int index = 0; index < axis.count; ++index) {
    const time_cluster& cluster = axis.clusters[static_cast<std::size_t>(index)];
    if (second <= cluster.last || index == axis.count - 1) {
      const double inside = std::clamp(second, cluster.first, cluster.last) - cluster.first;
      return x + inside * axis.columns_per_second;
    }
    x += (cluster.last - cluster.first) * axis.columns_per_second + gap_columns;
  }
  return x;
}

double y_of_deviation(const canvas& picture, double deviation) {
  const double share =
      (deviation - picture.deviation_low) / (picture.deviation_high - picture.deviation_low);
  const double y = offset_axis_y - share * offset_rows;
  return std::clamp(y, static_cast<double>(offset_top), static_cast<double>(offset_axis_y));
}

// Appends to a text buffer, cutting what does not fit.
template <std::size_t capacity>
void append(char (&text)[capacity], const char* format, ...) __attribute__((format(printf, 2, 3)));
template <std::size_t capacity>
void append(char (&text)[capacity], const char* format, // NOLINT(cert-dcl50-cpp): printf-checked
            ...) {
  const std::size_t length = std::strlen(text);
  if (length + 1 >= capacity) {
    return;
  }
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(text + length, capacity - length, format, arguments);
  va_end(arguments);
}

// A difference in seconds with its sign, whole or with two decimals as the report shows them.
void signed_seconds(const run_state& state, double seconds, char (&out)[value_label_capacity]) {
  const auto ticks = static_cast<std::int64_t>(
      std::llround(seconds * static_cast<double>(state.ticks_per_second)));
  duration_text text;
  format_duration(state, ticks, text);
  std::snprintf(out, sizeof out, "%s%s s", ticks > 0 ? "+" : "", text.text);
}

// "Raw-Left/IMGP0012.PEF (Sat 18-05-2024 10:00:03)", as the report lines name an image.
void append_image(const run_state& state, char (&text)[mark_text_capacity], const pair_row& row,
                  side which, std::int64_t ticks) {
  char path[companion_path_capacity];
  char time_text[time_text_capacity];
  const bool aside = (which == side::left ? row.left_aside : row.right_aside) != 0;
  if (aside) {
    path_after(state, row, which, path);
  } else {
    char image[path_capacity];
    image_path(state, side_folder(state, which),
               which == side::left ? row.left_name_number : row.right_name_number, image);
    std::memcpy(path, image, std::strlen(image) + 1);
  }
  format_match_time(state, ticks, time_text);
  append(text, "%s (%s)", path, time_text);
}

// The hover text of one row: its kind, its images with their times, and for a pair its offset
// and its deviation from the expected delta.
void describe_row(const run_state& state, const pair_row& row, char (&text)[mark_text_capacity]) {
  text[0] = '\0';
  const char* kind = row.status == pair_status::ambiguous ? "ambiguous"
                     : is_pair(row)                       ? "pair"
                     : has_left(row)                      ? "lone left"
                                                          : "lone right";
  append(text, "%s: ", kind);
  if (has_left(row)) {
    append_image(state, text, row, side::left, row.left_time);
  }
  if (is_pair(row)) {
    append(text, " and ");
  }
  if (has_right(row)) {
    append_image(state, text, row, side::right, row.right_time);
  }
  if (is_pair(row)) {
    char offset[value_label_capacity];
    char deviation[value_label_capacity];
    signed_seconds(state, offset_seconds(state, row), offset);
    signed_seconds(state, deviation_seconds(state, row), deviation);
    append(text, ", left minus right %s, deviation %s", offset, deviation);
  }
}

void write_title(output_sink& sink, const char* text) {
  sink_text(sink, "<title>");
  write_text(sink, text);
  sink_text(sink, "</title>");
}

struct row_counts {
  std::int32_t pairs = 0;
  std::int32_t lone_left = 0;
  std::int32_t lone_right = 0;
  std::int32_t ambiguous = 0; // rows in an ambiguous stretch, paired or lone
};

// Kind for kind the rows of the pair list, so the title and -c always agree.
row_counts count_rows(const pair_record_store& store) {
  row_counts counts;
  for (std::int32_t index = 0; index < store.count; ++index) {
    switch (store.rows[index].status) {
    case pair_status::pair:
      ++counts.pairs;
      break;
    case pair_status::lone_left:
      ++counts.lone_left;
      break;
    case pair_status::lone_right:
      ++counts.lone_right;
      break;
    case pair_status::ambiguous:
      ++counts.ambiguous;
      break;
    }
  }
  return counts;
}

// The rows' times in order, in the work space.
std::int32_t sort_row_seconds(const run_state& state) {
  const pair_record_store& store = state.pair_records;
  double* seconds = state.picture.row_seconds;
  const std::int32_t count = std::min(store.count, state.picture.row_capacity);
  for (std::int32_t index = 0; index < count; ++index) {
    seconds[index] = row_second(state, store.rows[index]);
  }
  std::sort(seconds, seconds + count);
  return count;
}

std::int32_t count_gaps(const double* seconds, std::int32_t count, double longest) {
  std::int32_t gaps = 0;
  for (std::int32_t index = 1; index < count; ++index) {
    gaps += seconds[index] - seconds[index - 1] > longest ? 1 : 0;
  }
  return gaps;
}

// Stretches of shooting between the gaps longer than an hour, or than the fewest hours that
// leave no more stretches than the picture holds. The shortest shooting drawn is ten seconds.
time_axis lay_out_time(const double* seconds, std::int32_t count, double room) {
  time_axis axis;
  double longest = night_gap;
  while (count_gaps(seconds, count, longest) >= max_clusters) {
    longest *= 2;
  }
  axis.clusters[0] = {seconds[0] - room, seconds[0] + room};
  axis.count = 1;
  for (std::int32_t index = 1; index < count; ++index) {
    if (seconds[index] - seconds[index - 1] > longest) {
      axis.clusters[static_cast<std::size_t>(axis.count++)] = {seconds[index] - room,
                                                               seconds[index] + room};
    } else {
      axis.clusters[static_cast<std::size_t>(axis.count - 1)].last = seconds[index] + room;
    }
  }
  double shooting = 0;
  for (int index = 0; index < axis.count; ++index) {
    const time_cluster& cluster = axis.clusters[static_cast<std::size_t>(index)];
    shooting += cluster.last - cluster.first;
  }
  constexpr double shortest_shooting = 10;
  if (shooting < shortest_shooting) {
    const double widen = (shortest_shooting - shooting) / (2.0 * axis.count);
    for (int index = 0; index < axis.count; ++index) {
      axis.clusters[static_cast<std::size_t>(index)].first -= widen;
      axis.clusters[static_cast<std::size_t>(index)].last += widen;
    }
    shooting = shortest_shooting;
  }
  const double columns = plot_columns - 2 * plot_margin - (axis.count - 1) * gap_columns;
  axis.columns_per_second = columns / shooting;
  return axis;
}

// Too many rows, or too many marks nearer than a pixel and a half, to draw one by one.
bool needs_bins(const canvas& picture, const double* seconds, std::int32_t count) {
  if (count > most_single_marks) {
    return true;
  }
  std::int32_t overlapping = 0;
  for (std::int32_t index = 1; index < count; ++index) {
    overlapping +=
        x_of(picture, seconds[index]) - x_of(picture, seconds[index - 1]) < overlap_columns ? 1 : 0;
  }
  return count > 1 && overlapping > largest_overlap * (count - 1);
}

// The lower panel holds the band around no deviation (of every clock segment's tolerance) and
// every pair's deviation.
void frame_deviations(canvas& picture) {
  const run_state& state = *picture.state;
  double reach = picture.tolerance;
  for (std::int32_t s = 0; s < segment_count(state); ++s) {
    reach = std::max(reach, seconds_of(state, state.auto_pairs.segments[s].tolerance));
  }
  double low = -reach;
  double high = reach;
  const pair_record_store& store = state.pair_records;
  for (std::int32_t index = 0; index < store.count; ++index) {
    const pair_row& row = store.rows[index];
    if (is_pair(row)) {
      low = std::min(low, deviation_seconds(state, row));
      high = std::max(high, deviation_seconds(state, row));
    }
  }
  const double span = std::max(high - low, 2.0 / static_cast<double>(state.ticks_per_second));
  picture.deviation_low = low - span * offset_headroom;
  picture.deviation_high = high + span * offset_headroom;
}

canvas frame_rows(const run_state& state, output_sink& sink) {
  canvas picture{&state, &sink, {}, false, 0, 0, 1, 0};
  picture.tolerance =
      seconds_of(state, state.line_active != 0 ? state.auto_found.tolerance : state.threshold);
  const std::int32_t count = sort_row_seconds(state);
  if (count == 0) {
    const double now = 0;
    picture.axis = lay_out_time(&now, 1, 0);
  } else {
    // A pair's right shot lies within the tolerance of its left one.
    picture.axis = lay_out_time(state.picture.row_seconds, count, picture.tolerance);
  }
  picture.binned = needs_bins(picture, state.picture.row_seconds, count);
  frame_deviations(picture);
  const auto first_whole = static_cast<std::time_t>(std::floor(picture.axis.clusters[0].first));
  std::tm local{};
  picture.zone_offset = localtime_r(&first_whole, &local) != nullptr ? local.tm_gmtoff : 0;
  return picture;
}

// A tick step that leaves about sixty pixels between labels of the shooting's scale, at most
// half a day, since the dates mark the days.
double tick_step(const canvas& picture) {
  constexpr std::array<double, 17> steps = {1,   2,   5,    10,   15,   30,    60,    120,  300,
                                            600, 900, 1800, 3600, 7200, 10800, 21600, 43200};
  constexpr double columns_between_labels = 60;
  const double wanted = columns_between_labels / picture.axis.columns_per_second;
  const auto* fitting =
      std::find_if(steps.begin(), steps.end(), [wanted](double step) { return step >= wanted; });
  return fitting != steps.end() ? *fitting : steps.back();
}

bool local_time(double second, std::tm& local) {
  const auto whole = static_cast<std::time_t>(std::floor(second));
  return localtime_r(&whole, &local) != nullptr;
}

// Hours and minutes, with the seconds where a tick falls between whole minutes.
void format_axis_time(double second, char (&out)[time_text_capacity]) {
  std::tm local{};
  std::size_t written = 0;
  if (local_time(std::round(second), local)) {
    written = std::strftime(out, sizeof out, local.tm_sec != 0 ? "%H:%M:%S" : "%H:%M", &local);
  }
  if (written == 0) {
    std::snprintf(out, sizeof out, "%.0f", second);
  }
}

// A label on a line of labels, left out where it would run into the one before.
struct label_line {
  double end = -std::numeric_limits<double>::infinity();
};

bool fits_after(label_line& line, double x, double width, double limit = page_width) {
  if (x - width / 2 < std::max(line.end + label_room, 0.0) || x + width / 2 > limit) {
    return false;
  }
  line.end = x + width / 2;
  return true;
}

double text_width(const char* text, double per_character) {
  return static_cast<double>(std::strlen(text)) * per_character;
}

// Seconds east of UTC at a time: the local day starts at a multiple of a day after that.
double day_start(double second) {
  std::tm local{};
  const double offset = local_time(second, local) ? static_cast<double>(local.tm_gmtoff) : 0;
  return std::floor((second + offset) / seconds_per_day) * seconds_per_day - offset;
}

// The date at each day's start: where a stretch of shooting begins on a new day, and at
// midnight inside a stretch.
void draw_dates(const canvas& picture, int y) {
  label_line dates;
  double last_day = -1;
  for (int index = 0; index < picture.axis.count; ++index) {
    const time_cluster& cluster = picture.axis.clusters[static_cast<std::size_t>(index)];
    const double first_day = day_start(cluster.first);
    for (int days = 0; first_day + days * seconds_per_day <= cluster.last; ++days) {
      const double day = first_day + days * seconds_per_day;
      const double day_of_shot = day_start(std::max(day, cluster.first));
      if (day_of_shot == last_day) {
        continue;
      }
      last_day = day_of_shot;
      const double at = std::max(day, cluster.first);
      std::tm local{};
      char label[time_text_capacity];
      if (!local_time(at + 1, local) ||
          std::strftime(label, sizeof label, "%a %d %b", &local) == 0) {
        continue;
      }
      const double x = x_of(picture, at);
      const double width = text_width(label, character_width);
      if (fits_after(dates, x + width / 2, width)) {
        sink_printf(*picture.sink, "<path stroke=\"#444\" d=\"M%.1f %dv%d\"/>\n", x, y,
                    date_tick_length);
        write_label(*picture.sink, x, y + date_label_drop, "start", label);
      }
    }
  }
}

// Ticks at whole steps of local time within each stretch of shooting, and the dates below the
// lower axis.
void draw_time_axis(const canvas& picture, int y, bool dated) {
  output_sink& sink = *picture.sink;
  const double step = tick_step(picture);
  sink_printf(sink, "<path stroke=\"#444\" d=\"M%d %dH%d\"/>\n", plot_left, y, plot_right);
  label_line labels;
  for (int index = 0; index < picture.axis.count; ++index) {
    const time_cluster& cluster = picture.axis.clusters[static_cast<std::size_t>(index)];
    std::tm local{};
    const double offset =
        local_time(cluster.first, local) ? static_cast<double>(local.tm_gmtoff) : 0;
    const double first_tick = std::ceil((cluster.first + offset) / step) * step - offset;
    for (int ticks = 0; first_tick + ticks * step <= cluster.last; ++ticks) {
      const double tick = first_tick + ticks * step;
      const double x = x_of(picture, tick);
      char label[time_text_capacity];
      format_axis_time(tick, label);
      sink_printf(sink, "<path stroke=\"#444\" d=\"M%.1f %dv%d\"/>\n", x, y, axis_tick_length);
      if (fits_after(labels, x, text_width(label, character_width))) {
        write_label(sink, x, y + tick_label_drop, "middle", label);
      }
    }
  }
  const bool one_day =
      day_start(picture.axis.clusters[0].first) ==
      day_start(picture.axis.clusters[static_cast<std::size_t>(picture.axis.count - 1)].last);
  if (dated && !one_day) {
    draw_dates(picture, y);
  }
}

// The narrow gaps where nothing was shot for hours, across both panels, with their length.
void draw_gaps(const canvas& picture) {
  output_sink& sink = *picture.sink;
  for (int index = 1; index < picture.axis.count; ++index) {
    const time_cluster& before = picture.axis.clusters[static_cast<std::size_t>(index - 1)];
    const time_cluster& after = picture.axis.clusters[static_cast<std::size_t>(index)];
    const double x = x_of(picture, before.last);
    const double hours = (after.first - before.last) / seconds_per_hour;
    sink_printf(sink,
                "<g><title>no shot for %.1f hours</title><rect class=\"g\" x=\"%.1f\" y=\"%d\" "
                "width=\"%d\" height=\"%d\"/><rect class=\"g\" x=\"%.1f\" y=\"%d\" width=\"%d\" "
                "height=\"%d\"/></g>\n",
                hours, x + 2, upper_top, gap_columns - 4, time_axis_y - upper_top, x + 2,
                offset_top, gap_columns - 4, offset_rows);
  }
}

// "from 18 May 10:00:00: delta +3 s, drift +1.0 s per day, tolerance ±1 s", a clock segment:
// its date, since a trip of more than a week has two Saturdays.
void describe_segment(const run_state& state, const clock_segment& segment,
                      char (&text)[mark_text_capacity]) {
  const auto start = static_cast<std::time_t>(seconds_of(state, segment.earliest_left));
  std::tm local{};
  char when[time_text_capacity] = "?";
  if (localtime_r(&start, &local) != nullptr) {
    std::strftime(when, sizeof when, "%d %b %H:%M:%S", &local);
  }
  char delta[value_label_capacity];
  signed_seconds(state, seconds_of(state, delta_at(segment.line, segment.earliest_left)), delta);
  duration_text tolerance;
  format_duration(state, segment.tolerance, tolerance);
  std::snprintf(text, sizeof text, "from %s: delta %s, drift %+.1f s per day, tolerance \u00b1%s s",
                when, delta, segment.line.slope * seconds_per_day, tolerance.text);
}

// Each clock segment in the line under the subtitle, as many as fit, then how many more.
void draw_segment_line(const canvas& picture) {
  const run_state& state = *picture.state;
  output_sink& sink = *picture.sink;
  sink_printf(sink, "<text x=\"20\" y=\"%d\">", segment_line_y);
  constexpr double most_characters = (page_width - 40) / character_width;
  double used = 0;
  const std::int32_t count = segment_count(state);
  for (std::int32_t s = 0; s < count; ++s) {
    char text[mark_text_capacity];
    describe_segment(state, state.auto_pairs.segments[s], text);
    char more[value_label_capacity];
    std::snprintf(more, sizeof more, "; and %d more", count - s);
    const double length = static_cast<double>(std::strlen(text) + std::strlen(more) + 2);
    if (used + length > most_characters) {
      write_text(sink, more + 2);
      break;
    }
    sink_printf(sink, "%s%d) ", s == 0 ? "" : "; ", s + 1);
    write_text(sink, text);
    used += length;
  }
  sink_text(sink, "</text>\n");
}

// A dashed line across the lower panel where each clock segment after the first begins, titled
// with the segment, and its number beside it where it fits.
void draw_segment_starts(const canvas& picture) {
  const run_state& state = *picture.state;
  output_sink& sink = *picture.sink;
  label_line labels;
  for (std::int32_t s = 1; s < segment_count(state); ++s) {
    const clock_segment& segment = state.auto_pairs.segments[s];
    const double x = x_of(picture, seconds_of(state, segment.earliest_left));
    char text[mark_text_capacity];
    std::snprintf(text, sizeof text, "clock segment %d: ", s + 1);
    char described[mark_text_capacity];
    describe_segment(state, segment, described);
    append(text, "%s", described);
    sink_text(sink, "<g>");
    write_title(sink, text);
    sink_printf(sink,
                "<path stroke=\"#333\" stroke-width=\"1.2\" stroke-dasharray=\"2 2\" "
                "d=\"M%.1f %dV%d\"/>",
                x, offset_top, offset_axis_y);
    char number[value_label_capacity];
    std::snprintf(number, sizeof number, "%d)", s + 1);
    const double width = text_width(number, number_width);
    if (fits_after(labels, x + 2 + width / 2, width, plot_right)) {
      sink_printf(sink, "<text class=\"n\" x=\"%.1f\" y=\"%d\">%s</text>", x + 2, offset_top + 10,
                  number);
    }
    sink_text(sink, "</g>\n");
  }
}

void draw_header(const canvas& picture, const row_counts& counts) {
  const run_state& state = *picture.state;
  output_sink& sink = *picture.sink;
  char title[name_capacity];
  std::snprintf(title, sizeof title, "%d pairs, %d lone left, %d lone right images", counts.pairs,
                counts.lone_left, counts.lone_right);
  if (counts.ambiguous != 0) {
    const std::size_t length = std::strlen(title);
    std::snprintf(title + length, sizeof title - length, ", %d ambiguous", counts.ambiguous);
  }
  sink_printf(sink, "<text x=\"20\" y=\"%d\" font-size=\"17\" font-weight=\"bold\">", title_y);
  write_text(sink, title);
  sink_printf(sink, "</text>\n<text x=\"20\" y=\"%d\">Above: ", subtitle_y);
  write_text(sink, state.opt_left);
  sink_text(sink, ". Below: ");
  write_text(sink, state.opt_right);
  duration_text tolerance;
  format_duration(state, state.line_active != 0 ? state.auto_found.tolerance : state.threshold,
                  tolerance);
  if (segment_count(state) != 0) {
    sink_printf(sink, ", on the left camera's clock. Found by -a: %d clock segments, ",
                segment_count(state));
    sink_printf(sink, "the largest tolerance \u00b1%s s</text>\n", tolerance.text);
    draw_segment_line(picture);
  } else if (state.line_active != 0) {
    const delta_line& line = state.auto_found.line;
    char delta[value_label_capacity];
    signed_seconds(state, seconds_of(state, delta_at(line, line.origin)), delta);
    sink_printf(sink,
                ", on the left camera's clock. Found by -a: delta %s at the start, drift %+.2f s "
                "per day, tolerance \u00b1%s s</text>\n",
                delta, line.slope * seconds_per_day, tolerance.text);
  } else {
    char delta[value_label_capacity];
    signed_seconds(state, seconds_of(state, state.expected_delta), delta);
    sink_printf(sink,
                ", on the left camera's clock. Expected delta %s, window \u00b1%s s (-t)</text>\n",
                delta, tolerance.text);
  }
}

void draw_row_names(const canvas& picture) {
  output_sink& sink = *picture.sink;
  if (!picture.binned) {
    write_label(sink, plot_left - row_label_gap, left_row_middle + text_baseline, "end", "left");
    write_label(sink, plot_left - row_label_gap, right_row_middle + text_baseline, "end", "right");
    return;
  }
  const std::array<const char*, strip_count> names = {"pairs", "lone left", "lone right",
                                                      "ambiguous"};
  for (int strip = 0; strip < strip_count; ++strip) {
    const int middle = strip_top + strip * strip_pitch + strip_height / 2;
    write_label(sink, plot_left - row_label_gap, middle + text_baseline, "end",
                names[static_cast<std::size_t>(strip)]);
  }
}

// One doubt of -a: where its rows lie and the numbers of each side.
struct stretch_extent {
  double first_x = page_width;
  double last_x = 0;
  std::int32_t left_low = INT32_MAX;
  std::int32_t left_high = 0;
  std::int32_t right_low = INT32_MAX;
  std::int32_t right_high = 0;
};

void widen_stretch(stretch_extent& extent, double x, std::int32_t& low, std::int32_t& high,
                   std::int32_t number) {
  extent.first_x = std::min(extent.first_x, x);
  extent.last_x = std::max(extent.last_x, x);
  low = std::min(low, number);
  high = std::max(high, number);
}

bool same_doubt(const pair_row& one, const pair_row& other) {
  return one.status == pair_status::ambiguous && other.status == pair_status::ambiguous &&
         one.doubt == other.doubt && one.doubt_index == other.doubt_index;
}

// Whether a row is the first of its doubt's rows, which need not stand side by side: the lone
// right of a "may be one shot" pair may follow lone lefts of no doubt.
bool first_of_doubt(const pair_record_store& store, std::int32_t index) {
  for (std::int32_t before = 0; before < index; ++before) {
    if (same_doubt(store.rows[before], store.rows[index])) {
      return false;
    }
  }
  return true;
}

// Every row of the doubt of the row at index.
stretch_extent measure_doubt(const canvas& picture, std::int32_t index) {
  const run_state& state = *picture.state;
  const pair_record_store& store = state.pair_records;
  stretch_extent extent;
  for (std::int32_t at = index; at < store.count; ++at) {
    const pair_row& row = store.rows[at];
    if (!same_doubt(row, store.rows[index])) {
      continue;
    }
    if (has_left(row)) {
      widen_stretch(extent, x_of(picture, left_second(state, row)), extent.left_low,
                    extent.left_high, row.left_number);
    }
    if (has_right(row)) {
      widen_stretch(extent, x_of(picture, shifted_right_second(state, row)), extent.right_low,
                    extent.right_high, row.right_number);
    }
  }
  return extent;
}

// "12-15", or "12" for a single number.
void format_numbers(char (&out)[value_label_capacity], std::int32_t low, std::int32_t high) {
  if (low == high) {
    std::snprintf(out, sizeof out, "%d", low);
  } else {
    std::snprintf(out, sizeof out, "%d-%d", low, high);
  }
}

// What the doubt's hatching says on hover: the stretch's numbers, or the two images that may be
// one shot.
void describe_doubt(const run_state& state, const pair_row& row, const stretch_extent& extent,
                    char (&text)[mark_text_capacity]) {
  text[0] = '\0';
  if (row.doubt == doubt_kind::one_shot) {
    const possible_pair& possible = state.auto_pairs.possible[row.doubt_index];
    duration_text apart;
    duration_text tolerance;
    format_duration(state, possible.apart, apart);
    format_duration(state, possible.tolerance, tolerance);
    append(text, "may be one shot: left %d and right %d, %s s apart, tolerance %s s",
           extent.left_low, extent.right_low, apart.text, tolerance.text);
    return;
  }
  append(text, "ambiguous stretch: left ");
  append(text, extent.left_high != 0 ? "%d to %d" : "none", extent.left_low, extent.left_high);
  append(text, ", right ");
  append(text, extent.right_high != 0 ? "%d to %d" : "none", extent.right_low, extent.right_high);
  append(text, " pair equally well in more than one way");
}

// A label on a line of labels centred near x: moved inside the plot where it would reach past
// an edge, and left out where it would run into the one before.
bool place_label(label_line& line, double& x, double width) {
  x = std::clamp(x, plot_left + width / 2, plot_right - width / 2);
  return fits_after(line, x, width, plot_right);
}

// Hatched across both panels, with a title that names its images and its numbers between the
// rows where they fit.
void draw_stretch(const canvas& picture, const pair_row& row, const stretch_extent& extent,
                  label_line& labels) {
  char text[mark_text_capacity];
  describe_doubt(*picture.state, row, extent, text);
  output_sink& sink = *picture.sink;
  constexpr double hatch_room = 3; // beyond the outermost ticks
  const double x = extent.first_x - hatch_room;
  const double width = extent.last_x - extent.first_x + 2 * hatch_room;
  sink_text(sink, "<g>");
  write_title(sink, text);
  sink_printf(sink,
              "<rect class=\"h\" x=\"%.1f\" y=\"%d\" width=\"%.1f\" height=\"%d\"/><rect "
              "class=\"h\" x=\"%.1f\" y=\"%d\" width=\"%.1f\" height=\"%d\"/></g>\n",
              x, upper_top, width, upper_bottom - upper_top, x, offset_top, width, offset_rows);
  if (extent.left_high == 0 || extent.right_high == 0) {
    return;
  }
  char left[value_label_capacity];
  char right[value_label_capacity];
  format_numbers(left, extent.left_low, extent.left_high);
  format_numbers(right, extent.right_low, extent.right_high);
  char label[2 * value_label_capacity + 4];
  std::snprintf(label, sizeof label, "%s | %s", left, right);
  double middle = (extent.first_x + extent.last_x) / 2;
  if (place_label(labels, middle, text_width(label, number_width))) {
    sink_printf(sink, "<text class=\"n\" x=\"%.1f\" y=\"%d\" text-anchor=\"middle\">%s</text>\n",
                middle, between_rows + text_baseline, label);
  }
}

// The doubts -a could not settle, each hatched once; in a binned picture the strip of ambiguous
// images stands for them.
void draw_ambiguous_stretches(const canvas& picture) {
  if (picture.binned) {
    return; // at this scale the stretches would hatch the whole day: the strip counts them
  }
  const pair_record_store& store = picture.state->pair_records;
  label_line labels;
  for (std::int32_t index = 0; index < store.count; ++index) {
    const pair_row& row = store.rows[index];
    if (row.status == pair_status::ambiguous && first_of_doubt(store, index)) {
      draw_stretch(picture, row, measure_doubt(picture, index), labels);
    }
  }
}

// The stretches the previews of -s settled: their pairs are drawn as pairs, framed with a dotted
// outline across both panels whose title says so.
void draw_settled_stretches(const canvas& picture) {
  const run_state& state = *picture.state;
  const preview_store& previews = state.previews;
  if (picture.binned || previews.settled_count == 0) {
    return;
  }
  output_sink& sink = *picture.sink;
  for (std::int32_t s = 0; s < previews.settled_count; ++s) {
    const settled_stretch& settled = previews.settled[s];
    const ambiguous_stretch& stretch = settled.stretch;
    // A right image on the left camera's clock: its time plus the delta of its segment there.
    const auto right_x = [&](std::int32_t index) {
      const std::int64_t ticks = state.scanned_times_right[index];
      const auto_work& work = state.auto_pairs;
      const delta_line& line = work.segments[segment_of_left_time(work, ticks)].line;
      return x_of(picture, seconds_of(state, ticks) + seconds_of(state, delta_at(line, ticks)));
    };
    const double first_x =
        std::min(x_of(picture, seconds_of(state, state.scanned_times_left[stretch.first_left])),
                 right_x(stretch.first_right));
    const double last_x =
        std::max(x_of(picture, seconds_of(state, state.scanned_times_left[stretch.last_left])),
                 right_x(stretch.last_right));
    char text[mark_text_capacity] = "settled by the previews: left ";
    append(text, "%d to %d, right %d to %d (margin %.3f)", state.range_start + stretch.first_left,
           state.range_start + stretch.last_left, state.range_start + stretch.first_right,
           state.range_start + stretch.last_right, settled.margin);
    constexpr double room = 4; // beyond the outermost ticks
    sink_text(sink, "<g>");
    write_title(sink, text);
    sink_printf(sink,
                "<rect class=\"sv\" x=\"%.1f\" y=\"%d\" width=\"%.1f\" height=\"%d\"/><rect "
                "class=\"sv\" x=\"%.1f\" y=\"%d\" width=\"%.1f\" height=\"%d\"/></g>\n",
                first_x - room, upper_top, last_x - first_x + 2 * room, upper_bottom - upper_top,
                first_x - room, offset_top, last_x - first_x + 2 * room, offset_rows);
  }
}

// The points of the line of no deviation, raised by so many tolerances (of each point's clock
// segment), along a stretch of shooting, every few pixels, from its start or (backwards) from its
// end; the first one begins the path.
void write_line_points(const canvas& picture, const time_cluster& cluster, double tolerances,
                       bool backwards, bool begin) {
  const run_state& state = *picture.state;
  constexpr double line_step = 4; // pixels between the points of the line
  const double span = cluster.last - cluster.first;
  const double step = line_step / picture.axis.columns_per_second;
  const int points = static_cast<int>(std::ceil(span / step));
  for (int point = 0; point <= points; ++point) {
    const double along = std::min(point * step, span);
    const double at = backwards ? cluster.last - along : cluster.first + along;
    sink_printf(*picture.sink, "%c%.1f %.1f", begin && point == 0 ? 'M' : 'L', x_of(picture, at),
                y_of_deviation(picture, tolerances * tolerance_at(state, picture.tolerance, at)));
  }
}

// The band (the line plus and minus the tolerance) and the dashed line, stretch by stretch.
void draw_band_and_line(const canvas& picture) {
  output_sink& sink = *picture.sink;
  sink_printf(sink,
              "<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" fill=\"none\" "
              "stroke=\"#bbb\"/>\n",
              plot_left, offset_top, plot_columns, offset_rows);
  for (int index = 0; index < picture.axis.count; ++index) {
    const time_cluster& cluster = picture.axis.clusters[static_cast<std::size_t>(index)];
    sink_printf(sink, "<path fill=\"%s\" fill-opacity=\"0.28\" d=\"", band_colour);
    write_line_points(picture, cluster, 1, false, true);
    write_line_points(picture, cluster, -1, true, false);
    sink_text(sink, "z\"/>\n<path stroke=\"#333\" stroke-dasharray=\"5 3\" fill=\"none\" d=\"");
    write_line_points(picture, cluster, 0, false, true);
    sink_text(sink, "\"/>\n");
  }
}

// A round step of about a fifth of the span, and labels at its multiples.
void draw_offset_scale(const canvas& picture) {
  const double span = picture.deviation_high - picture.deviation_low;
  const double rough = span / 5;
  const double power = std::pow(10.0, std::floor(std::log10(rough)));
  constexpr std::array<double, 4> factors = {1, 2, 5, 10};
  const double step =
      power * *std::find_if(factors.begin(), factors.end() - 1,
                            [power, rough](double factor) { return factor * power >= rough; });
  const int decimals = step >= 1 ? 0 : step >= 0.1 ? 1 : 2;
  output_sink& sink = *picture.sink;
  const double lowest = std::ceil(picture.deviation_low / step) * step;
  for (int steps = 0; lowest + steps * step <= picture.deviation_high; ++steps) {
    const double value = lowest + steps * step;
    const double y = y_of_deviation(picture, value);
    char label[value_label_capacity];
    if (std::fabs(value) < step / 2) {
      std::snprintf(label, sizeof label, "0 s");
    } else {
      std::snprintf(label, sizeof label, "%+.*f s", decimals, value);
    }
    sink_printf(sink, "<path stroke=\"#ddd\" d=\"M%d %.1fH%d\"/>\n", plot_left, y, plot_right);
    write_label(sink, plot_left - value_label_gap, y + text_baseline, "end", label);
  }
  const run_state& state = *picture.state;
  write_label(sink, plot_left, offset_top - 10, "start",
              state.line_active != 0
                  ? "Each pair's left minus right time off the delta -a found for its clock "
                    "segment; the band its learnt tolerance"
                  : "Each pair's left minus right time off the expected delta; the band the window "
                    "of -t");
}

// A lone image's circle or diamond with its number above or below its row where it fits.
void draw_lone(const canvas& picture, const pair_row& row, label_line& labels) {
  const run_state& state = *picture.state;
  output_sink& sink = *picture.sink;
  const bool left = row.status == pair_status::lone_left;
  const double x = left ? x_of(picture, left_second(state, row))
                        : x_of(picture, shifted_right_second(state, row));
  char text[mark_text_capacity];
  describe_row(state, row, text);
  sink_text(sink, "<g>");
  write_title(sink, text);
  if (left) {
    sink_printf(sink, "<circle class=\"ll\" cx=\"%.1f\" cy=\"%d\" r=\"%.1f\"/>", x, left_row_middle,
                lone_radius);
  } else {
    const double r = lone_radius + 1;
    sink_printf(sink, "<path class=\"lr\" d=\"M%.1f %.1fl%.1f %.1fl%.1f %.1fl%.1f %.1fz\"/>", x,
                right_row_middle - r, r, r, -r, r, -r, -r);
  }
  sink_text(sink, "</g>\n");
  char number[value_label_capacity];
  std::snprintf(number, sizeof number, "%d", left ? row.left_number : row.right_number);
  if (fits_after(labels, x, text_width(number, number_width))) {
    sink_printf(sink, "<text class=\"n\" x=\"%.1f\" y=\"%d\" text-anchor=\"middle\">%s</text>\n", x,
                left ? left_row_top - lone_number_rise : right_row_bottom + lone_number_drop,
                number);
  }
}

// A pair, or an image of an ambiguous stretch: its ticks, the line joining a pair and its
// point in the offset panel, under one title.
void draw_paired(const canvas& picture, const pair_row& row) {
  const run_state& state = *picture.state;
  output_sink& sink = *picture.sink;
  const bool ambiguous = row.status == pair_status::ambiguous;
  char text[mark_text_capacity];
  describe_row(state, row, text);
  sink_text(sink, "<g>");
  write_title(sink, text);
  const double left_x = x_of(picture, left_second(state, row));
  const double right_x = x_of(picture, shifted_right_second(state, row));
  if (is_pair(row)) {
    sink_printf(sink, "<path class=\"%s\" d=\"M%.1f %dL%.1f %d\"/>", ambiguous ? "ja" : "j", left_x,
                left_row_bottom, right_x, right_row_top);
  }
  if (has_left(row)) {
    sink_printf(sink, "<path class=\"%s\" d=\"M%.1f %dV%d\"/>", ambiguous ? "a" : "l", left_x,
                left_row_top, left_row_bottom);
  }
  if (has_right(row)) {
    sink_printf(sink, "<path class=\"%s\" d=\"M%.1f %dV%d\"/>", ambiguous ? "a" : "r", right_x,
                right_row_top, right_row_bottom);
  }
  if (is_pair(row)) {
    const double y = y_of_deviation(picture, deviation_seconds(state, row));
    if (ambiguous) {
      sink_printf(sink, "<path class=\"x\" d=\"M%.1f %.1fl%.1f %.1fm0 %.1fl%.1f %.1f\"/>",
                  left_x - cross_half, y - cross_half, 2 * cross_half, 2 * cross_half,
                  -2 * cross_half, -2 * cross_half, 2 * cross_half);
    } else {
      sink_printf(sink, "<path class=\"d\" d=\"M%.1f %.1fh4v4h-4z\"/>", left_x - 2, y - 2);
    }
  }
  sink_text(sink, "</g>\n");
}

void draw_single_marks(const canvas& picture) {
  const pair_record_store& store = picture.state->pair_records;
  for (std::int32_t index = 0; index < store.count; ++index) {
    const pair_row& row = store.rows[index];
    if (row.status == pair_status::pair || row.status == pair_status::ambiguous) {
      draw_paired(picture, row);
    }
  }
  // Lone images on top, where nothing hides them.
  label_line left_labels;
  label_line right_labels;
  for (std::int32_t index = 0; index < store.count; ++index) {
    const pair_row& row = store.rows[index];
    if (row.status == pair_status::lone_left) {
      draw_lone(picture, row, left_labels);
    } else if (row.status == pair_status::lone_right) {
      draw_lone(picture, row, right_labels);
    }
  }
}

int bin_of(double x) {
  return std::clamp(static_cast<int>((x - plot_left) / bin_columns), 0, bin_count - 1);
}

void widen_numbers(std::int32_t& low, std::int32_t& high, std::int32_t number) {
  low = low == 0 ? number : std::min(low, number);
  high = std::max(high, number);
}

// The cell of the lower panel a deviation falls in, counted from the top.
int cell_of(const canvas& picture, double deviation) {
  const double y = y_of_deviation(picture, deviation);
  return std::clamp(static_cast<int>((y - offset_top) / cell_rows), 0, cell_count - 1);
}

void add_to_bin(const canvas& picture, int index, const pair_row& row, double second) {
  const run_state& state = *picture.state;
  picture_bin& bin = state.picture.bins[index];
  const bool first = bin.pairs + bin.lone_left + bin.lone_right + bin.ambiguous == 0;
  bin.first_second = first ? second : std::min(bin.first_second, second);
  bin.last_second = first ? second : std::max(bin.last_second, second);
  switch (row.status) {
  case pair_status::pair: {
    const double deviation = deviation_seconds(state, row);
    bin.lowest_deviation = bin.pairs == 0 ? deviation : std::min(bin.lowest_deviation, deviation);
    bin.highest_deviation = bin.pairs == 0 ? deviation : std::max(bin.highest_deviation, deviation);
    ++bin.pairs;
    ++state.picture.deviation_cells[index * cell_count + cell_of(picture, deviation)];
    break;
  }
  case pair_status::lone_left:
    ++bin.lone_left;
    widen_numbers(bin.lone_left_low, bin.lone_left_high, row.left_number);
    break;
  case pair_status::lone_right:
    ++bin.lone_right;
    widen_numbers(bin.lone_right_low, bin.lone_right_high, row.right_number);
    break;
  case pair_status::ambiguous:
    ++bin.ambiguous;
    widen_numbers(bin.ambiguous_low, bin.ambiguous_high,
                  has_left(row) ? row.left_number : row.right_number);
    break;
  }
}

void fill_bins(const canvas& picture) {
  const run_state& state = *picture.state;
  picture_bin* bins = state.picture.bins;
  std::fill(bins, bins + state.picture.bin_capacity, picture_bin{});
  std::fill(state.picture.deviation_cells, state.picture.deviation_cells + cell_total, 0);
  const pair_record_store& store = state.pair_records;
  for (std::int32_t index = 0; index < store.count; ++index) {
    const pair_row& row = store.rows[index];
    const double second = row_second(state, row);
    add_to_bin(picture, bin_of(x_of(picture, second)), row, second);
  }
}

// "Sat 18-05-2024 10:00:00 to 10:04:12", the times a bin holds.
void append_bin_times(const run_state& state, const picture_bin& bin,
                      char (&text)[mark_text_capacity]) {
  const auto to_ticks = [&state](double second) {
    return static_cast<std::int64_t>(
        std::llround(second * static_cast<double>(state.ticks_per_second)));
  };
  char first[time_text_capacity];
  char last[time_text_capacity];
  format_match_time(state, to_ticks(bin.first_second), first);
  format_match_time(state, to_ticks(bin.last_second), last);
  // The second time without its date when both fall on one day.
  constexpr std::size_t date_length = std::string_view("Sat 18-05-2024 ").size();
  const bool same_day = std::strncmp(first, last, date_length) == 0;
  append(text, "%s to %s", first, last + (same_day ? date_length : 0));
}

struct strip_kind {
  const char* style;
  std::int32_t picture_bin::*count;
  std::int32_t picture_bin::*low;
  std::int32_t picture_bin::*high;
  const char* what;
};

// A bar's lowest number beside it, where no other bar of the strip stands under the text.
void label_bar(const canvas& picture, const strip_kind& kind, int index, int bottom,
               label_line& labels) {
  const picture_bin* bins = picture.state->picture.bins;
  char number[value_label_capacity];
  std::snprintf(number, sizeof number, "%d", bins[index].*kind.low);
  const double width = text_width(number, number_width);
  const int reach = static_cast<int>(std::ceil((width + label_room) / bin_columns));
  for (int next = index + 1; next <= std::min(index + reach, bin_count - 1); ++next) {
    if (bins[next].*kind.count != 0) {
      return;
    }
  }
  const double x = plot_left + (index + 1) * bin_columns + 1;
  if (fits_after(labels, x + width / 2, width, plot_right)) {
    sink_printf(*picture.sink, "<text class=\"n\" x=\"%.1f\" y=\"%d\">%s</text>\n", x,
                bottom - lone_number_rise, number);
  }
}

// One bar with its title: the count, the numbers low to high, the times.
void draw_bar(const canvas& picture, const strip_kind& kind, int index, int bottom, double height) {
  const run_state& state = *picture.state;
  const picture_bin& bin = state.picture.bins[index];
  char text[mark_text_capacity];
  std::snprintf(text, sizeof text, "%d %s", bin.*kind.count, kind.what);
  if (kind.low != nullptr) {
    append(text, bin.*kind.low == bin.*kind.high ? " (%d)" : " (%d to %d)", bin.*kind.low,
           bin.*kind.high);
  }
  append(text, ", ");
  append_bin_times(state, bin, text);
  output_sink& sink = *picture.sink;
  sink_text(sink, "<g>");
  write_title(sink, text);
  sink_printf(sink, "<rect class=\"%s\" x=\"%.1f\" y=\"%.1f\" width=\"%d\" height=\"%.1f\"/>",
              kind.style, plot_left + index * bin_columns + bar_inset, bottom - height,
              bin_columns - 1, height);
  sink_text(sink, "</g>\n");
}

// One strip of bars, each as high as its bin's count against the strip's fullest bin, and never
// lower than two pixels, so a single lone image shows.
void draw_strip(const canvas& picture, int strip, const strip_kind& kind) {
  output_sink& sink = *picture.sink;
  const picture_bin* bins = picture.state->picture.bins;
  std::int32_t fullest = 0;
  for (int index = 0; index < bin_count; ++index) {
    fullest = std::max(fullest, bins[index].*kind.count);
  }
  const int bottom = strip_top + strip * strip_pitch + strip_height;
  sink_printf(sink, "<path stroke=\"#ccc\" d=\"M%d %dH%d\"/>\n", plot_left, bottom, plot_right);
  sink_printf(sink, "<text class=\"n\" x=\"%d\" y=\"%d\">%d</text>\n", plot_right + 4,
              bottom - strip_height + scale_text_drop, fullest);
  label_line labels;
  for (int index = 0; index < bin_count; ++index) {
    const std::int32_t count = bins[index].*kind.count;
    if (count == 0) {
      continue;
    }
    draw_bar(picture, kind, index, bottom,
             std::max(thinnest_bar,
                      static_cast<double>(count) / fullest * static_cast<double>(strip_height)));
    if (kind.low != nullptr) {
      label_bar(picture, kind, index, bottom, labels);
    }
  }
}

// A cell's shade: how many pairs it holds beside the fullest cell, on a logarithmic scale, so a
// single stray pair still shows beside a band of thousands.
int shade_of(std::int32_t count, std::int32_t fullest) {
  if (fullest <= 1) {
    return shade_count;
  }
  const double share = std::log1p(static_cast<double>(count)) / std::log1p(fullest);
  return std::clamp(static_cast<int>(std::ceil(share * shade_count)), 1, shade_count);
}

// Each bin's pairs by deviation: a column of cells shaded by their counts, the cells of one shade
// in a row drawn as one bar, under a title that gives the count and the spread.
void draw_deviation_bins(const canvas& picture) {
  const run_state& state = *picture.state;
  output_sink& sink = *picture.sink;
  const picture_bin* bins = state.picture.bins;
  const std::int32_t* cells = state.picture.deviation_cells;
  const std::int32_t fullest = *std::max_element(cells, cells + cell_total);
  for (int index = 0; index < bin_count; ++index) {
    const picture_bin& bin = bins[index];
    if (bin.pairs == 0) {
      continue;
    }
    char low[value_label_capacity];
    char high[value_label_capacity];
    signed_seconds(state, bin.lowest_deviation, low);
    signed_seconds(state, bin.highest_deviation, high);
    char text[mark_text_capacity];
    std::snprintf(text, sizeof text, "%d pairs, off the delta by %s to %s, ", bin.pairs, low, high);
    append_bin_times(state, bin, text);
    sink_text(sink, "<g>");
    write_title(sink, text);
    const std::int32_t* column = cells + static_cast<std::ptrdiff_t>(index) * cell_count;
    for (int cell = 0; cell < cell_count;) {
      if (column[cell] == 0) {
        ++cell;
        continue;
      }
      const int shade = shade_of(column[cell], fullest);
      int end = cell + 1;
      while (end < cell_count && column[end] != 0 && shade_of(column[end], fullest) == shade) {
        ++end;
      }
      sink_printf(sink, "<rect class=\"c%d\" x=\"%.1f\" y=\"%d\" width=\"%d\" height=\"%d\"/>",
                  shade, plot_left + index * bin_columns + bar_inset, offset_top + cell * cell_rows,
                  bin_columns - 1, (end - cell) * cell_rows);
      cell = end;
    }
    sink_text(sink, "</g>\n");
  }
}

void draw_bins(const canvas& picture) {
  fill_bins(picture);
  const std::array<strip_kind, strip_count> kinds = {{
      {"bp", &picture_bin::pairs, nullptr, nullptr, "pairs"},
      {"bl", &picture_bin::lone_left, &picture_bin::lone_left_low, &picture_bin::lone_left_high,
       "lone left"},
      {"br", &picture_bin::lone_right, &picture_bin::lone_right_low, &picture_bin::lone_right_high,
       "lone right"},
      {"ba", &picture_bin::ambiguous, &picture_bin::ambiguous_low, &picture_bin::ambiguous_high,
       "ambiguous images"},
  }};
  for (int strip = 0; strip < strip_count; ++strip) {
    draw_strip(picture, strip, kinds[static_cast<std::size_t>(strip)]);
  }
  draw_deviation_bins(picture);
}

void draw_legend_entry(output_sink& sink, int x, const char* swatch, const char* text) {
  sink_printf(sink, "<g transform=\"translate(%d %d)\">%s", x, legend_y, swatch);
  write_label(sink, legend_text_offset, text_baseline, "start", text);
  sink_text(sink, "</g>\n");
}

void draw_legend(const canvas& picture) {
  output_sink& sink = *picture.sink;
  char band[swatch_capacity];
  std::snprintf(band, sizeof band,
                "<rect x=\"0\" y=\"-7\" width=\"16\" height=\"14\" fill=\"%s\" "
                "fill-opacity=\"0.28\"/><path stroke=\"#333\" stroke-dasharray=\"5 3\" d=\"M0 "
                "0H16\"/>",
                band_colour);
  const char* band_text =
      picture.state->line_active != 0 ? "delta and tolerance (-a)" : "expected delta and window";
  const char* hatch = "<rect class=\"h\" x=\"0\" y=\"-7\" width=\"16\" height=\"14\"/>";
  if (picture.binned) {
    // Where each entry starts, left to right.
    constexpr std::array<int, 6> at = {20, 150, 300, 455, 610, 860};
    const auto [pairs_at, lone_left_at, lone_right_at, ambiguous_at, spread_at, band_at] = at;
    draw_legend_entry(sink, pairs_at,
                      "<rect class=\"bp\" x=\"4\" y=\"-7\" width=\"8\" height=\"14\"/>",
                      "pairs per bin");
    draw_legend_entry(sink, lone_left_at,
                      "<rect class=\"bl\" x=\"4\" y=\"-7\" width=\"8\" height=\"14\"/>",
                      "lone left per bin");
    draw_legend_entry(sink, lone_right_at,
                      "<rect class=\"br\" x=\"4\" y=\"-7\" width=\"8\" height=\"14\"/>",
                      "lone right per bin");
    draw_legend_entry(sink, ambiguous_at, hatch, "ambiguous per bin");
    draw_legend_entry(sink, spread_at,
                      "<rect class=\"c1\" x=\"0\" y=\"-6\" width=\"4\" height=\"12\"/><rect "
                      "class=\"c2\" x=\"4\" y=\"-6\" width=\"4\" height=\"12\"/><rect "
                      "class=\"c3\" x=\"8\" y=\"-6\" width=\"4\" height=\"12\"/><rect "
                      "class=\"c4\" x=\"12\" y=\"-6\" width=\"4\" height=\"12\"/>",
                      "pairs by deviation, few to many");
    draw_legend_entry(sink, band_at, band, band_text);
    return;
  }
  constexpr std::array<int, 9> at = {20, 115, 215, 285, 385, 490, 595, 750, 925};
  const auto [left_at, right_at, pair_at, lone_left_at, lone_right_at, ambiguous_at, offset_at,
              cross_at, band_at] = at;
  char swatch[swatch_capacity];
  std::snprintf(swatch, sizeof swatch, "<path stroke=\"%s\" stroke-width=\"2\" d=\"M8 -8V8\"/>",
                left_colour);
  draw_legend_entry(sink, left_at, swatch, "left shot");
  std::snprintf(swatch, sizeof swatch, "<path stroke=\"%s\" stroke-width=\"2\" d=\"M8 -8V8\"/>",
                right_colour);
  draw_legend_entry(sink, right_at, swatch, "right shot");
  std::snprintf(swatch, sizeof swatch, "<path stroke=\"%s\" d=\"M2 -8L14 8\"/>", line_colour);
  draw_legend_entry(sink, pair_at, swatch, "pair");
  draw_legend_entry(sink, lone_left_at, "<circle class=\"ll\" cx=\"8\" cy=\"0\" r=\"4.5\"/>",
                    "lone left");
  draw_legend_entry(sink, lone_right_at,
                    "<path class=\"lr\" d=\"M8 -5.5l5.5 5.5l-5.5 5.5l-5.5 -5.5z\"/>", "lone right");
  draw_legend_entry(sink, ambiguous_at, hatch, "ambiguous");
  draw_legend_entry(sink, offset_at, "<path class=\"d\" d=\"M6 -2h4v4h-4z\"/>",
                    "deviation of a pair");
  draw_legend_entry(sink, cross_at, "<path class=\"x\" d=\"M5.5 -2.5l5 5m0 -5l-5 5\"/>",
                    "of an ambiguous pair");
  draw_legend_entry(sink, band_at, band, band_text);
}

void draw_caption(const canvas& picture) {
  constexpr long minutes_per_hour = 60;
  const long minutes = picture.zone_offset / static_cast<long>(seconds_per_minute);
  const long magnitude = minutes < 0 ? -minutes : minutes;
  char caption[time_text_capacity];
  std::snprintf(caption, sizeof caption, "local time (UTC%c%02ld:%02ld)", minutes < 0 ? '-' : '+',
                magnitude / minutes_per_hour, magnitude % minutes_per_hour);
  write_label(*picture.sink, plot_right, caption_y, "end", caption);
  const time_axis& axis = picture.axis;
  char first[time_text_capacity];
  char last[time_text_capacity];
  std::tm local{};
  const bool one_day = day_start(axis.clusters[0].first) ==
                       day_start(axis.clusters[static_cast<std::size_t>(axis.count - 1)].last);
  if (local_time(axis.clusters[0].first, local) &&
      std::strftime(first, sizeof first, "%a %Y-%m-%d", &local) != 0 &&
      local_time(axis.clusters[static_cast<std::size_t>(axis.count - 1)].last, local) &&
      std::strftime(last, sizeof last, "%a %Y-%m-%d", &local) != 0) {
    char days[2 * time_text_capacity];
    std::snprintf(days, sizeof days, one_day ? "%s" : "%s to %s", first, last);
    write_label(*picture.sink, plot_left, caption_y, "start", days);
  }
}

// The picture's first two lines, which pictures written before the mark began with too, and the
// mark that tells a later run the file is a picture of this program's and may be replaced.
constexpr const char* picture_head =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" "
    "viewBox=\"0 0 %d %d\" font-family=\"sans-serif\" font-size=\"12\">\n";
constexpr std::string_view picture_mark = "<metadata>pairing picture of pairsift</metadata>\n";
constexpr std::size_t picture_start_capacity = 4096; // how much of an old file is looked at

void draw_picture(const run_state& state, output_sink& sink) {
  sink_printf(sink, picture_head, page_width, page_height, page_width, page_height);
  sink_write(sink, picture_mark.data(), picture_mark.size());
  sink_text(sink, style_sheet);
  sink_text(sink, "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n");
  const canvas picture = frame_rows(state, sink);
  draw_header(picture, count_rows(state.pair_records));
  draw_row_names(picture);
  draw_gaps(picture);
  draw_band_and_line(picture);
  draw_offset_scale(picture);
  draw_segment_starts(picture);
  draw_ambiguous_stretches(picture);
  draw_settled_stretches(picture);
  if (picture.binned) {
    draw_bins(picture);
  } else {
    draw_single_marks(picture);
  }
  draw_time_axis(picture, time_axis_y, false);
  draw_time_axis(picture, offset_axis_y, true);
  draw_caption(picture);
  draw_legend(picture);
  sink_text(sink, "</svg>\n");
}

void report_failure(run_state& state, int error) {
  say(state, "%s: %s\n", state.opt_picture, std::strerror(error));
  ++state.failed_operations;
}

// Writes the picture under the temporary name, which it makes only if no file has it. Returns 0
// or the error number; created says whether the name is now this run's to remove.
int write_temporary(run_state& state, const char* path, bool& created) {
  const int descriptor = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (descriptor < 0) {
    return errno;
  }
  created = true;
  output_sink sink{descriptor, state.picture.output_buffer, state.picture.output_capacity};
  draw_picture(state, sink);
  int error = sink_flush(sink) ? 0 : sink.error;
  if (error == 0 && fsync(descriptor) != 0) {
    error = errno;
  }
  if (close(descriptor) != 0 && error == 0) {
    error = errno;
  }
  return error;
}

// A file already at the picture's name is replaced only when it is an earlier picture: one that
// holds the mark, or begins with the lines this program writes first. So a slip such as
// -g Raw-Left/IMGP0001.PEF, or -g day.gpx, can never cost a file of the user's. Anything else
// there is left for the rename to refuse (a folder) or refused here.
bool may_replace(const char* path) {
  struct stat status {};
  if (lstat(path, &status) != 0 || S_ISDIR(status.st_mode)) {
    return true;
  }
  const int descriptor = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (descriptor < 0) {
    return false;
  }
  char start[picture_start_capacity];
  std::size_t length = 0;
  for (ssize_t count = 1; count > 0 && length < sizeof start;
       length += static_cast<std::size_t>(count)) {
    count = read(descriptor, start + length, sizeof start - length);
    if (count < 0) {
      count = 0;
    }
  }
  close(descriptor);
  const std::string_view read_text(start, length);
  char head[picture_start_capacity];
  const int head_length = std::snprintf(head, sizeof head, picture_head, page_width, page_height,
                                        page_width, page_height);
  const bool same_head =
      head_length > 0 &&
      read_text.starts_with(std::string_view(head, static_cast<std::size_t>(head_length)));
  return same_head || read_text.find(picture_mark) != std::string_view::npos;
}

// The rows' times in seconds, the bins, the output's buffer and the temporary file's name.
void carve_picture(picture_store& store, block_carver& carver, std::size_t rows) {
  store.row_seconds = carver.take<double>(rows);
  store.bins = carver.take<picture_bin>(static_cast<std::size_t>(bin_count));
  store.deviation_cells = carver.take<std::int32_t>(cell_total);
  store.output_buffer = carver.take<char>(picture_buffer_capacity);
  store.temporary_path = carver.take<char>(temporary_capacity);
}

} // namespace

int check_picture_folder(const run_state& state) {
  if (state.opt_picture == nullptr) {
    return keep_going;
  }
  const char* last_slash = std::strrchr(state.opt_picture, '/');
  char folder[name_capacity] = ".";
  if (last_slash != nullptr) {
    // "/day.svg" lies in "/".
    const auto length =
        static_cast<std::size_t>(std::max<std::ptrdiff_t>(last_slash - state.opt_picture, 1));
    if (length >= sizeof folder) {
      say(state, "%s: %s\n", state.opt_picture, std::strerror(ENAMETOOLONG));
      return 1;
    }
    std::memcpy(folder, state.opt_picture, length);
    folder[length] = '\0';
  }
  struct stat status {};
  int error = 0;
  if (stat(folder, &status) != 0) {
    error = errno;
  } else if (!S_ISDIR(status.st_mode)) {
    error = ENOTDIR;
  } else if (faccessat(AT_FDCWD, folder, W_OK | X_OK, AT_EACCESS) != 0) {
    error = errno;
  }
  if (error == 0) {
    return keep_going;
  }
  say(state, "%s: %s\n", state.opt_picture, std::strerror(error));
  return 1;
}

int allocate_picture(run_state& state) {
  if (state.opt_picture == nullptr) {
    return keep_going;
  }
  const auto rows = static_cast<std::size_t>(state.pair_records.capacity);
  picture_store& store = state.picture;
  block_carver measure;
  carve_picture(store, measure, rows);
  void* block = allocate_block(state, measure.size(), block_fill::as_found);
  if (block == nullptr) {
    return 1;
  }
  store.block.reset(block);
  block_carver carver(block);
  carve_picture(store, carver, rows);
  store.row_capacity = static_cast<std::int32_t>(rows);
  store.bin_capacity = bin_count;
  store.output_capacity = picture_buffer_capacity;
  store.temporary_capacity = temporary_capacity;
  return keep_going;
}

void draw_pairing_picture(run_state& state) {
  if (state.opt_picture == nullptr || state.picture.output_buffer == nullptr) {
    return;
  }
  // The report so far reaches the terminal before a file is made.
  std::fflush(stderr);
  picture_store& store = state.picture;
  const int length = std::snprintf(store.temporary_path, store.temporary_capacity, "%s.%ld.tmp",
                                   state.opt_picture, static_cast<long>(getpid()));
  if (length < 0 || static_cast<std::size_t>(length) >= store.temporary_capacity) {
    report_failure(state, ENAMETOOLONG);
    return;
  }
  if (!may_replace(state.opt_picture)) {
    report_failure(state, EEXIST);
    return;
  }
  bool created = false;
  int error = write_temporary(state, store.temporary_path, created);
  if (error == 0 && rename(store.temporary_path, state.opt_picture) != 0) {
    error = errno;
  }
  if (error != 0) {
    if (created) {
      unlink(store.temporary_path);
    }
    report_failure(state, error);
  }
}
