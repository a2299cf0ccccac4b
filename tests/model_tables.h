// A shot model's times as the program's tables hold them, for the tests that call the phases
// directly rather than run the binary.
#pragma once

#include "auto_work.h"
#include "run_state.h"
#include "test_support.h"

#include <cstdint>
#include <vector>

// Both sides' times of a model, 0 where a side has no image of a number, and the view of them
// the automatic pairing's steps read.
class model_times {
public:
  explicit model_times(const pairsift_test::shot_model& shots);
  model_times(const model_times&) = delete;
  model_times& operator=(const model_times&) = delete;

  const side_times& times() const {
    return times_;
  }

private:
  std::vector<std::int64_t> left_;
  std::vector<std::int64_t> right_;
  side_times times_;
};

// A run named program with its tables and plan for the model's numbers from range_start on, the
// time tables and found marks as the scan leaves them. What the caller set in state beforehand
// stays. False when the tables or the plan cannot be had.
bool load_times(run_state& state, const pairsift_test::shot_model& shots, std::int32_t range_start,
                const char* program = "pairsift");
