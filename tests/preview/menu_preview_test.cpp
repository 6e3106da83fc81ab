#include "preview/menu_preview.h"

#include <gtest/gtest.h>

namespace nl::preview {
namespace {

TEST(ListRegionHeight, KeepsEightyPointsBelowAndNeverGoesUnderSixtyFour) {
  struct Case {
    float available;
    float height;
  };
  const Case cases[] = {
      {300, 220},  // the usual: available - 80
      {144, 64},   // the edge where both rules meet
      {143, 64},   // below it the smallest height holds
      {100, 64},   // max height max(20, 30) = 30 is lifted to 64
      {40, 64},    // less room than the region: it still takes 64 and pushes what follows down
      {0, 64},
  };
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(list_region_height(c.available), c.height) << "available " << c.available;
  }
}

}  // namespace
}  // namespace nl::preview
