// The doubts of -a in range order, their readings, and the bursts among them.
#include "doubt_list.h"

#include "auto_times.h"
#include "delta_line.h"

#include <algorithm>

namespace {

// Stretches and lone pairs already hold table indices and are copied as they stand. A segment's
// bounds are positions in all_left_at and all_right_at, so they are looked up there first, which
// lets the three kinds be compared on one scale.
pairing_doubt doubt_of(const auto_work& work, pairing_doubt_kind kind, std::int32_t index) {
  pairing_doubt doubt;
  doubt.kind = kind;
  doubt.index = index;
  if (kind == pairing_doubt_kind::stretch) {
    const ambiguous_stretch& stretch = work.stretches[index];
    doubt.first_left = stretch.first_left;
    doubt.last_left = stretch.last_left;
    doubt.first_right = stretch.first_right;
    doubt.last_right = stretch.last_right;
  } else if (kind == pairing_doubt_kind::possible) {
    const possible_pair& pair = work.possible[index];
    doubt.first_left = doubt.last_left = pair.left;
    doubt.first_right = doubt.last_right = pair.right;
  } else {
    const clock_segment& segment = work.segments[index];
    // A side with no images has its last bound below its first. Skipping it leaves that side at -1
    // and avoids a lookup with bounds that name nothing.
    if (segment.last_left >= segment.first_left) {
      doubt.first_left = work.all_left_at[segment.first_left];
      doubt.last_left = work.all_left_at[segment.last_left];
    }
    if (segment.last_right >= segment.first_right) {
      doubt.first_right = work.all_right_at[segment.first_right];
      doubt.last_right = work.all_right_at[segment.last_right];
    }
  }
  return doubt;
}

// The order of the list: first left, kind, place in its own list.
bool before(const pairing_doubt& a, const pairing_doubt& b) {
  // A doubt without left images has -1 here and so sorts ahead of the rest. The index settles what
  // remains, so two different doubts never tie; least_after needs that to step over exactly one.
  if (a.first_left != b.first_left) {
    return a.first_left < b.first_left;
  }
  if (a.kind != b.kind) {
    return a.kind < b.kind;
  }
  return a.index < b.index;
}

// The least doubt after `after` (every doubt when `after` is null).
bool least_after(const auto_work& work, const pairing_doubt* after, pairing_doubt& found) {
  // There is no sorted list: each call scans all three lists for the smallest doubt past `after`,
  // so a full walk costs one scan per doubt. `found` is written only when something qualifies.
  bool any = false;
  const auto consider = [&](pairing_doubt_kind kind, std::int32_t index) {
    const pairing_doubt candidate = doubt_of(work, kind, index);
    // Until `any` is set, `found` holds whatever the caller left in it, so it must not be
    // compared.
    if ((after == nullptr || before(*after, candidate)) && (!any || before(candidate, found))) {
      found = candidate;
      any = true;
    }
  };
  for (std::int32_t s = 0; s < work.stretch_count; ++s) {
    consider(pairing_doubt_kind::stretch, s);
  }
  for (std::int32_t p = 0; p < work.possible_count; ++p) {
    consider(pairing_doubt_kind::possible, p);
  }
  for (std::int32_t s = 0; s < work.segment_count; ++s) {
    if (work.segments[s].periodic) {
      consider(pairing_doubt_kind::periodic, s);
    }
  }
  return any;
}

// The test on `first` makes a side marked -1 hold nothing, even when the index asked for is -1
// too.
bool holds(std::int32_t first, std::int32_t last, std::int32_t index) {
  return first >= 0 && index >= first && index <= last;
}

} // namespace

std::int32_t doubt_count(const auto_work& work) {
  std::int32_t count = work.stretch_count + work.possible_count;
  for (std::int32_t s = 0; s < work.segment_count; ++s) {
    count += work.segments[s].periodic ? 1 : 0;
  }
  return count;
}

bool first_doubt(const auto_work& work, pairing_doubt& doubt) {
  return least_after(work, nullptr, doubt);
}

bool next_doubt(const auto_work& work, pairing_doubt& doubt) {
  // The scan writes to `doubt` while still comparing against the old position, so that position
  // needs its own copy.
  const pairing_doubt after = doubt;
  return least_after(work, &after, doubt);
}

bool doubt_holding(const auto_work& work, std::int32_t left, std::int32_t right,
                   pairing_doubt& doubt) {
  for (bool more = first_doubt(work, doubt); more; more = next_doubt(work, doubt)) {
    if (holds(doubt.first_left, doubt.last_left, left) &&
        holds(doubt.first_right, doubt.last_right, right)) {
      return true;
    }
  }
  return false;
}

void two_readings(const side_times& times, const auto_work& work, const pairing_doubt& doubt,
                  std::int32_t& chosen, std::int32_t& other) {
  chosen = -1;
  other = -1;
  if (doubt.first_left < 0) {
    return;
  }
  if (doubt.kind == pairing_doubt_kind::possible) {
    chosen = doubt.first_right;
    return;
  }
  const std::int32_t left = doubt.first_left;
  chosen = work.partner[left];
  if (doubt.first_right < 0) {
    return;
  }
  const std::int64_t left_time = times.left[left];
  // A negative lookup result falls back to the first segment, keeping the subscript in range.
  const clock_segment& segment = work.segments[std::max(0, segment_of_left_time(work, left_time))];
  const std::int64_t target = minus(left_time, delta_at(segment.line, left_time));
  // Beyond the segment's tolerance no reading pairs it, unless the segment is in doubt itself.
  const std::int64_t reach = doubt.kind == pairing_doubt_kind::periodic || !segment.trusted
                                 ? INT64_MAX
                                 : std::max<std::int64_t>(segment.tolerance, 1);
  // The first candidate may lie exactly at the reach; later ones must be strictly nearer, so ties
  // keep the lower index. With tolerance 2 and distances 3, 2, 2, 1, the first is refused, the
  // second taken, the third passed over and the fourth taken.
  std::int64_t nearest = reach;
  for (std::int32_t r = doubt.first_right; r <= doubt.last_right; ++r) {
    if (times.right[r] == 0 || r == chosen) {
      continue;
    }
    const std::int64_t away = distance(times.right[r], target);
    if (away <= nearest && (other < 0 || away < nearest)) {
      nearest = away;
      other = r;
    }
  }
}

std::int32_t stretches_with_equal_times(const side_times& times, const auto_work& work) {
  // Compares each nonzero time with the nonzero one before it: 5, 0, 5 repeats, but 5, 6, 5 does
  // not. Starting from 0 cannot match, since zeros are skipped.
  const auto repeats = [](const std::int64_t* side, std::int32_t first, std::int32_t last) {
    std::int64_t previous = 0;
    for (std::int32_t index = first; index <= last; ++index) {
      if (side[index] == 0) {
        continue;
      }
      if (side[index] == previous) {
        return true;
      }
      previous = side[index];
    }
    return false;
  };
  std::int32_t count = 0;
  for (std::int32_t s = 0; s < work.stretch_count; ++s) {
    const ambiguous_stretch& stretch = work.stretches[s];
    // A stretch counts once even when both sides repeat a time.
    count += repeats(times.left, stretch.first_left, stretch.last_left) ||
                     repeats(times.right, stretch.first_right, stretch.last_right)
                 ? 1
                 : 0;
  }
  return count;
}
