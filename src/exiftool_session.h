// The exiftool processes of a run, as src/exiftool.cpp keeps them between two queries. Held in
// run_state; nothing else reads or writes them. In and out: the tools' processes, pipes and
// work space, as one query leaves them for the next.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include <sys/types.h>

// How queries reach exiftool: kept-open tools when the tool on PATH is exiftool itself, else one
// process per image.
enum class exif_tool_mode : std::int8_t { undecided, persistent, per_image };

constexpr std::int32_t max_exiftools = 16; // kept-open tools at once

struct kept_open_tool {
  pid_t child = -1;          // -1 when none runs: not started, ended, or replaced by per image
  int to_tool = -1;          // its standard input: argument lines
  int from_tool = -1;        // its standard output: answers
  int errors = -1;           // its standard error when captured (several tools), else -1
  std::int32_t executed = 0; // number of the latest -execute sent
  std::int32_t answered = 0; // number of the latest answer read
};

struct exiftool_workspace; // queries asked ahead and unread output, allocated once
struct exiftool_workspace_free {
  void operator()(exiftool_workspace* space) const;
};

struct exif_tool_session {
  exif_tool_mode mode = exif_tool_mode::undecided; // decided at the first query
  std::int32_t tool_count = 0;                     // kept-open tools started for the run
  std::int32_t timeouts_in_row = 0;                // queries in a row that reached a time limit
  std::array<kept_open_tool, max_exiftools> tools{};
  std::unique_ptr<exiftool_workspace, exiftool_workspace_free> workspace;
};
