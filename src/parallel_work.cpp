// Work shared out among threads.
#include "parallel_work.h"

#include <pthread.h>

#include <algorithm>
#include <array>

namespace {

struct share_call {
  share_task task = nullptr;
  void* context = nullptr;
  std::int32_t share = 0;
};

void* run_share(void* call_address) {
  const share_call& call = *static_cast<share_call*>(call_address);
  call.task(call.context, call.share);
  return nullptr;
}

} // namespace

void run_shares(std::int32_t shares, share_task task, void* context) {
  // A count of zero or less still gives one share, so the task runs at least once, on the calling
  // thread.
  shares = std::clamp<std::int32_t>(shares, 1, max_shares);
  // Each thread is handed a pointer into this array, so an entry must stay in place until its
  // thread is joined below.
  std::array<share_call, max_shares> calls{};
  std::array<pthread_t, max_shares> threads{};
  std::array<bool, max_shares> started{};
  for (std::int32_t share = 1; share < shares; ++share) {
    calls[share] = {task, context, share};
    started[share] = pthread_create(&threads[share], nullptr, run_share, &calls[share]) == 0;
  }
  // Called after the threads are started, so that share 0 runs alongside them and not before them.
  task(context, 0);
  for (std::int32_t share = 1; share < shares; ++share) {
    if (started[share]) {
      pthread_join(threads[share], nullptr);
    } else {
      task(context, share);
    }
  }
}

std::int32_t share_count(std::int64_t items, std::int32_t jobs, std::int64_t fewest_per_share) {
  // Rounds up: 1001 items at 500 a share give 3. With a minimum of zero or less, each item counts
  // as a share until the limits below apply.
  const std::int64_t useful =
      fewest_per_share > 0 ? (items + fewest_per_share - 1) / fewest_per_share : items;
  return static_cast<std::int32_t>(
      std::clamp<std::int64_t>(std::min<std::int64_t>(useful, jobs), 1, max_shares));
}

share_span share_of(std::int64_t items, std::int32_t shares, std::int32_t share) {
  const std::int64_t base = items / shares;
  const std::int64_t rest = items % shares;
  // The first shares take one item more until the remainder is used up: 10 items in 4 shares give
  // 0-3, 3-6, 6-8 and 8-10, without gap or overlap.
  const std::int64_t first = share * base + std::min<std::int64_t>(share, rest);
  return {first, first + base + (share < rest ? 1 : 0)};
}
