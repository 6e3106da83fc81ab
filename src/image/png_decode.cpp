/*
 * Has stb_image decode the PNG into a buffer of its own, then copies that into the returned
 * RgbaImage; the buffer is freed on every way out.
 */
#include "image/png_decode.h"

#include <climits>
#include <cstddef>
#include <memory>
#include <string>

// stb_image is third-party C: compiled here only, PNG only, its symbols file-local, its warnings
// not ours.
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb_image.h>
#pragma GCC diagnostic pop

namespace nl::image {
namespace {

constexpr int kChannels = 4;

struct StbImageFree {
  void operator()(stbi_uc* pixels) const { stbi_image_free(pixels); }
};

}  // namespace

Result<RgbaImage> decode_png(std::span<const std::uint8_t> bytes) {
  // stb takes the length as an int, so longer input has to be refused before the cast below.
  if (bytes.size() > static_cast<std::size_t>(INT_MAX))
    return make_error("PNG could not be decoded: larger than 2 GiB");
  int width = 0;
  int height = 0;
  int channels_in_file = 0;
  // Passing kChannels makes stb deliver four channels whatever the file holds, so channels_in_file
  // plays no part in the size.
  const std::unique_ptr<stbi_uc, StbImageFree> pixels(stbi_load_from_memory(
      bytes.data(), static_cast<int>(bytes.size()), &width, &height, &channels_in_file, kChannels));
  if (!pixels) {
    const char* reason = stbi_failure_reason();
    return make_error(std::string("PNG could not be decoded: ") +
                      (reason ? reason : "no reason given"));
  }

  RgbaImage image{width, height, {}};
  // Each factor is widened first, so the product is not computed in int: 128 x 128 gives 65536
  // bytes.
  const std::size_t size =
      std::size_t{kChannels} * static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  image.pixels.assign(pixels.get(), pixels.get() + size);
  return image;
}

}  // namespace nl::image
