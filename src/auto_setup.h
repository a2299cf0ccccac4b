// Setting up the automatic pairing's work space: its one block, and the present images its steps
// start from.
//
// In: the number of entries of each side's table, then the sides' times. Out: the work space's
// arrays, carved from one block allocated once after the scan, and the indices of the present
// images of each side, in order.
#pragma once

#include "auto_work.h"

#include <cstdint>

// Returns false, with errno set, when the block cannot be had; block_bytes says how large.
bool allocate_auto_work(auto_work& work, std::int32_t count);

// Lists the present images of each side into the work space, and works on all of them.
void list_present_images(const side_times& times, auto_work& work);
