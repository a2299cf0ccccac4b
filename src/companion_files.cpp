// Companion files: one read of each folder into per-number masks of the kinds beside the images.
#include "companion_files.h"

#include "block_carving.h"
#include "image_catalogue.h"
#include "messages.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr std::size_t read_chunk = std::size_t{256} * 1024;

// cppcheck-suppress constParameter ; the side's store is changed through state
companion_side& side_store(run_state& state, side which) {
  return which == side::left ? state.companions.left : state.companions.right;
}

// The part of the pattern's suffix that stays in a companion's name: all of it, or all before
// its last "." when it holds one (IMGP####.PEF: nothing; IMG####-a.CR2: "-a").
std::size_t kept_suffix_length(const name_format& format) {
  const char* last_dot = std::strrchr(format.suffix, '.');
  return last_dot == nullptr ? std::strlen(format.suffix)
                             : static_cast<std::size_t>(last_dot - format.suffix);
}

struct parsed_name {
  std::int32_t number = 0;
  const char* suffix = nullptr; // the companion's suffix; nullptr for the image itself
};

// The number and companion suffix of a folder entry, or false when the name is neither an image
// of the range nor a companion of one. The number is written as the pattern writes it:
// zero-padded to the width, never with more zeros.
bool parse_entry(const run_state& state, const char* name, parsed_name& parsed) {
  const name_format& format = state.opt_format;
  if (std::strncmp(name, format.prefix, format.prefix_length) != 0) {
    return false;
  }
  const char* digits = name + format.prefix_length;
  std::size_t digit_count = 0;
  std::int64_t number = 0;
  constexpr std::size_t most_digits = 10;
  while (digits[digit_count] >= '0' && digits[digit_count] <= '9') {
    if (++digit_count > most_digits) {
      return false;
    }
    number = number * 10 + (digits[digit_count - 1] - '0');
  }
  const auto width = static_cast<std::size_t>(format.width);
  if (digit_count < width || (digit_count > width && digits[0] == '0') ||
      number < state.range_start || number > state.range_end) {
    return false;
  }
  parsed.number = static_cast<std::int32_t>(number);
  const char* after = digits + digit_count;
  if (std::strcmp(after, format.suffix) == 0) {
    parsed.suffix = nullptr;
    return true;
  }
  const std::size_t kept = kept_suffix_length(format);
  if (std::strncmp(after, format.suffix, kept) != 0 || after[kept] != '.') {
    return false;
  }
  parsed.suffix = after + kept;
  return true;
}

// The kind of a suffix, added when new; -1 when the masks are full.
std::int32_t kind_of(companion_side& store, const char* suffix, std::int32_t& last_found) {
  if (last_found >= 0 && std::strcmp(store.suffixes[last_found], suffix) == 0) {
    return last_found;
  }
  for (std::int32_t kind = 0; kind < store.kind_count; ++kind) {
    if (std::strcmp(store.suffixes[kind], suffix) == 0) {
      return last_found = kind;
    }
  }
  if (store.kind_count == max_companion_kinds || std::strlen(suffix) >= path_capacity) {
    return -1;
  }
  std::memcpy(store.suffixes[store.kind_count], suffix, std::strlen(suffix) + 1);
  return last_found = store.kind_count++;
}

// A file or a symbolic link, never followed; folders and the like do not travel.
bool is_file_entry(int folder, const char* name, unsigned char type) {
  if (type != DT_UNKNOWN) {
    return type == DT_REG || type == DT_LNK;
  }
  struct stat status {};
  return fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
         (S_ISREG(status.st_mode) || S_ISLNK(status.st_mode));
}

enum class entry_result { taken, full };

entry_result take_entry(const run_state& state, companion_side& store, int folder, const char* name,
                        unsigned char type, std::int32_t& last_found) {
  parsed_name parsed;
  if (!parse_entry(state, name, parsed)) {
    return entry_result::taken;
  }
  const std::int32_t index = parsed.number - state.range_start;
  if (parsed.suffix == nullptr) {
    store.image_entry[index] = 1;
    return entry_result::taken;
  }
  const std::int32_t kind = kind_of(store, parsed.suffix, last_found);
  if (kind < 0) {
    return entry_result::full;
  }
  const std::uint64_t bit = std::uint64_t{1} << kind;
  store.occupied[index] |= bit;
  if (is_file_entry(folder, name, type)) {
    store.files[index] |= bit;
  }
  return entry_result::taken;
}

// Reads the folder's entries a chunk at a time into the side's masks. Runs on a thread of its
// own: it prints nothing and says how it ended in the side's store.
void read_folder(run_state& state, side which) {
  companion_side& store = side_store(state, which);
  const char* folder_name = side_folder(state, which);
  const int folder = open(folder_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) {
    store.failed_call = "open";
    store.read_error = errno;
    return;
  }
  std::int32_t last_found = -1;
  char* const buffer = store.read_buffer;
  for (;;) {
    const ssize_t got = getdents64(folder, buffer, store.read_capacity);
    if (got < 0) {
      store.failed_call = "getdents64";
      store.read_error = errno;
      break;
    }
    if (got == 0) {
      break;
    }
    for (ssize_t offset = 0; offset < got && store.too_many_kinds == 0;) {
      const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + offset);
      offset += entry->d_reclen;
      store.too_many_kinds = take_entry(state, store, folder, entry->d_name, entry->d_type,
                                        last_found) == entry_result::full
                                 ? 1
                                 : 0;
    }
    if (store.too_many_kinds != 0) {
      break;
    }
  }
  close(folder);
  std::int32_t* order = store.order;
  for (std::int32_t kind = 0; kind < store.kind_count; ++kind) {
    order[kind] = kind;
  }
  std::sort(order, order + store.kind_count, [&store](std::int32_t a, std::int32_t b) {
    return std::strcmp(store.suffixes[a], store.suffixes[b]) < 0;
  });
}

void* read_left_folder(void* companions) {
  read_folder(*static_cast<companion_store*>(companions)->reading_state, side::left);
  return nullptr;
}

void* read_right_folder(void* companions) {
  read_folder(*static_cast<companion_store*>(companions)->reading_state, side::right);
  return nullptr;
}

// Both folders at once, each on a thread of its own, or on this one when no thread can be had.
void read_both_folders(run_state& state) {
  companion_store& store = state.companions;
  store.reading_state = &state;
  pthread_t left_reader{};
  const bool left_started = pthread_create(&left_reader, nullptr, read_left_folder, &store) == 0;
  read_right_folder(&store);
  if (left_started) {
    pthread_join(left_reader, nullptr);
  } else {
    read_left_folder(&store);
  }
  store.read_done = 1;
}

// Says how a side's read failed. Returns false after the line.
bool report_read(const run_state& state, side which) {
  const companion_side& store = companions_of(state, which);
  const char* folder_name = side_folder(state, which);
  if (store.failed_call != nullptr) {
    say_failed(state, std::strerror(store.read_error), "%s (%s)", store.failed_call, folder_name);
    return false;
  }
  if (store.too_many_kinds != 0) {
    say(state, "Nothing changed: %s holds more than %d kinds of files beside the images\n",
        folder_name, max_companion_kinds);
    return false;
  }
  return true;
}

// The masks first, where they are aligned; then the texts and the marks.
void carve_companions(companion_store& store, block_carver& carver, std::size_t count) {
  for (companion_side* each : {&store.left, &store.right}) {
    each->files = carver.take<std::uint64_t>(count);
    each->occupied = carver.take<std::uint64_t>(count);
    each->taken = carver.take<std::uint64_t>(count);
  }
  for (companion_side* each : {&store.left, &store.right}) {
    each->suffixes = carver.take<char[path_capacity]>(max_companion_kinds);
    each->read_buffer = carver.take<char>(read_chunk);
    each->read_capacity = read_chunk;
  }
  for (companion_side* each : {&store.left, &store.right}) {
    each->image_entry = carver.take<std::uint8_t>(count);
    each->image_taken = carver.take<std::uint8_t>(count);
  }
}

// Returns 1 after its message when the block cannot be had, else keep_going.
int allocate_companions(run_state& state) {
  const auto count = static_cast<std::size_t>(state.range_count);
  companion_store& store = state.companions;
  block_carver measure;
  carve_companions(store, measure, count);
  void* block = allocate_block(state, measure.size(), block_fill::zeroed);
  if (block == nullptr) {
    return 1;
  }
  store.block.reset(block);
  block_carver carver(block);
  carve_companions(store, carver, count);
  return keep_going;
}

} // namespace

int start_companion_read(run_state& state) {
  if (state.opt_rename == 0 || state.opt_format.prefix == nullptr ||
      state.companions.block != nullptr) {
    return keep_going;
  }
  if (int status = allocate_companions(state); status != keep_going) {
    return status;
  }
  companion_store& store = state.companions;
  store.reading_state = &state;
  // The scan runs meanwhile; the reading threads write only the companion store.
  void* (*const readers[2])(void*) = {read_left_folder, read_right_folder};
  for (std::size_t at = 0; at < 2; ++at) {
    store.readers_started[at] =
        pthread_create(&store.readers[at], nullptr, readers[at], &store) == 0 ? 1 : 0;
  }
  return keep_going;
}

void finish_companion_read(run_state& state) {
  companion_store& store = state.companions;
  if (store.block == nullptr || store.read_done != 0) {
    return;
  }
  void* (*const readers[2])(void*) = {read_left_folder, read_right_folder};
  for (std::size_t at = 0; at < 2; ++at) {
    if (store.readers_started[at] != 0) {
      pthread_join(store.readers[at], nullptr);
    } else {
      readers[at](&store);
    }
  }
  store.read_done = 1;
}

int look_up_companions(run_state& state) {
  if (state.opt_rename == 0 || state.opt_format.prefix == nullptr) {
    return keep_going;
  }
  if (state.companions.block == nullptr) {
    if (int status = allocate_companions(state); status != keep_going) {
      return status;
    }
    read_both_folders(state);
  }
  finish_companion_read(state);
  if (!report_read(state, side::left) || !report_read(state, side::right)) {
    return 1;
  }
  state.companions.looked_up = 1;
  return keep_going;
}

bool is_shoot_name(const name_format& format, const char* name, const char*& after_number) {
  constexpr std::size_t longest_name = 255;
  constexpr std::size_t most_digits = 10;
  const std::size_t length = std::strlen(name);
  if (format.prefix == nullptr || length == 0 || length > longest_name ||
      std::strchr(name, '/') != nullptr || std::strcmp(name, ".") == 0 ||
      std::strcmp(name, "..") == 0 ||
      std::strncmp(name, format.prefix, format.prefix_length) != 0) {
    return false;
  }
  const char* digits = name + format.prefix_length;
  std::size_t digit_count = 0;
  while (digits[digit_count] >= '0' && digits[digit_count] <= '9') {
    ++digit_count;
  }
  const auto width = static_cast<std::size_t>(format.width);
  if (digit_count < width || digit_count > most_digits ||
      (digit_count > width && digits[0] == '0')) {
    return false;
  }
  after_number = digits + digit_count;
  if (std::strcmp(after_number, format.suffix) == 0) {
    return true;
  }
  const std::size_t kept = kept_suffix_length(format);
  return std::strncmp(after_number, format.suffix, kept) == 0 && after_number[kept] == '.';
}

const companion_side& companions_of(const run_state& state, side which) {
  return which == side::left ? state.companions.left : state.companions.right;
}

void companion_name(const run_state& state, side which, const char* folder, std::int32_t number,
                    std::int32_t kind, char (&out)[companion_path_capacity]) {
  const std::size_t kept = kept_suffix_length(state.opt_format);
  char image[path_capacity];
  const std::size_t length = image_path(state, folder, number, image);
  const std::size_t base_length = length - std::strlen(state.opt_format.suffix) + kept;
  std::snprintf(out, sizeof out, "%.*s%s", static_cast<int>(base_length), image,
                companions_of(state, which).suffixes[kind]);
}
