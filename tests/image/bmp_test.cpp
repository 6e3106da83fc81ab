// BMP encoding checked field by field, and the pixels read back from the bottom-up BGRA rows.
#include "image/bmp_encode.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sample_pictures.h"

namespace nl::image {
namespace {

using testing::read_u16_le;
using testing::read_u32_le;

TEST(EncodeBmp, HeadersDescribe32BitPixelsWithAlphaInSrgb) {
  const auto bmp = encode_bmp(testing::varied_picture(7, 5));
  ASSERT_TRUE(bmp) << bmp.error().message;
  const std::vector<std::uint8_t>& b = *bmp;
  ASSERT_EQ(b.size(), 122u + 7 * 5 * 4);

  EXPECT_EQ(b[0], 'B');
  EXPECT_EQ(b[1], 'M');
  EXPECT_EQ(read_u32_le(b, 2), b.size());      // file size
  EXPECT_EQ(read_u32_le(b, 6), 0u);            // reserved
  EXPECT_EQ(read_u32_le(b, 10), 122u);         // pixel offset
  EXPECT_EQ(read_u32_le(b, 14), 108u);         // BITMAPV4HEADER
  EXPECT_EQ(read_u32_le(b, 18), 7u);           // width
  EXPECT_EQ(read_u32_le(b, 22), 5u);           // height, positive: bottom-up
  EXPECT_EQ(read_u16_le(b, 26), 1u);           // planes
  EXPECT_EQ(read_u16_le(b, 28), 32u);          // bits per pixel
  EXPECT_EQ(read_u32_le(b, 30), 3u);           // BI_BITFIELDS
  EXPECT_EQ(read_u32_le(b, 34), 7u * 5 * 4);   // pixel bytes
  EXPECT_EQ(read_u32_le(b, 46), 0u);           // no palette
  EXPECT_EQ(read_u32_le(b, 54), 0x00FF0000u);  // red mask
  EXPECT_EQ(read_u32_le(b, 58), 0x0000FF00u);  // green mask
  EXPECT_EQ(read_u32_le(b, 62), 0x000000FFu);  // blue mask
  EXPECT_EQ(read_u32_le(b, 66), 0xFF000000u);  // alpha mask
  EXPECT_EQ(read_u32_le(b, 70), 0x73524742u);  // LCS_sRGB
}

TEST(EncodeBmp, RowsRunBottomUpInBgraOrder) {
  for (const auto& [width, height] :
       {std::pair{7, 5}, std::pair{1, 1}, std::pair{3, 1}, std::pair{1, 4}}) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    const RgbaImage picture = testing::varied_picture(width, height);
    const auto bmp = encode_bmp(picture);
    ASSERT_TRUE(bmp) << bmp.error().message;
    ASSERT_EQ(bmp->size(), 122 + picture.pixels.size());

    std::vector<std::uint8_t> rgba;
    for (int row = height - 1; row >= 0; --row) {
      for (int x = 0; x < width; ++x) {
        const std::uint8_t* bgra = bmp->data() + 122 + (row * width + x) * 4;
        rgba.insert(rgba.end(), {bgra[2], bgra[1], bgra[0], bgra[3]});
      }
    }
    EXPECT_EQ(rgba, picture.pixels);
  }
}

}  // namespace
}  // namespace nl::image
