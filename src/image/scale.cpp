/*
 * Resamples a picture to a square by averaging the source area under each output pixel, with
 * colours weighted by alpha; a separate function divides the alpha out again.
 */
#include "image/scale.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace nl::image {

std::vector<std::uint8_t> scale_premultiplied(const std::vector<std::uint8_t>& rgba, int width,
                                              int height, int size) {
  std::vector<std::uint8_t> result(static_cast<std::size_t>(size) * size * 4);
  // The axes scale independently, so a picture that is not square is stretched.
  const double step_x = static_cast<double>(width) / size;
  const double step_y = static_cast<double>(height) / size;
  for (int y = 0; y < size; ++y) {
    const double top = y * step_y, bottom = (y + 1) * step_y;
    for (int x = 0; x < size; ++x) {
      const double left = x * step_x, right = (x + 1) * step_x;
      double sum[4] = {0, 0, 0, 0};
      double area = 0;
      for (int sy = static_cast<int>(top); sy < height && sy < bottom; ++sy) {
        const double cover_y = std::min<double>(sy + 1, bottom) - std::max<double>(sy, top);
        for (int sx = static_cast<int>(left); sx < width && sx < right; ++sx) {
          // The weight is the covered part of the source pixel. From 3 pixels to 2 the step is
          // 1.5: output 0 takes pixel 0 whole and half of pixel 1, output 1 the other half and
          // pixel 2.
          const double weight =
              cover_y * (std::min<double>(sx + 1, right) - std::max<double>(sx, left));
          const std::uint8_t* p = &rgba[(static_cast<std::size_t>(sy) * width + sx) * 4];
          const double alpha = p[3] / 255.0;
          for (int c = 0; c < 3; ++c) sum[c] += weight * p[c] * alpha;
          sum[3] += weight * p[3];
          area += weight;
        }
      }
      std::uint8_t* out = &result[(static_cast<std::size_t>(y) * size + x) * 4];
      for (int c = 0; c < 4; ++c) {
        const long value = area > 0 ? std::lround(sum[c] / area) : 0;
        out[c] = static_cast<std::uint8_t>(std::clamp(value, 0L, 255L));
      }
    }
  }
  return result;
}

std::vector<std::uint8_t> unpremultiplied(std::vector<std::uint8_t> rgba) {
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
    const std::uint8_t alpha = rgba[i + 3];
    for (std::size_t c = 0; c < 3; ++c) {
      // Zero alpha would divide by zero. Otherwise 64 at alpha 128 gives 127.5, rounded to 128; a
      // colour above its alpha would exceed 255 and is clamped.
      const long straight = alpha ? std::lround(rgba[i + c] * 255.0 / alpha) : 0;
      rgba[i + c] = static_cast<std::uint8_t>(std::clamp(straight, 0L, 255L));
    }
  }
  return rgba;
}

}  // namespace nl::image
