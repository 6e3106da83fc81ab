// Pictures and byte readers shared by the image tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "image/rgba_image.h"

namespace nl::image::testing {

// Each channel follows a pattern of its own and alpha takes 0 and 255 too, so a swapped channel, a
// flipped row or a lost alpha shows.
inline RgbaImage varied_picture(int width, int height) {
  RgbaImage image{width, height, {}};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      image.pixels.push_back(static_cast<std::uint8_t>(x * 37 + y * 5));
      image.pixels.push_back(static_cast<std::uint8_t>(y * 51 + x * 3));
      image.pixels.push_back(static_cast<std::uint8_t>((x * y * 29 + x * 11 + y * 17 + 200) % 256));
      image.pixels.push_back(static_cast<std::uint8_t>((x * 85 + y * 64) % 256));
    }
  }
  return image;
}

inline std::uint32_t read_u16_le(std::span<const std::uint8_t> bytes, std::size_t at) {
  return bytes[at] | (std::uint32_t{bytes[at + 1]} << 8);
}

inline std::uint32_t read_u32_le(std::span<const std::uint8_t> bytes, std::size_t at) {
  return read_u16_le(bytes, at) | (read_u16_le(bytes, at + 2) << 16);
}

inline std::uint32_t read_u32_be(std::span<const std::uint8_t> bytes, std::size_t at) {
  return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) |
         (std::uint32_t{bytes[at + 2]} << 8) | bytes[at + 3];
}

}  // namespace nl::image::testing
