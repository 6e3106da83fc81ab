// PNG encoding: 8-bit RGBA, quick deflate, nothing but the pixels.
#pragma once

#include <cstdint>
#include <vector>

#include "common/result.h"
#include "image/rgba_image.h"

namespace nl::image {

// The whole PNG file in memory: IHDR (colour type 6), the IDAT data, IEND; no colour space, gamma
// or text chunks. Each row gets the filter that suits it best. Errors: a picture whose buffer does
// not match its size, or one too large for the encoder.
Result<std::vector<std::uint8_t>> encode_png(const RgbaImage& image);

}  // namespace nl::image
