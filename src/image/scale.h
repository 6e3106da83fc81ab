// Resampling RGBA pictures to icon sizes.
#pragma once

#include <cstdint>
#include <vector>

namespace nl::image {

// `rgba` (straight alpha, width x height) resampled to size x size by area averaging, returned
// premultiplied: averaging straight colours would let transparent pixels darken the edges.
std::vector<std::uint8_t> scale_premultiplied(const std::vector<std::uint8_t>& rgba, int width,
                                              int height, int size);

// Premultiplied RGBA back to straight alpha; fully transparent pixels become 0, 0, 0, 0.
std::vector<std::uint8_t> unpremultiplied(std::vector<std::uint8_t> rgba);

}  // namespace nl::image
