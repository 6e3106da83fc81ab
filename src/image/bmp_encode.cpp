#include "image/bmp_encode.h"

#include <cstddef>
#include <limits>
#include <string>

#include "image/rgba_image_check.h"

namespace nl::image {
namespace {

constexpr std::uint32_t kFileHeaderSize = 14;
constexpr std::uint32_t kV4HeaderSize = 108;
constexpr std::uint32_t kPixelOffset = kFileHeaderSize + kV4HeaderSize;
constexpr std::uint16_t kBitsPerPixel = 32;
constexpr std::uint32_t kBitFields = 3;  // BI_BITFIELDS: the masks below say where R, G, B, A are
constexpr std::uint32_t kColourSpaceSrgb = 0x73524742;  // LCS_sRGB, 'sRGB'

// Little-endian fields, appended in file order.
class LittleEndianWriter {
 public:
  explicit LittleEndianWriter(std::vector<std::uint8_t>& out) : out_(out) {}
  void u16(std::uint16_t value) { bytes(value, 2); }
  void u32(std::uint32_t value) { bytes(value, 4); }
  void zeros(std::size_t count) { out_.insert(out_.end(), count, 0); }

 private:
  void bytes(std::uint32_t value, int count) {
    for (int i = 0; i < count; ++i) out_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  }
  std::vector<std::uint8_t>& out_;
};

}  // namespace

Result<std::vector<std::uint8_t>> encode_bmp(const RgbaImage& image) {
  if (auto checked = check_rgba_image(image); !checked) return checked.error();
  // The file size field is 32 bits; the check above keeps the pixel count in 64.
  const std::uint64_t file_size = std::uint64_t{kPixelOffset} + image.pixels.size();
  if (file_size > std::numeric_limits<std::uint32_t>::max()) {
    return make_error("The image of " + std::to_string(image.width) + "x" +
                      std::to_string(image.height) + " pixels is too large to be encoded as BMP");
  }
  const auto width = static_cast<std::uint32_t>(image.width);
  const auto height = static_cast<std::uint32_t>(image.height);

  std::vector<std::uint8_t> bmp;
  bmp.reserve(static_cast<std::size_t>(file_size));
  LittleEndianWriter write(bmp);
  // BITMAPFILEHEADER
  write.u16(0x4D42);  // "BM"
  write.u32(static_cast<std::uint32_t>(file_size));
  write.u32(0);  // two reserved words
  write.u32(kPixelOffset);
  // BITMAPV4HEADER
  write.u32(kV4HeaderSize);
  write.u32(width);
  write.u32(height);  // positive: rows run bottom-up
  write.u16(1);       // planes
  write.u16(kBitsPerPixel);
  write.u32(kBitFields);
  write.u32(static_cast<std::uint32_t>(image.pixels.size()));
  write.u32(0);           // horizontal resolution: unspecified
  write.u32(0);           // vertical resolution: unspecified
  write.u32(0);           // palette colours
  write.u32(0);           // important colours
  write.u32(0x00FF0000);  // red mask
  write.u32(0x0000FF00);  // green mask
  write.u32(0x000000FF);  // blue mask
  write.u32(0xFF000000);  // alpha mask
  write.u32(kColourSpaceSrgb);
  write.zeros(36 + 12);  // CIE end points and gammas, ignored for sRGB

  const std::size_t row_size = std::size_t{4} * width;
  for (std::size_t row = height; row-- > 0;) {
    const std::uint8_t* pixel = image.pixels.data() + row * row_size;
    for (std::size_t x = 0; x < width; ++x, pixel += 4) {
      bmp.insert(bmp.end(), {pixel[2], pixel[1], pixel[0], pixel[3]});
    }
  }
  return bmp;
}

}  // namespace nl::image
