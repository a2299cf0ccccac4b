// Differences of times that may lie anywhere a file system can put them (tmpfs holds times near
// both ends of the 64-bit range): every result saturates instead of overflowing.
// In: 64-bit times or differences; out: their saturated sums, differences and absolute values.
#pragma once

#include <cstdint>
#include <limits>

constexpr std::int64_t saturating_difference(std::int64_t minuend, std::int64_t subtrahend) {
  std::int64_t result = 0;
  if (!__builtin_sub_overflow(minuend, subtrahend, &result)) {
    return result;
  }
  return subtrahend < 0 ? std::numeric_limits<std::int64_t>::max()
                        : std::numeric_limits<std::int64_t>::min();
}

constexpr std::int64_t saturating_sum(std::int64_t first, std::int64_t second) {
  std::int64_t result = 0;
  if (!__builtin_add_overflow(first, second, &result)) {
    return result;
  }
  return second > 0 ? std::numeric_limits<std::int64_t>::max()
                    : std::numeric_limits<std::int64_t>::min();
}

constexpr std::int64_t saturating_absolute(std::int64_t value) {
  if (value == std::numeric_limits<std::int64_t>::min()) {
    return std::numeric_limits<std::int64_t>::max();
  }
  return value < 0 ? -value : value;
}

// Wide enough for any sum or difference of three 64-bit times.
__extension__ using wide_time = __int128;

constexpr std::int64_t clamp_to_time(wide_time value) {
  if (value > std::numeric_limits<std::int64_t>::max()) {
    return std::numeric_limits<std::int64_t>::max();
  }
  if (value < std::numeric_limits<std::int64_t>::min()) {
    return std::numeric_limits<std::int64_t>::min();
  }
  return static_cast<std::int64_t>(value);
}

constexpr wide_time wide_absolute(wide_time value) {
  return value < 0 ? -value : value;
}
