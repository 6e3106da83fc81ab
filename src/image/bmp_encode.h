// BMP encoding: 32 bits per pixel with alpha.
#pragma once

#include <cstdint>
#include <vector>

#include "common/result.h"
#include "image/rgba_image.h"

namespace nl::image {

// The whole BMP file in memory: the 14-byte file header, a 108-byte BITMAPV4HEADER (BI_BITFIELDS
// with an alpha mask, colour space sRGB), then the rows bottom-up as B, G, R, A bytes. Errors: a
// picture whose buffer does not match its size, or one whose file would pass 4 GiB.
Result<std::vector<std::uint8_t>> encode_bmp(const RgbaImage& image);

}  // namespace nl::image
