// The picture of a pairing: an SVG of the walk's rows, written beside its name and renamed.
#include "pairing_picture.h"

#include "image_catalogue.h"
#include "output_sink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string_view>

namespace {

// The page, in pixels. The plot's columns are the unit marks are thinned in.
constexpr int page_width = 1200;
constexpr int page_height = 600;
constexpr int plot_left = 90;
constexpr int plot_columns = 1080;
constexpr int left_row_top = 78;
constexpr int left_row_bottom = 108;
constexpr int right_row_top = 158;
constexpr int right_row_bottom = 188;
constexpr int time_axis_y = 206;
constexpr int deviation_top = 262;
constexpr int deviation_rows = 200;
constexpr int deviation_axis_y = deviation_top + deviation_rows;
constexpr int legend_y = 566;
constexpr int left_row_middle = (left_row_top + left_row_bottom) / 2;
constexpr int right_row_middle = (right_row_top + right_row_bottom) / 2;
constexpr int row_label_gap = 10;   // between a row's name and the plot
constexpr int text_baseline = 4;    // lifts a label's baseline to centre it on a mark
constexpr int tick_label_drop = 18; // a time label below its tick
constexpr int caption_drop = 40;    // the caption below the deviation panel's axis
constexpr int value_label_gap = 8;
constexpr int legend_text_offset = 22;

constexpr double seconds_per_minute = 60;
constexpr double seconds_per_day = 86400;
constexpr double most_axis_labels = 8;
constexpr double deviation_headroom = 1.15; // room above the largest deviation or the window
constexpr double end_room = 0.03;           // of the time span, at either end
constexpr std::size_t style_capacity = 128;
constexpr std::size_t swatch_capacity = 256;
constexpr std::size_t value_label_capacity = 64;

// A pair line is thinned by its left column and how far its right end leans; lines that lean
// farther are few, and every one of them is drawn.
constexpr int line_reach = 64;
constexpr int line_leans = 2 * line_reach + 1;

enum mark_kind : int {
  left_shot,
  right_shot,
  lone_left_mark,
  lone_right_mark,
  ambiguous_left_mark,
  ambiguous_right_mark,
  column_kinds
};

constexpr std::size_t column_table_bytes =
    static_cast<std::size_t>(column_kinds) * static_cast<std::size_t>(plot_columns);
constexpr std::size_t line_table_bytes =
    static_cast<std::size_t>(plot_columns) * static_cast<std::size_t>(line_leans);
constexpr std::size_t point_table_bytes =
    static_cast<std::size_t>(plot_columns) * static_cast<std::size_t>(deviation_rows);
constexpr std::size_t drawn_bytes = column_table_bytes + line_table_bytes + point_table_bytes;
constexpr std::size_t picture_buffer_capacity = std::size_t{64} * 1024;
constexpr std::size_t temporary_capacity = 4096;

constexpr const char* left_colour = "#1f5fa8";
constexpr const char* right_colour = "#2a8a3a";
constexpr const char* line_colour = "#9a9a9a";
constexpr const char* lone_left_colour = "#d62728";
constexpr const char* lone_right_colour = "#f08010";
constexpr const char* ambiguous_colour = "#8e44ad";
constexpr const char* band_colour = "#dcefdc";

// What the drawing of one picture needs besides the rows.
struct canvas {
  const run_state* state;
  output_sink* sink;
  double first_second; // the time axis, seconds since the epoch
  double last_second;
  double deviation_limit; // seconds at the top and bottom of the deviation panel
  long zone_offset;       // seconds east of UTC at the first time
};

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

double deviation_seconds(const run_state& state, const pair_row& row) {
  return seconds_of(state, row.left_time) - seconds_of(state, row.right_time) -
         seconds_of(state, row.expected_delta);
}

double x_of(const canvas& picture, double second) {
  const double share =
      (second - picture.first_second) / (picture.last_second - picture.first_second);
  return plot_left + share * plot_columns;
}

int column_of(double x) {
  return std::clamp(static_cast<int>(std::floor(x - plot_left)), 0, plot_columns - 1);
}

double y_of_deviation(const canvas& picture, double deviation) {
  const double half = deviation_rows / 2.0;
  const double y = deviation_top + half - deviation / picture.deviation_limit * half;
  return std::clamp(y, static_cast<double>(deviation_top), static_cast<double>(deviation_axis_y));
}

// True the first time a cell of a table is asked for.
bool first_at(std::uint8_t* table, std::size_t cell) {
  if (table[cell] != 0) {
    return false;
  }
  table[cell] = 1;
  return true;
}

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

struct row_counts {
  std::int32_t pairs = 0; // ambiguous pairs included
  std::int32_t lone_left = 0;
  std::int32_t lone_right = 0;
  std::int32_t ambiguous = 0; // rows in an ambiguous stretch
};

row_counts count_rows(const pair_record_store& store) {
  row_counts counts;
  for (std::int32_t index = 0; index < store.count; ++index) {
    const pair_row& row = store.rows[index];
    counts.pairs += is_pair(row) ? 1 : 0;
    counts.lone_left += !has_right(row) && row.status != pair_status::ambiguous ? 1 : 0;
    counts.lone_right += !has_left(row) && row.status != pair_status::ambiguous ? 1 : 0;
    counts.ambiguous += row.status == pair_status::ambiguous ? 1 : 0;
  }
  return counts;
}

struct row_extent {
  double first = 0; // seconds
  double last = 0;
  double largest_deviation = 0;
};

// The earliest and latest shot, the right ones on the left clock, and the largest deviation.
row_extent measure_rows(const run_state& state) {
  const pair_record_store& store = state.pair_records;
  row_extent extent;
  bool any = false;
  for (std::int32_t index = 0; index < store.count; ++index) {
    const pair_row& row = store.rows[index];
    // A lone image stands for both ends of its row.
    const double left =
        has_left(row) ? seconds_of(state, row.left_time) : shifted_right_second(state, row);
    const double right = has_right(row) ? shifted_right_second(state, row) : left;
    const double earliest = std::min(left, right);
    const double latest = std::max(left, right);
    extent.first = any ? std::min(extent.first, earliest) : earliest;
    extent.last = any ? std::max(extent.last, latest) : latest;
    any = true;
    if (is_pair(row)) {
      extent.largest_deviation =
          std::max(extent.largest_deviation, std::fabs(deviation_seconds(state, row)));
    }
  }
  return extent;
}

// The time axis spans every shot with a little room at the ends and never less than ten
// seconds; the deviation panel holds the window and every pair.
canvas frame_rows(const run_state& state, output_sink& sink) {
  row_extent extent = measure_rows(state);
  constexpr double shortest_span = 10;
  if (extent.last - extent.first < shortest_span) {
    const double middle = (extent.first + extent.last) / 2;
    extent.first = middle - shortest_span / 2;
    extent.last = middle + shortest_span / 2;
  }
  const double room = (extent.last - extent.first) * end_room;
  const double window = seconds_of(state, state.threshold);
  const double limit = std::max(window, extent.largest_deviation) * deviation_headroom;
  const auto first_whole = static_cast<std::time_t>(std::floor(extent.first - room));
  std::tm local{};
  const long offset = localtime_r(&first_whole, &local) != nullptr ? local.tm_gmtoff : 0;
  return {&state, &sink, extent.first - room, extent.last + room, limit > 0 ? limit : 1, offset};
}

// A tick step that puts at most about eight labels on the axis.
double tick_step(double span) {
  constexpr std::array<double, 19> steps = {1,     2,     5,     10,    15,    30,   60,
                                            120,   300,   600,   900,   1800,  3600, 7200,
                                            10800, 21600, 43200, 86400, 604800};
  const auto* fitting = std::find_if(
      steps.begin(), steps.end(), [span](double step) { return span / step <= most_axis_labels; });
  if (fitting != steps.end()) {
    return *fitting;
  }
  return std::ceil(span / most_axis_labels / seconds_per_day) * seconds_per_day;
}

void format_axis_time(double second, double step, char (&out)[time_text_capacity]) {
  const auto whole = static_cast<std::time_t>(std::round(second));
  std::tm local{};
  std::size_t written = 0;
  if (localtime_r(&whole, &local) != nullptr) {
    written = step < seconds_per_minute ? std::strftime(out, sizeof out, "%H:%M:%S", &local)
              : step < seconds_per_day  ? std::strftime(out, sizeof out, "%H:%M", &local)
                                        : std::strftime(out, sizeof out, "%Y-%m-%d", &local);
  }
  if (written == 0) {
    std::snprintf(out, sizeof out, "%.0f", second);
  }
}

// Ticks at whole steps of local time, labelled below the axis line at y.
void draw_time_axis(const canvas& picture, int y) {
  output_sink& sink = *picture.sink;
  const double step = tick_step(picture.last_second - picture.first_second);
  sink_printf(sink, "<path stroke=\"#444\" d=\"M%d %dH%d\"/>\n", plot_left, y,
              plot_left + plot_columns);
  const double offset = static_cast<double>(picture.zone_offset);
  const double first_tick = std::ceil((picture.first_second + offset) / step) * step - offset;
  for (int count = 0;; ++count) {
    const double tick = first_tick + count * step;
    if (tick > picture.last_second) {
      break;
    }
    const double x = x_of(picture, tick);
    char label[time_text_capacity];
    format_axis_time(tick, step, label);
    sink_printf(sink, "<path stroke=\"#444\" d=\"M%.1f %dv5\"/>\n", x, y);
    write_label(sink, x, y + tick_label_drop, "middle", label);
  }
}

void draw_title(const canvas& picture, const row_counts& counts) {
  const run_state& state = *picture.state;
  output_sink& sink = *picture.sink;
  char title[name_capacity];
  std::snprintf(title, sizeof title, "%d pairs, %d lone left, %d lone right images", counts.pairs,
                counts.lone_left, counts.lone_right);
  if (counts.ambiguous != 0) {
    const std::size_t length = std::strlen(title);
    std::snprintf(title + length, sizeof title - length, ", %d ambiguous", counts.ambiguous);
  }
  sink_text(sink, "<text x=\"20\" y=\"28\" font-size=\"17\" font-weight=\"bold\">");
  write_text(sink, title);
  sink_text(sink, "</text>\n<text x=\"20\" y=\"50\">Above: ");
  write_text(sink, state.opt_left);
  sink_text(sink, ". Below: ");
  write_text(sink, state.opt_right);
  duration_text delta;
  format_duration(state, state.expected_delta, delta);
  if (state.line_active != 0) {
    sink_printf(sink,
                ", on the left camera's clock (shifted by the expected delta found along the day, "
                "%s s at the start)</text>\n",
                delta.text);
  } else {
    sink_printf(sink, ", on the left camera's clock (shifted by the expected delta, %s s)</text>\n",
                delta.text);
  }
  write_label(sink, plot_left - row_label_gap, left_row_middle + text_baseline, "end", "left");
  write_label(sink, plot_left - row_label_gap, right_row_middle + text_baseline, "end", "right");
}

// A lone image is a dot on its row, any other shot a tick across it.
void write_mark(output_sink& sink, mark_kind kind, double x) {
  if (kind == lone_left_mark || kind == lone_right_mark) {
    sink_printf(sink, "M%.1f %dm-5 0a5 5 0 1 0 10 0a5 5 0 1 0 -10 0", x,
                kind == lone_left_mark ? left_row_middle : right_row_middle);
    return;
  }
  const bool left = kind == left_shot || kind == ambiguous_left_mark;
  sink_printf(sink, "M%.1f %dV%d", x, left ? left_row_top : right_row_top,
              left ? left_row_bottom : right_row_bottom);
}

// One path of the marks of one kind, each column drawn once.
template <typename Wanted, typename Place>
void draw_column_marks(const canvas& picture, mark_kind kind, const char* style, Wanted wanted,
                       Place place) {
  const run_state& state = *picture.state;
  output_sink& sink = *picture.sink;
  std::uint8_t* drawn = state.picture.drawn + static_cast<std::size_t>(kind) * plot_columns;
  sink_printf(sink, "<path %s d=\"", style);
  for (std::int32_t index = 0; index < state.pair_records.count; ++index) {
    const pair_row& row = state.pair_records.rows[index];
    if (!wanted(row)) {
      continue;
    }
    const double x = place(row);
    if (first_at(drawn, static_cast<std::size_t>(column_of(x)))) {
      write_mark(sink, kind, x);
    }
  }
  sink_text(sink, "\"/>\n");
}

void draw_pair_lines(const canvas& picture) {
  const run_state& state = *picture.state;
  output_sink& sink = *picture.sink;
  std::uint8_t* drawn = state.picture.drawn + column_table_bytes;
  sink_printf(sink, "<path stroke=\"%s\" stroke-width=\"0.8\" fill=\"none\" d=\"", line_colour);
  for (std::int32_t index = 0; index < state.pair_records.count; ++index) {
    const pair_row& row = state.pair_records.rows[index];
    if (!is_pair(row)) {
      continue;
    }
    const double left_x = x_of(picture, seconds_of(state, row.left_time));
    const double right_x = x_of(picture, shifted_right_second(state, row));
    const int lean = column_of(right_x) - column_of(left_x);
    const bool thinned = lean >= -line_reach && lean <= line_reach;
    const std::size_t cell = static_cast<std::size_t>(column_of(left_x)) * line_leans +
                             static_cast<std::size_t>(lean + line_reach);
    if (!thinned || first_at(drawn, cell)) {
      sink_printf(sink, "M%.1f %dL%.1f %d", left_x, left_row_bottom, right_x, right_row_top);
    }
  }
  sink_text(sink, "\"/>\n");
}

void draw_shots(const canvas& picture) {
  const run_state& state = *picture.state;
  const auto left_x = [&](const pair_row& row) {
    return x_of(picture, seconds_of(state, row.left_time));
  };
  const auto right_x = [&](const pair_row& row) {
    return x_of(picture, shifted_right_second(state, row));
  };
  char style[style_capacity];
  std::snprintf(style, sizeof style, "stroke=\"%s\" stroke-width=\"1.2\"", left_colour);
  draw_column_marks(
      picture, left_shot, style,
      [](const pair_row& row) { return is_pair(row) && row.status != pair_status::ambiguous; },
      left_x);
  std::snprintf(style, sizeof style, "stroke=\"%s\" stroke-width=\"1.2\"", right_colour);
  draw_column_marks(
      picture, right_shot, style,
      [](const pair_row& row) { return is_pair(row) && row.status != pair_status::ambiguous; },
      right_x);
  std::snprintf(style, sizeof style, "stroke=\"%s\" stroke-width=\"2\"", ambiguous_colour);
  draw_column_marks(
      picture, ambiguous_left_mark, style,
      [](const pair_row& row) { return has_left(row) && row.status == pair_status::ambiguous; },
      left_x);
  draw_column_marks(
      picture, ambiguous_right_mark, style,
      [](const pair_row& row) { return has_right(row) && row.status == pair_status::ambiguous; },
      right_x);
  std::snprintf(style, sizeof style, "fill=\"%s\"", lone_left_colour);
  draw_column_marks(
      picture, lone_left_mark, style,
      [](const pair_row& row) { return row.status == pair_status::lone_left; }, left_x);
  std::snprintf(style, sizeof style, "fill=\"%s\"", lone_right_colour);
  draw_column_marks(
      picture, lone_right_mark, style,
      [](const pair_row& row) { return row.status == pair_status::lone_right; }, right_x);
}

void draw_deviation_frame(const canvas& picture) {
  const run_state& state = *picture.state;
  output_sink& sink = *picture.sink;
  const double window = seconds_of(state, state.threshold);
  const double band_top = y_of_deviation(picture, window);
  const double band_bottom = y_of_deviation(picture, -window);
  sink_printf(sink,
              "<rect x=\"%d\" y=\"%.1f\" width=\"%d\" height=\"%.1f\" fill=\"%s\"/>\n"
              "<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" fill=\"none\" "
              "stroke=\"#bbb\"/>\n",
              plot_left, band_top, plot_columns, std::max(band_bottom - band_top, 1.0), band_colour,
              plot_left, deviation_top, plot_columns, deviation_rows);
  const double middle = y_of_deviation(picture, 0);
  sink_printf(sink, "<path stroke=\"#666\" stroke-dasharray=\"4 3\" d=\"M%d %.1fH%d\"/>\n",
              plot_left, middle, plot_left + plot_columns);
  const double top_value = picture.deviation_limit / deviation_headroom;
  const std::array<double, 3> marked = {top_value, 0, -top_value};
  for (const double value : marked) {
    char label[value_label_capacity];
    std::snprintf(label, sizeof label, "%+.3g s", value);
    write_label(sink, plot_left - value_label_gap, y_of_deviation(picture, value) + text_baseline,
                "end", value == 0 ? "0 s" : label);
  }
  write_label(sink, plot_left, deviation_top - 10, "start",
              "Deviation of each pair from the expected delta (left minus right minus delta); "
              "the band is the window");
}

void draw_deviations(const canvas& picture) {
  const run_state& state = *picture.state;
  output_sink& sink = *picture.sink;
  std::uint8_t* drawn = state.picture.drawn + column_table_bytes + line_table_bytes;
  for (const bool ambiguous : {false, true}) {
    sink_printf(sink, "<path fill=\"%s\" d=\"", ambiguous ? ambiguous_colour : "#222");
    for (std::int32_t index = 0; index < state.pair_records.count; ++index) {
      const pair_row& row = state.pair_records.rows[index];
      if (!is_pair(row) || (row.status == pair_status::ambiguous) != ambiguous) {
        continue;
      }
      const double x = x_of(picture, seconds_of(state, row.left_time));
      const double y = y_of_deviation(picture, deviation_seconds(state, row));
      const int point_row = std::clamp(static_cast<int>(y) - deviation_top, 0, deviation_rows - 1);
      const std::size_t cell = static_cast<std::size_t>(column_of(x)) * deviation_rows +
                               static_cast<std::size_t>(point_row);
      if (ambiguous || first_at(drawn, cell)) {
        sink_printf(sink, "M%.1f %.1fh4v4h-4z", x - 2, y - 2);
      }
    }
    sink_text(sink, "\"/>\n");
  }
}

void draw_legend_entry(output_sink& sink, int x, const char* swatch, const char* text) {
  sink_printf(sink, "<g transform=\"translate(%d %d)\">%s", x, legend_y, swatch);
  write_label(sink, legend_text_offset, text_baseline, "start", text);
  sink_text(sink, "</g>\n");
}

void draw_legend(const canvas& picture) {
  output_sink& sink = *picture.sink;
  char swatch[swatch_capacity];
  const auto tick = [&](const char* colour) {
    std::snprintf(swatch, sizeof swatch, "<path stroke=\"%s\" stroke-width=\"2\" d=\"M8 -8V8\"/>",
                  colour);
    return swatch;
  };
  const auto dot = [&](const char* colour) {
    std::snprintf(swatch, sizeof swatch, "<circle cx=\"8\" cy=\"0\" r=\"5\" fill=\"%s\"/>", colour);
    return swatch;
  };
  // Where each entry starts, left to right.
  constexpr std::array<int, 8> at = {20, 130, 250, 330, 440, 560, 680, 850};
  const auto [left_at, right_at, pair_at, lone_left_at, lone_right_at, ambiguous_at, deviation_at,
              window_at] = at;
  draw_legend_entry(sink, left_at, tick(left_colour), "left shot");
  draw_legend_entry(sink, right_at, tick(right_colour), "right shot");
  std::snprintf(swatch, sizeof swatch, "<path stroke=\"%s\" d=\"M0 -8L16 8\"/>", line_colour);
  draw_legend_entry(sink, pair_at, swatch, "pair");
  draw_legend_entry(sink, lone_left_at, dot(lone_left_colour), "lone left");
  draw_legend_entry(sink, lone_right_at, dot(lone_right_colour), "lone right");
  draw_legend_entry(sink, ambiguous_at, tick(ambiguous_colour), "ambiguous");
  draw_legend_entry(sink, deviation_at,
                    "<rect x=\"5\" y=\"-3\" width=\"6\" height=\"6\" fill=\"#222\"/>",
                    "deviation of a pair");
  std::snprintf(swatch, sizeof swatch,
                "<rect x=\"0\" y=\"-7\" width=\"16\" height=\"14\" fill=\"%s\"/>", band_colour);
  draw_legend_entry(sink, window_at, swatch, "window (threshold)");
}

void draw_caption(const canvas& picture) {
  constexpr long minutes_per_hour = 60;
  const long minutes = picture.zone_offset / static_cast<long>(seconds_per_minute);
  const long magnitude = minutes < 0 ? -minutes : minutes;
  char caption[time_text_capacity];
  std::snprintf(caption, sizeof caption, "local time (UTC%c%02ld:%02ld)", minutes < 0 ? '-' : '+',
                magnitude / minutes_per_hour, magnitude % minutes_per_hour);
  write_label(*picture.sink, plot_left + plot_columns, deviation_axis_y + caption_drop, "end",
              caption);
  const double step = tick_step(picture.last_second - picture.first_second);
  if (step < seconds_per_day) {
    char day[time_text_capacity];
    format_axis_time(picture.first_second, seconds_per_day, day);
    write_label(*picture.sink, plot_left, deviation_axis_y + caption_drop, "start", day);
  }
}

void draw_picture(const run_state& state, output_sink& sink) {
  sink_printf(sink,
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" "
              "viewBox=\"0 0 %d %d\" font-family=\"sans-serif\" font-size=\"12\">\n"
              "<rect width=\"100%%\" height=\"100%%\" fill=\"white\"/>\n",
              page_width, page_height, page_width, page_height);
  const canvas picture = frame_rows(state, sink);
  std::memset(state.picture.drawn, 0, state.picture.drawn_bytes);
  draw_title(picture, count_rows(state.pair_records));
  draw_pair_lines(picture);
  draw_shots(picture);
  draw_time_axis(picture, time_axis_y);
  draw_deviation_frame(picture);
  draw_deviations(picture);
  draw_time_axis(picture, deviation_axis_y);
  draw_caption(picture);
  draw_legend(picture);
  sink_text(sink, "</svg>\n");
}

void report_failure(run_state& state, int error) {
  std::fprintf(stderr, "%s: %s: %s\n", state.my_name, state.opt_picture, std::strerror(error));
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

// A file already at the picture's name is replaced only when it is an SVG text, an earlier
// picture, so that a slip such as -g Raw-Left/IMGP0001.PEF can never cost an image. Anything
// else there is left for the rename to refuse (a folder) or refused here.
bool may_replace(const char* path) {
  struct stat status {};
  if (lstat(path, &status) != 0 || S_ISDIR(status.st_mode)) {
    return true;
  }
  const int descriptor = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (descriptor < 0) {
    return false;
  }
  constexpr std::string_view xml_start = "<?xml";
  constexpr std::string_view svg_start = "<svg";
  char start[xml_start.size()] = {};
  const ssize_t count = read(descriptor, start, sizeof start);
  close(descriptor);
  const std::string_view read_text(start, count > 0 ? static_cast<std::size_t>(count) : 0);
  return read_text.starts_with(xml_start) || read_text.starts_with(svg_start);
}

} // namespace

int allocate_picture(run_state& state) {
  if (state.opt_picture == nullptr) {
    return keep_going;
  }
  const std::size_t bytes = drawn_bytes + picture_buffer_capacity + temporary_capacity;
  void* block = std::malloc(bytes);
  if (block == nullptr) {
    std::fprintf(stderr, "%s: malloc (%zu bytes) failed <%s>\n", state.my_name, bytes,
                 std::strerror(errno));
    return 1;
  }
  picture_store& store = state.picture;
  store.block.reset(block);
  store.drawn = static_cast<std::uint8_t*>(block);
  store.drawn_bytes = drawn_bytes;
  store.output_buffer = static_cast<char*>(block) + drawn_bytes;
  store.output_capacity = picture_buffer_capacity;
  store.temporary_path = store.output_buffer + picture_buffer_capacity;
  store.temporary_capacity = temporary_capacity;
  return keep_going;
}

void draw_pairing_picture(run_state& state) {
  if (state.opt_picture == nullptr || state.picture.drawn == nullptr) {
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
