// PNG decoding to 8-bit RGBA, whatever the file's colour type and depth.
#pragma once

#include <cstdint>
#include <span>

#include "common/result.h"
#include "image/rgba_image.h"

namespace nl::image {

// 16-bit samples are reduced to 8, grey and palette pictures expanded, a missing alpha made opaque.
// Broken or non-PNG data gives "PNG could not be decoded: <the decoder's reason>".
Result<RgbaImage> decode_png(std::span<const std::uint8_t> bytes);

}  // namespace nl::image
