// Writing a picture to a file in the format its name asks for.
#pragma once

#include <filesystem>

#include "common/result.h"
#include "image/rgba_image.h"

namespace nl::image {

// The extension picks the encoding (see file_format_for): PNG for ".png" and ".apng", BMP for
// ".bmp". The file is created, or replaced, only after the format is known and the picture is
// encoded, so an unknown format or an unencodable picture leaves any file there as it was. Errors:
// the format's text, the encoder's, or write_file's ("... (os error N)").
Result<Ok> write_image_file(const std::filesystem::path& path, const RgbaImage& image);

}  // namespace nl::image
