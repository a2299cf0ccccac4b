// Shared helpers for the tests: a temporary shoot on disk and a way to run the built binary.
#include "test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>

// Gives tests a disposable folder to work in and two ways to start a program there. A shoot holds
// dated files and fake tools, and its run collects a finished program's streams from files;
// live_run keeps pipes open so a test can answer midway. Both take the child's environment from
// environment_for, so PATH and TZ follow one rule. A shot_model describes a shoot shot by shot,
// and write_shoot turns it into files through shoot::left and shoot::right. With live_run, finish
// comes last: it reaps the child and clears the pid that signal depends on.
extern char** environ;

namespace pairsift_test {

// Swaps descriptor 2 itself rather than a stream buffer, so text from C stdio, C++ streams and
// child processes started by the call is caught alike.
std::string catch_standard_error(const std::function<void()>& call) {
  char path[] = "/tmp/pairsift-stderr-XXXXXX";
  const int file = mkstemp(path);
  // Text buffered before the call would otherwise land in the temporary file.
  std::fflush(stderr);
  const int saved = dup(STDERR_FILENO);
  dup2(file, STDERR_FILENO);
  call();
  // Must come before descriptor 2 is put back, or text still in the buffer would go to the real
  // standard error.
  std::fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
  close(file);
  // Opening by name gives a new read position at the start; the old descriptor's position stood at
  // the end of what was written. The unlink waits until the text has been read.
  std::ifstream caught(path);
  std::ostringstream text;
  text << caught.rdbuf();
  unlink(path);
  return text.str();
}

namespace fs = std::filesystem;

std::int64_t utc(const std::string& date_time) {
  std::tm parts{};
  // Fewer than six numbers means a malformed date, which throws rather than giving a wrong time.
  if (std::sscanf(date_time.c_str(), "%d-%d-%d %d:%d:%d", &parts.tm_year, &parts.tm_mon,
                  &parts.tm_mday, &parts.tm_hour, &parts.tm_min, &parts.tm_sec) != 6) {
    throw std::runtime_error("bad date: " + date_time);
  }
  // std::tm counts years from 1900 and months from 0, so 2018-07 becomes 118 and 6.
  parts.tm_year -= 1900;
  parts.tm_mon -= 1;
  // timegm reads the parts as UTC whatever the zone of the test process; mktime would shift the
  // result by the local offset.
  return static_cast<std::int64_t>(timegm(&parts));
}

std::string pairsift_binary() {
  return PAIRSIFT_BINARY;
}

std::string pairsift_cut_binary() {
  return PAIRSIFT_CUT_BINARY;
}

std::string image_name(const std::string& folder, std::int32_t number) {
  char name[64];
  // The width of four is a minimum: 7 gives IMGP0007.PEF, while 12345 keeps its five digits.
  std::snprintf(name, sizeof name, "/IMGP%04d.PEF", number);
  return folder + name;
}

namespace {
// An 8x8 grey baseline JPEG: quantisation table, frame, one-code Huffman tables, one block.
constexpr unsigned char tiny_jpeg_bytes[] = {
    0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 0x00, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,
    0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,
    0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,
    0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,
    0x01, 0x01, 0x01, 0x01, 0x01, 0xFF, 0xC0, 0x00, 0x0B, 0x08, 0x00, 0x08, 0x00, 0x08, 0x01, 0x01,
    0x11, 0x00, 0xFF, 0xC4, 0x00, 0x14, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xC4, 0x00, 0x14, 0x10, 0x01, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xDA,
    0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00, 0x3F, 0xFF, 0xD9};

} // namespace

std::string tiny_jpeg() {
  // The length is given because the bytes contain zeros, at which a plain C string would end.
  return std::string(reinterpret_cast<const char*>(tiny_jpeg_bytes), sizeof tiny_jpeg_bytes);
}

shoot::shoot() : shoot(fs::temp_directory_path()) {}

shoot::shoot(const std::filesystem::path& base) {
  // mkdtemp replaces the six X characters in place, so the pattern has to be a writable string,
  // and afterwards it holds the name of the folder made.
  std::string pattern = (base / "pairsift-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  root_ = pattern;
  // bin() is derived from root_, so this has to follow the assignment. The folder exists even when
  // a test puts no tool in it.
  fs::create_directories(bin());
}

shoot::~shoot() {
  // A destructor must not throw, so failures to clean up are collected here and dropped.
  std::error_code ignored;
  // Gives the owner's rights back to the root folder in case a test took them away; without write
  // permission its entries could not be removed. Folders below it are not touched.
  fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(root_, ignored);
}

void shoot::image(const std::string& relative_path, std::int64_t modification_time,
                  const std::string& contents) {
  const fs::path path = root_ / relative_path;
  fs::create_directories(path.parent_path());
  {
    // The inner block closes the stream before the time is set. A write flushed later would put
    // the modification time back to now.
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << contents;
  }
  // The first entry is the access time and the second the modification time, both in whole
  // seconds, so comparisons need not deal with fractions.
  struct timespec times[2] = {{static_cast<time_t>(modification_time), 0},
                              {static_cast<time_t>(modification_time), 0}};
  if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) {
    throw std::runtime_error("utimensat failed: " + path.string());
  }
}

void shoot::left(std::int32_t number, std::int64_t modification_time) {
  image(image_name("Raw-Left", number), modification_time);
}

void shoot::right(std::int32_t number, std::int64_t modification_time) {
  image(image_name("Raw-Right", number), modification_time);
}

bool shoot::exists(const std::string& relative_path) const {
  struct stat status {};
  // lstat looks at the entry itself, so a symbolic link whose target is gone still counts as
  // existing.
  return lstat((root_ / relative_path).c_str(), &status) == 0;
}

std::int64_t shoot::modification_time(const std::string& relative_path) const {
  struct stat status {};
  // Unlike exists, this follows a link and gives the time of its target. The result is -1 when
  // there is no such file.
  if (stat((root_ / relative_path).c_str(), &status) != 0) {
    return -1;
  }
  return status.st_mtim.tv_sec;
}

std::vector<std::string> shoot::listing(const std::string& relative_folder) const {
  std::vector<std::string> names;
  // Looks one level deep and throws when the folder does not exist. Subfolders are listed by name
  // like files.
  for (const auto& entry : fs::directory_iterator(root_ / relative_folder)) {
    if (entry.path().filename() != last_run_record) {
      names.push_back(entry.path().filename().string());
    }
  }
  // A directory is read in no particular order; sorting lets tests compare with a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

void shoot::tool(const std::string& name, const std::string& script) {
  const fs::path path = bin() / name;
  {
    // The stream must be closed before the script is started, as Linux refuses to execute a file
    // that is open for writing.
    std::ofstream file(path, std::ios::trunc);
    file << script;
  }
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
}

void shoot::silent_exiftool() {
  tool("exiftool", "#!/bin/sh\nexit 0\n");
}

namespace {

// A file that cannot be opened gives an empty string rather than an error; shoot::run relies on
// this when standard output went elsewhere.
std::string read_whole(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// A line feed ends a line rather than separating two: "a\n\nb\n" gives "a", "" and "b", with no
// empty entry at the end. Empty text gives no lines.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string::size_type start = 0;
  while (start < text.size()) {
    const auto end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::vector<std::string> environment_for(const shoot& where, const run_options& options) {
  std::vector<std::string> entries;
  // PATH and TZ are left out here because both are set anew below; two entries of one name would
  // leave it open which one the program sees.
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, "PATH=", 5) != 0 && std::strncmp(*entry, "TZ=", 3) != 0) {
      entries.emplace_back(*entry);
    }
  }
  // Looks for the caller's own TZ first, so that the environment does not end up with a second one
  // beside TZ=UTC.
  const bool own_zone =
      std::any_of(options.environment.begin(), options.environment.end(),
                  [](const std::string& entry) { return entry.compare(0, 3, "TZ=") == 0; });
  if (!own_zone) {
    entries.emplace_back("TZ=UTC");
  }
  if (!options.path_override.empty()) {
    entries.push_back("PATH=" + options.path_override);
  } else {
    const char* inherited = std::getenv("PATH");
    std::string path = where.bin().string();
    // With keep_path the result is bin, a colon and the inherited PATH, so a fake tool hides an
    // installed one of the same name. Without it, only the tools in bin are found.
    if (options.keep_path && inherited != nullptr) {
      path += std::string(":") + inherited;
    }
    entries.push_back("PATH=" + path);
  }
  entries.insert(entries.end(), options.environment.begin(), options.environment.end());
  return entries;
}

} // namespace

run_result shoot::run(const std::vector<std::string>& arguments, const run_options& options) const {
  // The streams are files rather than pipes, so a program that writes a lot cannot block on a full
  // pipe while this waits for it. They lie in the shoot during the run and are removed below, so
  // that later listings do not show them.
  const fs::path input_file = root_ / ".stdin";
  const fs::path error_file = root_ / ".stderr";
  const fs::path output_file = root_ / ".stdout";
  {
    std::ofstream file(input_file, std::ios::binary | std::ios::trunc);
    file << options.input;
  }
  const std::string program = options.program.empty() ? pairsift_binary() : options.program;
  std::vector<std::string> words;
  words.push_back(options.argv0.empty() ? program : options.argv0);
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // The pointers refer into words, which must not change from here until the program has been
  // started. The same holds for environment and envp.
  for (auto& word : words) {
    argv.push_back(word.data());
  }
  argv.push_back(nullptr);
  std::vector<std::string> environment = environment_for(*this, options);
  std::vector<char*> envp;
  for (auto& entry : environment) {
    envp.push_back(entry.data());
  }
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(
      &actions, 0, options.close_input ? "/dev/null" : input_file.c_str(), O_RDONLY, 0);
  // File actions run in the order they are added. This one precedes the change of folder, so a
  // relative output_path is resolved against the test's own folder, not the shoot.
  posix_spawn_file_actions_addopen(
      &actions, 1, options.output_path.empty() ? output_file.c_str() : options.output_path.c_str(),
      O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, error_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  // Relative folders in the arguments are relative to the shoot.
  posix_spawn_file_actions_addchdir_np(&actions, root_.c_str());
  pid_t child = 0;
  const int error =
      posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number instead of setting errno.
  if (error != 0) {
    throw std::runtime_error("cannot start " + program + ": " + std::strerror(error));
  }
  int status = 0;
  waitpid(child, &status, 0);
  run_result result;
  // A program ended by a signal is reported the way a shell does it: signal 9 gives 137.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.standard_error = read_whole(error_file);
  result.standard_output = read_whole(output_file);
  result.lines = split_lines(result.standard_error);
  // With output_path set there is no .stdout file; removing a missing file is not an error.
  fs::remove(input_file);
  fs::remove(error_file);
  fs::remove(output_file);
  return result;
}

live_run::live_run(const shoot& where, const std::vector<std::string>& arguments,
                   const run_options& options, const std::vector<int>& closed) {
  std::vector<std::string> words{pairsift_binary()};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& word : words) {
    argv.push_back(word.data());
  }
  argv.push_back(nullptr);
  std::vector<std::string> environment = environment_for(where, options);
  std::vector<char*> envp;
  for (auto& entry : environment) {
    envp.push_back(entry.data());
  }
  envp.push_back(nullptr);
  int input[2];
  int errors[2];
  // O_CLOEXEC makes the original pipe ends vanish in the run at execve, while the copies dup2
  // makes stay open. Otherwise the run would hold the write end of its own standard input and
  // never see it end.
  if (pipe2(input, O_CLOEXEC) != 0 || pipe2(errors, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe2 failed");
  }
  const int output = open("/dev/null", O_WRONLY | O_CLOEXEC);
  child_ = fork();
  if (child_ == 0) {
    // The test may ignore SIGPIPE; the run must not inherit that.
    ::signal(SIGPIPE, SIG_DFL);
    if (chdir(where.root().c_str()) != 0 || dup2(input[0], 0) < 0 || dup2(output, 1) < 0 ||
        dup2(errors[1], 2) < 0) {
      _exit(126);
    }
    // Comes after the dup2 calls, so that a listed standard descriptor is really missing in the
    // run instead of being filled again.
    for (const int descriptor : closed) {
      close(descriptor);
    }
    execve(argv[0], argv.data(), envp.data());
    // Reached only when execve failed. _exit leaves out the exit handlers and buffers copied from
    // the test process. The status 127 tells this from 126, a failed setup above.
    _exit(127);
  }
  // The parent gives up the ends the run uses. As long as it held errors[1], reading standard
  // error would never come to an end.
  close(input[0]);
  close(errors[1]);
  close(output);
  input_ = input[1];
  errors_ = errors[0];
  if (child_ < 0) {
    throw std::runtime_error("fork failed");
  }
}

live_run::~live_run() {
  // After finish child_ is -1, so a run already reaped is neither killed nor waited for again.
  if (child_ > 0) {
    kill(child_, SIGKILL);
    waitpid(child_, nullptr, 0);
  }
  end_input();
  close_errors();
}

void live_run::type(const std::string& text) {
  // A run that has gone gives EPIPE here rather than ending the test.
  const auto previous = ::signal(SIGPIPE, SIG_IGN);
  std::size_t done = 0;
  while (input_ >= 0 && done < text.size()) {
    // A pipe may take only part of the text, so the loop goes on from the first byte not yet
    // written. After end_input the descriptor is -1 and nothing is written.
    const ssize_t count = write(input_, text.data() + done, text.size() - done);
    if (count <= 0) {
      break;
    }
    done += static_cast<std::size_t>(count);
  }
  ::signal(SIGPIPE, previous);
}

void live_run::end_input() {
  if (input_ >= 0) {
    close(input_);
    // The -1 marks the pipe as closed, so the destructor can call this again without closing a
    // number that has since been reused.
    input_ = -1;
  }
}

void live_run::close_errors() {
  if (errors_ >= 0) {
    close(errors_);
    errors_ = -1;
  }
}

void live_run::signal(int signal_number) {
  // Only for a run not yet collected: finish sets child_ to -1, and kill takes -1 as every process
  // the caller may signal.
  kill(child_, signal_number);
}

// Does at most one read. A timeout of -1 waits without limit; when time runs out with the pipe
// still open the result is true, so true does not mean that text arrived.
bool live_run::read_errors(int timeout_ms) {
  pollfd entry{errors_, POLLIN, 0};
  if (errors_ < 0 || poll(&entry, 1, timeout_ms) <= 0) {
    return errors_ >= 0;
  }
  char chunk[4096];
  const ssize_t count = read(errors_, chunk, sizeof chunk);
  if (count <= 0) {
    close_errors();
    return false;
  }
  standard_error_.append(chunk, static_cast<std::size_t>(count));
  return true;
}

bool live_run::wait_for(const std::string& text) {
  // Searches everything read so far, so a text that came earlier is found at once, and one split
  // over two reads is found when its second part is added.
  while (standard_error_.find(text) == std::string::npos) {
    if (!read_errors(-1)) {
      return false;
    }
  }
  return true;
}

run_result live_run::finish() {
  // Five minutes, counted anew at each poll, so a run that keeps writing is not taken for hung.
  constexpr int hung_after_ms = 300000;
  // A pidfd becomes readable when the process ends, which lets one poll wait for the end of the
  // run and for its output together.
  const int handle = static_cast<int>(syscall(SYS_pidfd_open, child_, 0));
  pollfd entries[2] = {{handle, POLLIN, 0}, {errors_, POLLIN, 0}};
  while (poll(entries, errors_ >= 0 ? 2 : 1, hung_after_ms) > 0 && (entries[0].revents == 0)) {
    // Output is read while waiting, as a run blocked on a full pipe would never end.
    if (entries[1].revents != 0 && !read_errors(0)) {
      entries[1].fd = -1;
    }
  }
  // No event on the pidfd means that poll timed out or failed, so the run is killed to let the
  // waitpid below return.
  if (entries[0].revents == 0) {
    kill(child_, SIGKILL); // hung
  }
  close(handle);
  int status = 0;
  waitpid(child_, &status, 0);
  child_ = -1;
  // What the run wrote before it ended is in the pipe; a child still holding it adds no end.
  if (errors_ >= 0) {
    fcntl(errors_, F_SETFL, O_NONBLOCK);
    while (read_errors(0)) {
    }
  }
  run_result result;
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.standard_error = standard_error_;
  result.lines = split_lines(standard_error_);
  return result;
}

std::size_t lines_starting(const std::string& text, const std::string& prefix) {
  std::size_t count = 0;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // rfind from position 0 can match only at the start of the line. An empty prefix counts every
    // line.
    count += line.rfind(prefix, 0) == 0 ? 1 : 0;
  }
  return count;
}

std::vector<std::int64_t> evenly_drawn_gaps(std::int64_t low, std::int64_t high, int count,
                                            std::uint32_t seed) {
  std::vector<std::int64_t> gaps;
  std::uint32_t state = seed;
  for (int k = 0; k < count; ++k) {
    // Unsigned arithmetic wraps at 32 bits by definition, so a seed gives the same gaps on every
    // platform.
    state = state * 1664525u + 1013904223u;
    // Drops the low 8 bits, which repeat after short periods in a generator of this kind. With low
    // 5 and high 8 the remainder is 0 to 3 and the gap 5 to 8. high must not be below low, and 24
    // bits reach at most 16777216 different values.
    gaps.push_back(
        low + static_cast<std::int64_t>((state >> 8) % static_cast<std::uint32_t>(high - low + 1)));
  }
  return gaps;
}

std::string read_file(const fs::path& path) {
  return read_whole(path);
}

void write_exif_masters(const shoot& s, std::string& iso100, std::string& iso400) {
  for (const char* name : {"iso100.jpg", "iso400.jpg"}) {
    std::ofstream(s.root() / name, std::ios::binary) << tiny_jpeg();
  }
  run_options options;
  // A full path, so that a fake exiftool in bin/ does not take its place.
  options.program = real_exiftool;
  // -execute separates two commands within one start of exiftool. The bare file names work because
  // the run's folder is the shoot.
  const run_result written =
      s.run({"-q", "-overwrite_original", "-ISO=100", "-ExposureTime=1/250", "-FNumber=5.6",
             "-ExposureProgram=Manual", "-MeteringMode=Spot", "iso100.jpg", "-execute", "-q",
             "-overwrite_original", "-ISO=400", "-ExposureTime=1/60", "-FNumber=5.6",
             "-ExposureProgram=Manual", "-MeteringMode=Spot", "iso400.jpg"},
            options);
  // On failure this returns from the helper only, leaving both strings as they were; the calling
  // test goes on.
  ASSERT_EQ(written.status, 0) << written.standard_error;
  iso100 = read_file(s.root() / "iso100.jpg");
  iso400 = read_file(s.root() / "iso400.jpg");
}

void logged_exiftool(const fs::path& folder, const fs::path& log) {
  const std::string real = read_file(real_exiftool);
  // The first line has to stay first, since the system reads the interpreter from it.
  const std::size_t first_line_end = real.find('\n') + 1;
  fs::create_directories(folder);
  // A BEGIN block runs before the rest of the script, so the arguments are logged before exiftool
  // can change them. They are joined by spaces, one line for each start, and appended. The log
  // path stands in a single-quoted Perl string and must not contain a quote.
  std::ofstream(folder / "exiftool")
      << real.substr(0, first_line_end) << "BEGIN { if (open(my $log, '>>', '" << log.string()
      << "')) { print $log \"@ARGV\\n\"; close $log; } }\n"
      << real.substr(first_line_end);
  fs::permissions(folder / "exiftool", fs::perms::owner_all);
}

void shot_model::add(frame left, frame right) {
  shots_.push_back({left, right});
}

std::int32_t shot_model::left_count() const {
  return static_cast<std::int32_t>(std::count_if(
      shots_.begin(), shots_.end(), [](const shot& each) { return each.left.takes_a_number(); }));
}

std::int32_t shot_model::right_count() const {
  return static_cast<std::int32_t>(std::count_if(
      shots_.begin(), shots_.end(), [](const shot& each) { return each.right.takes_a_number(); }));
}

std::int32_t shot_model::last() const {
  return std::max(left_count(), right_count());
}

namespace {

std::vector<std::int64_t> times_of(const std::vector<shot_model::shot>& shots, bool left,
                                   std::int32_t last) {
  std::vector<std::int64_t> times;
  for (const shot_model::shot& each : shots) {
    const frame& taken = left ? each.left : each.right;
    if (taken.takes_a_number()) {
      // A lost frame keeps its place with time 0, while a missed shot adds nothing, so that index
      // i stays image number i + 1.
      times.push_back(taken.is_image() ? taken.time() : 0);
    }
  }
  // Pads the shorter side with 0 up to the highest number of either side.
  times.resize(static_cast<std::size_t>(last), 0);
  return times;
}

} // namespace

std::vector<std::int64_t> shot_model::left_times() const {
  return times_of(shots_, true, last());
}

std::vector<std::int64_t> shot_model::right_times() const {
  return times_of(shots_, false, last());
}

std::vector<std::int32_t> shot_model::truth() const {
  std::vector<std::int32_t> partner;
  std::int32_t rights = 0;
  for (const shot& each : shots_) {
    if (each.left.takes_a_number()) {
      // rights counts the right frames before this shot, which is also the index from 0 of this
      // shot's right frame. Three shots, the second missed by the right camera, give 0, -1, 1.
      partner.push_back(each.left.is_image() && each.right.is_image() ? rights : -1);
    }
    if (each.right.takes_a_number()) {
      ++rights;
    }
  }
  partner.resize(static_cast<std::size_t>(last()), -1);
  return partner;
}

std::map<std::int32_t, std::int32_t> shot_model::true_pairs() const {
  std::map<std::int32_t, std::int32_t> pairs;
  std::int32_t left = 0;
  std::int32_t right = 0;
  for (const shot& each : shots_) {
    // Both counters move before the pair is stored, so the numbers start at 1. Three shots, the
    // second missed by the right camera, give 1 to 1 and 3 to 2.
    left += each.left.takes_a_number() ? 1 : 0;
    right += each.right.takes_a_number() ? 1 : 0;
    if (each.left.is_image() && each.right.is_image()) {
      pairs[left] = right;
    }
  }
  return pairs;
}

std::set<int> shot_model::shots_both_took() const {
  std::set<int> both;
  for (int index = 0; index < shot_count(); ++index) {
    const shot& taken = shots_[static_cast<std::size_t>(index)];
    if (taken.left.is_image() && taken.right.is_image()) {
      both.insert(index);
    }
  }
  return both;
}

void shot_model::for_each_image(const std::function<void(bool left, std::int32_t number, int shot,
                                                         std::int64_t time)>& each) const {
  std::int32_t left = 0;
  std::int32_t right = 0;
  for (int index = 0; index < shot_count(); ++index) {
    const shot& taken = shots_[static_cast<std::size_t>(index)];
    // The number moves on for a lost frame too, though no call is made for it, which leaves a gap
    // in the numbers passed on.
    left += taken.left.takes_a_number() ? 1 : 0;
    if (taken.left.is_image()) {
      each(true, left, index, taken.left.time());
    }
    right += taken.right.takes_a_number() ? 1 : 0;
    if (taken.right.is_image()) {
      each(false, right, index, taken.right.time());
    }
  }
}

void write_shoot(shoot& s, const shot_model& model) {
  // shoot::image makes a folder only when it writes a file there, so a side without images would
  // otherwise have none.
  std::filesystem::create_directories(s.root() / "Raw-Left");
  std::filesystem::create_directories(s.root() / "Raw-Right");
  model.for_each_image([&](bool left, std::int32_t number, int, std::int64_t time) {
    if (left) {
      s.left(number, time);
    } else {
      s.right(number, time);
    }
  });
}

} // namespace pairsift_test
