// Shared helpers for the tests: a temporary shoot on disk and a way to run the built binary.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <sys/types.h>

namespace pairsift_test {

// Calls the function with standard error caught in a temporary file; returns what it printed.
std::string catch_standard_error(const std::function<void()>& call);

// Seconds since the epoch of a UTC date and time such as "2018-07-14 10:00:00".
std::int64_t utc(const std::string& date_time);

struct run_result {
  int status = -1;                // exit status, or 128 + signal
  std::string standard_error;     // everything written to standard error
  std::string standard_output;    // everything written to standard output
  std::vector<std::string> lines; // standard error split at line feeds
};

struct run_options {
  std::string input;         // fed to standard input; ignored when close_input is set
  bool close_input = false;  // standard input is /dev/null
  std::string argv0;         // the name the binary is started under; the binary's path if empty
  std::string program;       // the program to start; the built pairsift if empty
  bool keep_path = true;     // the fake bin folder goes in front of the inherited PATH
  std::string path_override; // when not empty: PATH is exactly this
  std::vector<std::string> environment; // "NAME=value" entries added to the run's environment;
                                        // a TZ entry here replaces TZ=UTC
  std::string output_path; // when not empty: standard output goes to this file, not captured
};

// The record of the last run that changed files, in the left folder.
inline const char* const last_run_record = ".pairsift-last";

// A fresh temporary folder, removed afterwards, holding a shoot and a bin/ folder that goes
// first on PATH for every run.
class shoot {
public:
  shoot();
  explicit shoot(const std::filesystem::path& base); // the temporary folder is made below base
  ~shoot();
  shoot(const shoot&) = delete;
  shoot& operator=(const shoot&) = delete;

  const std::filesystem::path& root() const {
    return root_;
  }
  std::filesystem::path bin() const {
    return root_ / "bin";
  }

  // Writes a file below root (folders made as needed) and sets its modification time.
  void image(const std::string& relative_path, std::int64_t modification_time,
             const std::string& contents = "");
  // Left and right images with the default folders and pattern.
  void left(std::int32_t number, std::int64_t modification_time);
  void right(std::int32_t number, std::int64_t modification_time);

  bool exists(const std::string& relative_path) const;
  std::int64_t modification_time(const std::string& relative_path) const;
  // Sorted file names in a folder below root, but for the record of the last run that changed
  // files, which every changing run leaves in the left folder (tests of it look at it by name).
  std::vector<std::string> listing(const std::string& relative_folder) const;

  // Writes an executable script into bin/.
  void tool(const std::string& name, const std::string& script);
  // A stand-in exiftool that prints nothing.
  void silent_exiftool();

  // Runs pairsift in root with TZ=UTC.
  run_result run(const std::vector<std::string>& arguments, const run_options& options = {}) const;

private:
  std::filesystem::path root_;
};

// A run of the built binary that the test talks to while it runs: it types answers, waits for a
// text on standard error, signals the run or closes its end of a pipe, then collects the end.
// Standard input and standard error are pipes, standard output /dev/null; a descriptor listed
// in closed is closed in the run instead. Environment and folder as for shoot::run.
class live_run {
public:
  live_run(const shoot& where, const std::vector<std::string>& arguments,
           const run_options& options = {}, const std::vector<int>& closed = {});
  ~live_run(); // kills and reaps a run that is still going
  live_run(const live_run&) = delete;
  live_run& operator=(const live_run&) = delete;

  pid_t pid() const {
    return child_;
  }
  void type(const std::string& text);
  void end_input();
  // Reads standard error until it holds text; false when the run ended first.
  bool wait_for(const std::string& text);
  void close_errors();
  void signal(int signal_number);
  // Waits for the run to end (at most a few minutes: then it is killed as hung) and returns its
  // status and standard error. A child of the run that holds standard error open does not
  // hold this up.
  run_result finish();

private:
  bool read_errors(int timeout_ms); // false at the end of standard error
  pid_t child_ = -1;
  int input_ = -1;
  int errors_ = -1;
  std::string standard_error_;
};

// The default name of image number n in a folder.
std::string image_name(const std::string& folder, std::int32_t number);

// Path of the built pairsift binary.
std::string pairsift_binary();

// Path of pairsift_cut: pairsift with change points that PAIRSIFT_CUT_AT, PAIRSIFT_LINK_RENAMES
// and PAIRSIFT_TAKE_AWAY steer (tests/cut_points.cpp).
std::string pairsift_cut_binary();

// The exiftool the tests write and read real images with.
inline const char* const real_exiftool = "/usr/bin/exiftool";

// An 8x8 grey baseline JPEG without metadata, about the least that exiftool reads as an image.
std::string tiny_jpeg();

// How many lines of text begin with prefix.
std::size_t lines_starting(const std::string& text, const std::string& prefix);

// count gaps drawn evenly from low to high, the same for the same seed. A regular pattern would
// let a shift by one period pair as well as the truth.
std::vector<std::int64_t> evenly_drawn_gaps(std::int64_t low, std::int64_t high, int count,
                                            std::uint32_t seed);

// What one camera made of a shot: an image at a time on its own clock; nothing, where it missed
// the shot and its next image takes the number; or a lost frame, whose number no file holds (an
// image deleted on the card, a file gone since).
class frame {
public:
  frame(std::int64_t time) : state_(state::image), time_(time) {}
  frame(std::nullopt_t) {}
  frame(std::optional<std::int64_t> time)
      : state_(time ? state::image : state::missed), time_(time.value_or(0)) {}
  static frame lost() {
    frame gone(std::nullopt);
    gone.state_ = state::lost;
    return gone;
  }

  bool is_image() const {
    return state_ == state::image;
  }
  // An image or a lost frame: the camera's counter moved on.
  bool takes_a_number() const {
    return state_ != state::missed;
  }
  std::int64_t time() const {
    return time_;
  }

private:
  enum class state { missed, image, lost };
  state state_ = state::missed;
  std::int64_t time_ = 0;
};

// One shoot as the two cameras took it, shot by shot: each camera's frame of the shot. Each
// camera numbers its frames from 1 up, so the one model gives both the truth (which left and which
// right image are one shot) and the files.
class shot_model {
public:
  struct shot {
    frame left;
    frame right;
  };

  shot_model() = default;
  shot_model(std::initializer_list<shot> shots) : shots_(shots) {}

  // The next shot; a lone frame of one camera is a shot the other missed.
  void add(frame left, frame right);

  int shot_count() const {
    return static_cast<int>(shots_.size());
  }
  // The numbers each camera gave, lost frames included.
  std::int32_t left_count() const;
  std::int32_t right_count() const;
  // The highest number on either side.
  std::int32_t last() const;
  // Each side's times per number - 1, 0 where the side has no image of that number, both as long
  // as the longer side.
  std::vector<std::int64_t> left_times() const;
  std::vector<std::int64_t> right_times() const;
  // Per left index, as long as the times: the right index of its shot, -1 where the right camera
  // has no image of it or there is no left image.
  std::vector<std::int32_t> truth() const;
  // Left number to right number of every shot both cameras have an image of.
  std::map<std::int32_t, std::int32_t> true_pairs() const;
  // The shots (from 0) both cameras have an image of.
  std::set<int> shots_both_took() const;
  // Every image in the order the cameras took them (a shot's left image before its right one):
  // its side, number, shot (from 0) and time.
  void for_each_image(const std::function<void(bool left, std::int32_t number, int shot,
                                               std::int64_t time)>& each) const;

private:
  std::vector<shot> shots_;
};

// Every image of the model as a file with the default folders and pattern, dated at its time;
// both folders are made even where a side has no image.
void write_shoot(shoot& s, const shot_model& model);

// The whole contents of a file; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);

// Two JPEGs that differ in ISO and ExposureTime, their exif written by one run of exiftool.
void write_exif_masters(const shoot& s, std::string& iso100, std::string& iso400);

// The real exiftool copied into folder with one line added after its first that logs each
// start's arguments to log.
void logged_exiftool(const std::filesystem::path& folder, const std::filesystem::path& log);

} // namespace pairsift_test
