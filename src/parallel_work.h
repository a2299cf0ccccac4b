// Work shared out among threads: one task run once per share, each share writing only its own
// part of the results, the calling thread taking share 0. Threads are started for the task and
// joined before run_shares returns, so nothing runs on after it.
#pragma once

#include <cstdint>

// Most shares one task is split into.
constexpr std::int32_t max_shares = 16;

using share_task = void (*)(void* context, std::int32_t share);

// Runs task for every share from 0 to shares - 1 (1 to max_shares). A share whose thread cannot
// be had runs on the calling thread once the others are started: slower, the same result.
void run_shares(std::int32_t shares, share_task task, void* context);

// Shares for `items` of work on `jobs` threads: one for every `fewest_per_share` items begun
// (a thread costs more than it saves on less), 1 to max_shares.
std::int32_t share_count(std::int64_t items, std::int32_t jobs, std::int64_t fewest_per_share);

// The items of one of `shares` equal shares, first included, end not.
struct share_span {
  std::int64_t first;
  std::int64_t end;
};
share_span share_of(std::int64_t items, std::int32_t shares, std::int32_t share);
