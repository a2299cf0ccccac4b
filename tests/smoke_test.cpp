// The worked example of a right camera that missed its third shot, end to end.
#include "test_support.h"

#include <gtest/gtest.h>

using namespace pairsift_test;

// Builds five left and four right images, runs the built binary over 1-5 and compares its exact
// standard error, both folder listings and one modification time. The right times trail those of
// their left partners by 1 or 2 seconds.
TEST(Smoke, MissedRightShotIsReportedAndRenumbered) {
  shoot s;
  s.silent_exiftool();
  s.left(1, utc("2018-07-14 10:00:00"));
  s.left(2, utc("2018-07-14 10:01:00"));
  s.left(3, utc("2018-07-14 10:02:00"));
  s.left(4, utc("2018-07-14 10:03:00"));
  s.left(5, utc("2018-07-14 10:04:00"));
  s.right(1, utc("2018-07-14 10:00:02"));
  s.right(2, utc("2018-07-14 10:01:01"));
  // This pairs with left 4. Left 3, at 10:02:00, is 61 seconds from it and 59 from right 2, which
  // makes right 2 the closest match.
  s.right(3, utc("2018-07-14 10:03:01"));
  s.right(4, utc("2018-07-14 10:04:02"));
  const run_result result = s.run({"-r", "1-5"});
  EXPECT_EQ(result.status, 0);
  const std::vector<std::string> expected = {
      "pairsift: Skipping Raw-Left/IMGP0003.PEF (Sat 14-07-2018 10:02:00), Closest Match is "
      "Raw-Right/IMGP0002.PEF (Sat 14-07-2018 10:01:01), Differ by 59 seconds (adjusted)",
      "pairsift: Delete Raw-Left/IMGP0003.PEF",
      "pairsift: Matching Raw-Left/IMGP0004.PEF (Sat 14-07-2018 10:03:00) to "
      "Raw-Right/IMGP0003.PEF (Sat 14-07-2018 10:03:01), Differ by 1 seconds",
      "pairsift: Rename Raw-Left/IMGP0004.PEF to Raw-Left/IMGP0003.PEF",
      "pairsift: Matching Raw-Left/IMGP0005.PEF (Sat 14-07-2018 10:04:00) to "
      "Raw-Right/IMGP0004.PEF (Sat 14-07-2018 10:04:02), Differ by 2 seconds",
      "pairsift: Rename Raw-Left/IMGP0005.PEF to Raw-Left/IMGP0004.PEF",
      "pairsift: Renamed 2 Left and 0 Right Files. Deleted 1 Left and 0 Right Files.",
  };
  EXPECT_EQ(result.lines, expected);
  EXPECT_EQ(s.listing("Raw-Left"), s.listing("Raw-Right"));
  // Listings compare names alone; the time shows that number 3 now holds the former left 4.
  EXPECT_EQ(s.modification_time("Raw-Left/IMGP0003.PEF"), utc("2018-07-14 10:03:00"));
}
