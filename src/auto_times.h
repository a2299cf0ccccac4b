// Time arithmetic shared by the steps of the automatic pairing; for their .cpp files only.
// In: times in ticks and the work space's present images; out: saturating differences and
// distances, the k-th present image's time on each side, and the median of a few values.
#pragma once

#include "auto_work.h"
#include "time_math.h"

#include <algorithm>
#include <cstdint>

// Times may lie anywhere a file system puts them, so differences saturate.
inline std::int64_t minus(std::int64_t a, std::int64_t b) {
  return saturating_difference(a, b);
}

inline std::int64_t distance(std::int64_t a, std::int64_t b) {
  return saturating_absolute(saturating_difference(a, b));
}

// The time of the k-th present image of a side.
inline std::int64_t left_time(const side_times& times, const auto_work& work, std::int32_t k) {
  return times.left[work.left_at[k]];
}

inline std::int64_t right_time(const side_times& times, const auto_work& work, std::int32_t k) {
  return times.right[work.right_at[k]];
}

template <typename T>
T median_in_place(T* values, std::int32_t count) {
  T* middle = values + count / 2;
  std::nth_element(values, middle, values + count);
  return *middle;
}
