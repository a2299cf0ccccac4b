// The file times read on many threads give the same report, byte for byte, as one thread.
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace pairsift_test;

// A shoot of count numbers: each camera misses some shots, a few files sit out of order, one is
// dated at the epoch, the right clock runs a few seconds off.
void random_shoot(shoot& s, std::int32_t count, std::mt19937& random) {
  std::uniform_int_distribution<int> gap(2, 40);
  std::uniform_int_distribution<int> percent(0, 99);
  std::uniform_int_distribution<int> offset(-4, 4);
  std::int64_t time = utc("2018-07-14 08:00:00");
  for (std::int32_t number = 1; number <= count; ++number) {
    time += gap(random);
    const bool out_of_order = percent(random) < 1;
    const std::int64_t shown = out_of_order ? time - 500 : time;
    if (percent(random) >= 3) {
      s.left(number, number == count / 2 ? 0 : shown);
    }
    if (percent(random) >= 3) {
      s.right(number, shown + offset(random));
    }
  }
}

// No exiftool on PATH: the exif phase fails at once for every pair, the same way each time, so
// the runs stay quick and the report is all scan and walk.
run_options with_jobs(const shoot& s, const char* jobs) {
  run_options options;
  options.environment = {std::string("PAIRSIFT_JOBS=") + jobs};
  options.keep_path = false;
  options.path_override = s.bin().string();
  return options;
}

} // namespace

TEST(ParallelScan, SameReportAsOneThread) {
  std::mt19937 random(20261218);
  const std::int32_t sizes[] = {1, 700, 1600};
  const std::vector<std::string> runs[] = {
      {"-v", "-d", "-i", "1=1"},
      {"-v", "-i", "-t", "3", "-f"},
      {"-n", "-v", "-i"},
  };
  for (const std::int32_t count : sizes) {
    shoot s;
    random_shoot(s, count, random);
    for (std::vector<std::string> arguments : runs) {
      arguments.insert(arguments.end() - (arguments.back() == "1=1" ? 1 : 0),
                       "1-" + std::to_string(count));
      SCOPED_TRACE(std::to_string(count) + " numbers, " + arguments.front() + " " + arguments[1]);
      const run_result serial = s.run(arguments, with_jobs(s, "1"));
      for (const char* jobs : {"3", "16"}) {
        const run_result parallel = s.run(arguments, with_jobs(s, jobs));
        EXPECT_EQ(parallel.status, serial.status) << jobs;
        EXPECT_EQ(parallel.standard_error, serial.standard_error) << jobs;
      }
    }
  }
}
