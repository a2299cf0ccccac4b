// The floor for a scan: two stat calls per number over a generated shoot, as bare as it gets.
//
//   stat_loop FOLDER FIRST LAST
//
// Stats FOLDER/Left/IMG######.RAW and FOLDER/Right/IMG######.RAW for every number from FIRST to
// LAST and prints how many of them exist, so the work cannot be optimised away.
#include <sys/stat.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: stat_loop FOLDER FIRST LAST\n");
    return 2;
  }
  const long first = std::strtol(argv[2], nullptr, 10);
  const long last = std::strtol(argv[3], nullptr, 10);
  long found = 0;
  char path[4096];
  struct stat status {};
  for (long number = first; number <= last; ++number) {
    std::snprintf(path, sizeof path, "%s/Left/IMG%06ld.RAW", argv[1], number);
    found += stat(path, &status) == 0 ? 1 : 0;
    std::snprintf(path, sizeof path, "%s/Right/IMG%06ld.RAW", argv[1], number);
    found += stat(path, &status) == 0 ? 1 : 0;
  }
  std::printf("%ld\n", found);
  return 0;
}
