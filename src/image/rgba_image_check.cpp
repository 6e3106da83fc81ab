#include "image/rgba_image_check.h"

#include <cstdint>
#include <string>

namespace nl::image {

Result<Ok> check_rgba_image(const RgbaImage& image) {
  const std::string size = std::to_string(image.width) + "x" + std::to_string(image.height);
  if (image.width < 1 || image.height < 1) return make_error("The image has no pixels: " + size);
  // Both sides fit in int, so the product of the two and 4 fits in 64 bits.
  const std::uint64_t expected = std::uint64_t{4} * static_cast<std::uint64_t>(image.width) *
                                 static_cast<std::uint64_t>(image.height);
  if (image.pixels.size() != expected) {
    return make_error("The image of " + size + " pixels holds " +
                      std::to_string(image.pixels.size()) + " bytes instead of " +
                      std::to_string(expected));
  }
  return Ok{};
}

}  // namespace nl::image
