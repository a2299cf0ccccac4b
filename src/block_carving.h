// Carving one allocated block into the arrays of a store, one after another, each on its type's
// alignment (or a wider boundary the store asks for). In: each array's type and length, in order;
// out: the block's size, or the arrays. A store's layout is one function that takes its arrays
// from a carver, run twice: over no block, which only adds up the size to allocate, then over the
// block of that size, which hands the arrays out. The size and the pieces come from the same
// steps, so they cannot drift apart.
#pragma once

#include <algorithm>
#include <cstddef>

class block_carver {
public:
  // Measures: take() adds up the size and hands out null.
  explicit block_carver(std::size_t boundary = 1) : boundary_(boundary) {}
  // Carves a block that holds at least the size a measuring run of the same steps gave.
  explicit block_carver(void* block, std::size_t boundary = 1)
      : base_(static_cast<unsigned char*>(block)), boundary_(boundary) {}

  template <typename T>
  T* take(std::size_t count) {
    const std::size_t start = std::max(alignof(T), boundary_);
    used_ = (used_ + start - 1) / start * start;
    T* piece = base_ == nullptr ? nullptr : static_cast<T*>(static_cast<void*>(base_ + used_));
    used_ += count * sizeof(T);
    return piece;
  }

  std::size_t size() const {
    return used_;
  }

private:
  unsigned char* base_ = nullptr;
  std::size_t boundary_ = 1;
  std::size_t used_ = 0;
};
