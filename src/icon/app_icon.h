// The application icon: a 128 x 128 PNG with alpha, stored in the program.
#pragma once

#include <cstdint>
#include <span>

#include "image/rgba_image.h"

namespace nl::icon {

// The PNG file's bytes as built into the program.
std::span<const std::uint8_t> application_icon_png();

// The icon decoded to 8-bit RGBA. The image is part of the program, so decoding cannot fail at run
// time; a broken image is a build defect and ends the program with a message.
image::RgbaImage application_icon();

}  // namespace nl::icon
