// The file-time grain of each stretch of each folder: a card swapped mid-shoot for one of another
// file system (a FAT card's 2 s beside an exFAT card's finer times) starts a stretch of its own,
// whose pairs lie further off the line by that grain alone. Each such stretch becomes a clock
// segment of its own (the same clock, the same line), so that its tolerance follows its grain.
#pragma once

#include "auto_work.h"
#include "clock_segments.h"

#include <cstdint>

// On whole-second file times: splits the segments where a side's run of 2-second times begins or
// ends. Returns how many splits were made.
std::int32_t split_at_grain_changes(const side_times& times, auto_work& work);
