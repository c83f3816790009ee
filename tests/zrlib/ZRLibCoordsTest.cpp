// Virtual coordinates: 10,000 units across the picture width, the same unit vertically.
#include <gtest/gtest.h>

#include <limits>

#include "platform/zrlib/ZRLib.h"

namespace {

// Exact halves go to the even neighbour: 25 * 200 / 10000 is 0.5 and gives 0, 75 gives 1.5 and so
// 2, 125 gives 2.5 and so 2 again. Negative values mirror this, and a zero or negative width
// answers 0 instead of dividing by it.
TEST(ZRLibCoords, ConversionsRoundHalvesToEven) {
  struct Case {
    int32_t Virtual, Width, Pixel;
  } cases[] = {
      {5000, 704, 352},    {10000, 1920, 1920}, {1, 20000, 2},
      {25, 200, 0},        {75, 200, 2},        {125, 200, 2}, // 0.5, 1.5 and 2.5
      {-25, 200, 0},       {-75, 200, -2},      {-125, 200, -2},
      {7, 0, 0},           {7, -5, 0},
  };
  for (auto &c : cases) {
    // Both axes share one table because Y is also scaled by the picture width, not by the height.
    EXPECT_EQ(zrlib_getPixelXByVirtualX(c.Virtual, c.Width), c.Pixel) << c.Virtual << " " << c.Width;
    EXPECT_EQ(zrlib_getPixelYByVirtualY(c.Virtual, c.Width), c.Pixel) << c.Virtual << " " << c.Width;
  }
  // Pixel to virtual, with the same rounding.
  EXPECT_EQ(zrlib_getVirtualXByPixelX(1, 20000), 0);  // 0.5
  EXPECT_EQ(zrlib_getVirtualXByPixelX(3, 20000), 2);  // 1.5
  EXPECT_EQ(zrlib_getVirtualXByPixelX(5, 20000), 2);  // 2.5
  EXPECT_EQ(zrlib_getVirtualXByPixelX(-5, 20000), -2);
  EXPECT_EQ(zrlib_getVirtualXByPixelX(352, 704), 5000);
  EXPECT_EQ(zrlib_getVirtualYByPixelY(576, 704), 8182); // 8181.8
  EXPECT_EQ(zrlib_getVirtualXByPixelX(1, 3), 3333);
  EXPECT_EQ(zrlib_getVirtualXByPixelX(2, 3), 6667);
  EXPECT_EQ(zrlib_getVirtualXByPixelX(100, 0), 0);
  EXPECT_EQ(zrlib_getVirtualYByPixelY(100, -1), 0);
}

// The product of two 32-bit values needs 64 bits, and a quotient outside the int32_t range is
// clamped to its nearer end. In the last case 20000 * 16384 / 10000 = 32768 shows that results are
// not clamped to the width.
TEST(ZRLibCoords, LargeValuesDoNotOverflow) {
  const int32_t max = std::numeric_limits<int32_t>::max(), min = std::numeric_limits<int32_t>::min();
  EXPECT_EQ(zrlib_getPixelXByVirtualX(max, max), max);
  EXPECT_EQ(zrlib_getPixelXByVirtualX(min, max), min);
  EXPECT_EQ(zrlib_getVirtualXByPixelX(max, 1), max);
  EXPECT_EQ(zrlib_getVirtualXByPixelX(min, 1), min);
  EXPECT_EQ(zrlib_getPixelXByVirtualX(max, 10000), max);
  EXPECT_EQ(zrlib_getVirtualXByPixelX(max, 10000), max);
  EXPECT_EQ(zrlib_getPixelXByVirtualX(20000, 16384), 32768); // twice the width
}

TEST(ZRLibCoords, PixelsSurviveTheRoundTripForWidthsUpToTheUnitCount) {
  // Up to 10000 pixels, a virtual unit is at most one pixel wide, so rounding to it shifts a pixel
  // by half a pixel or less. With width 3, pixel 1 becomes 3333, then 0.9999, then 1.
  for (int32_t w : {1, 3, 7, 352, 704, 1280, 1920, 3840, 9999, 10000})
    for (int32_t p = -w; p <= 2 * w; p += (w > 1000 ? 7 : 1)) {
      ASSERT_EQ(zrlib_getPixelXByVirtualX(zrlib_getVirtualXByPixelX(p, w), w), p) << w << " " << p;
      ASSERT_EQ(zrlib_getPixelYByVirtualY(zrlib_getVirtualYByPixelY(p, w), w), p) << w << " " << p;
    }
}

} // namespace
