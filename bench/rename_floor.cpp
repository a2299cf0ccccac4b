// The floor for -r: the system calls a run's changes need, replayed one after the other with
// nothing between them.
//
//   rename_floor LIST
//
// Run in a fresh copy of the shoot the run changed. LIST has one call a line, its fields apart by
// tabs, in the order the run made them (scripts/bench derives it from a traced run):
//
//   A FOLDER        faccessat2 for writing and searching, as the last check before the journal
//   O FOLDER        open a folder, to fsync it once the journal is written
//   J PATH          open the journal (create, never replace)
//   L PATH          lstat, the journal's check of a file it names
//   W COUNT         write COUNT bytes to the journal
//   Y               fsync the journal
//   D               fsync the folder opened last
//   U PATH          unlink
//   R OLD NEW       renameat2 without replacing
//   M OLD NEW       rename (the journal kept as the record)
//   C               close the journal
//
// Every call must succeed as it did in the run; the first that fails ends the replay with its
// line and the system's text, so a replay that went astray cannot pass for a fast one.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct call {
  char kind = 0;
  const char* first = nullptr;
  const char* second = nullptr;
};

// The whole list in memory, read before the first call.
bool read_list(const char* path, std::vector<char>& text) {
  const int descriptor = open(path, O_RDONLY | O_CLOEXEC);
  struct stat status {};
  if (descriptor < 0 || fstat(descriptor, &status) != 0) {
    std::fprintf(stderr, "rename_floor: %s: %s\n", path, std::strerror(errno));
    return false;
  }
  text.resize(static_cast<std::size_t>(status.st_size) + 1);
  std::size_t done = 0;
  while (done < static_cast<std::size_t>(status.st_size)) {
    const ssize_t got = read(descriptor, text.data() + done, text.size() - 1 - done);
    if (got <= 0) {
      std::fprintf(stderr, "rename_floor: read %s: %s\n", path,
                   got == 0 ? "ended early" : std::strerror(errno));
      return false;
    }
    done += static_cast<std::size_t>(got);
  }
  text[done] = '\0';
  close(descriptor);
  return true;
}

// Cuts the text into calls in place: each tab and newline becomes the end of a field.
std::vector<call> parse_list(std::vector<char>& text) {
  std::vector<call> calls;
  char* at = text.data();
  while (*at != '\0') {
    call next;
    next.kind = *at;
    const char** field = &next.first;
    while (*at != '\n' && *at != '\0') {
      if (*at == '\t') {
        *at = '\0';
        if (field != nullptr) {
          *field = at + 1;
          field = field == &next.first ? &next.second : nullptr;
        }
      }
      ++at;
    }
    if (*at == '\n') {
      *at++ = '\0';
    }
    calls.push_back(next);
  }
  return calls;
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: rename_floor LIST\n");
    return 2;
  }
  std::vector<char> text;
  if (!read_list(argv[1], text)) {
    return 1;
  }
  const std::vector<call> calls = parse_list(text);
  static char filler[1 << 16];
  int journal = -1;
  int folder = -1;
  struct stat status {};
  for (std::size_t line = 0; line < calls.size(); ++line) {
    const call& c = calls[line];
    bool done = false;
    switch (c.kind) {
    case 'A':
      done = faccessat(AT_FDCWD, c.first, W_OK | X_OK, AT_EACCESS) == 0;
      break;
    case 'O':
      folder = open(c.first, O_RDONLY | O_CLOEXEC | O_DIRECTORY);
      done = folder >= 0;
      break;
    case 'J':
      journal =
          open(c.first, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR);
      done = journal >= 0;
      break;
    case 'L':
      done = lstat(c.first, &status) == 0;
      break;
    case 'W': {
      const std::size_t count = std::strtoul(c.first, nullptr, 10);
      done = count <= sizeof filler && write(journal, filler, count) == static_cast<ssize_t>(count);
      break;
    }
    case 'Y':
      done = fsync(journal) == 0;
      break;
    case 'D':
      done = fsync(folder) == 0;
      break;
    case 'U':
      done = unlink(c.first) == 0;
      break;
    case 'R':
      done = renameat2(AT_FDCWD, c.first, AT_FDCWD, c.second, RENAME_NOREPLACE) == 0;
      break;
    case 'M':
      done = rename(c.first, c.second) == 0;
      break;
    case 'C':
      done = close(journal) == 0;
      journal = -1;
      break;
    default:
      errno = EINVAL;
      break;
    }
    if (!done) {
      std::fprintf(stderr, "rename_floor: line %zu (%c %s): %s\n", line + 1, c.kind,
                   c.first != nullptr ? c.first : "", std::strerror(errno));
      return 1;
    }
  }
  std::printf("%zu\n", calls.size());
  return 0;
}
