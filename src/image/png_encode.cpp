#include "image/png_encode.h"

#include <climits>
#include <cstdint>

#include "image/rgba_image_check.h"

// stb_image_write is third-party C: compiled here only, its symbols file-local, its warnings not
// ours.
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#define STBI_WRITE_NO_STDIO
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wnull-dereference"
#include <stb_image_write.h>
#pragma GCC diagnostic pop

namespace nl::image {
namespace {

constexpr int kChannels = 4;
// stb's least deflate effort: it raises any lower level to 5. Its default, 8, is slower.
constexpr int kFastCompressionLevel = 5;
// stb counts bytes in int and grows its deflate output by doubling: a quarter of INT_MAX of
// filtered rows leaves room for both.
constexpr std::uint64_t kLargestFilteredSize = INT_MAX / 4;

// This stb has no macro for the level, only its own variable (file-local here, as the
// implementation is static). A function-local static sets it once, before any encoding reads it,
// without a race.
void use_fast_compression() {
  [[maybe_unused]] static const bool level_set = [] {
    stbi_write_png_compression_level = kFastCompressionLevel;
    return true;
  }();
}

void append_bytes(void* context, void* data, int size) {
  auto& out = *static_cast<std::vector<std::uint8_t>*>(context);
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  out.insert(out.end(), bytes, bytes + size);
}

}  // namespace

Result<std::vector<std::uint8_t>> encode_png(const RgbaImage& image) {
  if (auto checked = check_rgba_image(image); !checked) return checked.error();
  // Each row gains one byte, its filter type.
  const std::uint64_t filtered_size =
      (std::uint64_t{kChannels} * static_cast<std::uint64_t>(image.width) + 1) *
      static_cast<std::uint64_t>(image.height);
  if (filtered_size > kLargestFilteredSize) {
    return make_error("The image of " + std::to_string(image.width) + "x" +
                      std::to_string(image.height) + " pixels is too large to be encoded as PNG");
  }

  use_fast_compression();
  std::vector<std::uint8_t> png;
  const int stride = image.width * kChannels;
  if (stbi_write_png_to_func(append_bytes, &png, image.width, image.height, kChannels,
                             image.pixels.data(), stride) == 0) {
    return make_error("The image could not be encoded as PNG: out of memory");
  }
  return png;
}

}  // namespace nl::image
