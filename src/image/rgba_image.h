// A picture as 8-bit red, green, blue and alpha per pixel, rows from top to bottom.
#pragma once

#include <cstdint>
#include <vector>

namespace nl::image {

struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // width * height * 4 bytes, no padding between rows
};

}  // namespace nl::image
