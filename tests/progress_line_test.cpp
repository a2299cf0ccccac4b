// The progress line on a terminal: shown while the capture times and the exif settings are read,
// erased before every report line and at the end, so the report reads as in a pipe.
#include "test_support.h"

#include <gtest/gtest.h>

#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

using namespace pairsift_test;

const std::string erase = "\r\033[K";

// A stand-in exiftool that takes a while for each image: the capture time of shot n is
// 10:00:0n, right image 4 has another focal length, and the settings query of left image 3
// fails.
void slow_exiftool(shoot& s) {
  s.tool("exiftool", R"(#!/bin/sh
sleep 0.1
for last; do :; done
number=${last##*IMGP000}
number=${number%.PEF}
case " $* " in
*" -DateTimeOriginal "*) printf '2024:05:18 10:00:0%s\t-\t-\n' "$number" ;;
*Right/IMGP0004.PEF*) printf '6000\t4000\t400\n' ;;
*Left/IMGP0003.PEF*) printf '6000\t4000\t200\n'; exit 1 ;;
*) printf '6000\t4000\t200\n' ;;
esac
)");
  for (std::int32_t number = 1; number <= 4; ++number) {
    s.left(number, utc("2026-01-01 12:00:00"));
    s.right(number, utc("2026-01-01 12:00:00"));
  }
}

// Runs pairsift in the shoot with a pseudo-terminal as its standard input, output and error,
// and returns everything it wrote there.
std::string run_on_terminal(const shoot& s, const std::vector<std::string>& arguments) {
  std::vector<std::string> words = {pairsift_binary()};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, "PATH=", 5) != 0 && std::strncmp(*entry, "TZ=", 3) != 0) {
      environment.emplace_back(*entry);
    }
  }
  const char* path = std::getenv("PATH");
  environment.push_back("PATH=" + s.bin().string() + ":" + (path != nullptr ? path : ""));
  environment.emplace_back("TZ=UTC");
  std::vector<char*> argv;
  for (std::string& word : words) {
    argv.push_back(word.data());
  }
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& entry : environment) {
    envp.push_back(entry.data());
  }
  envp.push_back(nullptr);
  // Raw, so the terminal hands on exactly what was written.
  termios raw{};
  cfmakeraw(&raw);
  int terminal = -1;
  const pid_t child = forkpty(&terminal, nullptr, &raw, nullptr);
  if (child == 0) {
    if (chdir(s.root().c_str()) == 0) {
      execve(argv[0], argv.data(), envp.data());
    }
    _exit(127);
  }
  EXPECT_GT(child, 0) << std::strerror(errno);
  std::string written;
  char chunk[4096];
  for (;;) {
    const ssize_t count = read(terminal, chunk, sizeof chunk);
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count <= 0) {
      break; // EIO once the child and its tools have closed the terminal
    }
    written.append(chunk, static_cast<std::size_t>(count));
  }
  close(terminal);
  int status = 0;
  waitpid(child, &status, 0);
  return written;
}

struct split_output {
  std::string report;                // everything but the progress lines
  std::vector<std::string> progress; // each progress line as drawn
  bool ends_erased = false;          // the last progress line was erased
};

// Every progress line is drawn after an erase; the report's own lines follow an erase too, or
// stand where no progress line was.
split_output split(const std::string& written) {
  split_output out;
  std::string::size_type start = 0;
  bool in_progress = false;
  for (;;) {
    const auto next = written.find(erase, start);
    const std::string piece =
        written.substr(start, next == std::string::npos ? next : next - start);
    in_progress = piece.rfind("pairsift: Reading capture times: ", 0) == 0 ||
                  piece.rfind("pairsift: Comparing exif: ", 0) == 0;
    if (in_progress) {
      out.progress.push_back(piece);
    } else {
      out.report += piece;
    }
    if (next == std::string::npos) {
      break;
    }
    start = next + erase.size();
  }
  out.ends_erased = !in_progress;
  return out;
}

TEST(Progress, ALineOnATerminalIsErasedBeforeEveryReportLine) {
  shoot s;
  slow_exiftool(s);
  const run_result piped = s.run({"-e", "1-4"});
  ASSERT_EQ(piped.status, 1) << piped.standard_error;
  EXPECT_NE(piped.standard_error.find("FocalLength: 400"), std::string::npos);
  EXPECT_NE(piped.standard_error.find("exiftool (Raw-Left/IMGP0003.PEF) failed <exit status 1>"),
            std::string::npos);
  EXPECT_EQ(piped.standard_error.find_first_of("\r\033"), std::string::npos);

  const split_output shown = split(run_on_terminal(s, {"-e", "1-4"}));
  EXPECT_EQ(shown.report, piped.standard_error);
  EXPECT_TRUE(shown.ends_erased);
  ASSERT_FALSE(shown.progress.empty());
  bool capture_times = false;
  bool exif = false;
  for (const std::string& line : shown.progress) {
    capture_times = capture_times || line.find("Reading capture times: ") != std::string::npos;
    exif = exif || line.find("Comparing exif: ") != std::string::npos;
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
  }
  EXPECT_TRUE(capture_times);
  EXPECT_TRUE(exif);
}

} // namespace
