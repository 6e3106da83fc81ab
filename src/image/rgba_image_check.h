// The promise every encoder relies on: a picture whose pixel buffer matches its size.
#pragma once

#include "common/result.h"
#include "image/rgba_image.h"

namespace nl::image {

// Both sides at least 1 and exactly width × height × 4 bytes of pixels.
Result<Ok> check_rgba_image(const RgbaImage& image);

}  // namespace nl::image
