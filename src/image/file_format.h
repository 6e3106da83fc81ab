// The encoding a file name asks for.
#pragma once

#include <filesystem>

#include "common/result.h"

namespace nl::image {

enum class FileFormat { kPng, kBmp };

// Chosen by the extension of the file name (after its last dot; a leading dot alone does not
// count), ignoring ASCII letter case: "png" and "apng" give PNG, "bmp" BMP. No extension, an image
// format that cannot be written, or an extension that names no image format gives an error text.
Result<FileFormat> file_format_for(const std::filesystem::path& path);

}  // namespace nl::image
