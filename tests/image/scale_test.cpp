#include "image/scale.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace nl::image {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(Scale, AveragesPremultipliedAndEnlargesByCopying) {
  // Half transparent black, half opaque white: straight averaging would give grey at half alpha.
  const Bytes rgba = {0, 0, 0, 0, 255, 255, 255, 255, 0, 0, 0, 0, 255, 255, 255, 255};
  EXPECT_EQ(scale_premultiplied(rgba, 2, 2, 1), (Bytes{128, 128, 128, 128}));
  // Enlarging keeps each pixel's own colour in its part of the result.
  EXPECT_EQ(scale_premultiplied({10, 20, 30, 255}, 1, 1, 2),
            (Bytes{10, 20, 30, 255, 10, 20, 30, 255, 10, 20, 30, 255, 10, 20, 30, 255}));
}

TEST(Scale, UnpremultipliedRestoresStraightColours) {
  EXPECT_EQ(unpremultiplied({128, 128, 128, 128, 0, 0, 0, 0, 10, 20, 30, 255}),
            (Bytes{255, 255, 255, 128, 0, 0, 0, 0, 10, 20, 30, 255}));
}

}  // namespace
}  // namespace nl::image
