/*
 * Chains three steps that can fail, name to format, picture to bytes and bytes to disk, and
 * returns the first error unchanged; the whole encoded file is held in memory before writing
 * starts.
 */
#include "image/image_file.h"

#include <cstdint>
#include <vector>

#include "image/bmp_encode.h"
#include "image/file_format.h"
#include "image/png_encode.h"
#include "platform/file.h"

namespace nl::image {
namespace {

Result<std::vector<std::uint8_t>> encode(FileFormat format, const RgbaImage& image) {
  switch (format) {
    case FileFormat::kPng:
      return encode_png(image);
    case FileFormat::kBmp:
      return encode_bmp(image);
  }
  // Reached only when the value matches no case above.
  return make_error("The image format is not supported");
}

}  // namespace

Result<Ok> write_image_file(const std::filesystem::path& path, const RgbaImage& image) {
  const auto format = file_format_for(path);
  if (!format) return format.error();
  const auto encoded = encode(*format, image);
  if (!encoded) return encoded.error();
  return file::write_file(path, *encoded);
}

}  // namespace nl::image
