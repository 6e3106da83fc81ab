// PNG encoding checked chunk by chunk, and the pixels brought back by decode_png.
#include "image/png_encode.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "image/png_decode.h"
#include "sample_pictures.h"

namespace nl::image {
namespace {

using testing::read_u32_be;

// Checks the encoder's output in two independent ways. The first test splits the bytes into chunks
// with a small parser and a CRC of its own, so an error in the encoder's framing cannot hide
// behind a matching one in the decoder. The others go through decode_png: whole files must give
// back the same pixels, and broken ones must give an error with a reason.
struct Chunk {
  std::string type;
  std::vector<std::uint8_t> data;
  bool crc_matches = false;
};

// PNG's CRC-32 (ISO 3309) over the chunk type and data.
std::uint32_t crc32(std::span<const std::uint8_t> bytes) {
  std::uint32_t crc = 0xFFFFFFFF;
  for (const std::uint8_t byte : bytes) {
    crc ^= byte;
    // 0 - (crc & 1) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // mixed in only for a 1 bit, without a branch.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
  }
  return crc ^ 0xFFFFFFFF;
}

// The chunks after the signature; a chunk that runs past the end fails the test.
std::vector<Chunk> read_chunks(std::span<const std::uint8_t> png) {
  std::vector<Chunk> chunks;
  // Skips the eight signature bytes. Input of eight bytes or fewer gives an empty list.
  std::size_t at = 8;
  while (at < png.size()) {
    EXPECT_LE(at + 12, png.size());
    // EXPECT_LE only records the failure and goes on, so the break is what keeps the reads below
    // inside the span.
    if (at + 12 > png.size()) break;
    const std::size_t length = read_u32_be(png, at);
    EXPECT_LE(at + 12 + length, png.size());
    if (at + 12 + length > png.size()) break;
    // The CRC covers type and data but not the length field. For an empty chunk such as IEND this
    // is just the four type bytes, and the stored CRC follows at at + 8.
    const auto type_and_data = png.subspan(at + 4, 4 + length);
    chunks.push_back(Chunk{std::string(type_and_data.begin(), type_and_data.begin() + 4),
                           {type_and_data.begin() + 4, type_and_data.end()},
                           crc32(type_and_data) == read_u32_be(png, at + 8 + length)});
    at += 12 + length;
  }
  return chunks;
}

TEST(EncodePng, HoldsOnlyHeaderDataAndEndWithValidChecksums) {
  const RgbaImage picture = testing::varied_picture(7, 5);
  const auto png = encode_png(picture);
  ASSERT_TRUE(png) << png.error().message;

  const std::array<std::uint8_t, 8> signature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // Must hold before std::equal, which reads eight bytes from the start of png whatever its size.
  ASSERT_GE(png->size(), signature.size());
  EXPECT_TRUE(std::equal(signature.begin(), signature.end(), png->begin()));

  const auto chunks = read_chunks(*png);
  ASSERT_GE(chunks.size(), 3u);
  EXPECT_EQ(chunks.front().type, "IHDR");
  // Stops before the last chunk, which is checked as IEND. Any other chunk type in between, such
  // as text or time, fails here.
  for (std::size_t i = 1; i + 1 < chunks.size(); ++i) EXPECT_EQ(chunks[i].type, "IDAT") << i;
  EXPECT_EQ(chunks.back().type, "IEND");
  EXPECT_TRUE(chunks.back().data.empty());
  for (const auto& chunk : chunks) EXPECT_TRUE(chunk.crc_matches) << chunk.type;

  // Width, height, bit depth 8, colour type 6 (RGBA), deflate, adaptive filtering, no interlace.
  const std::vector<std::uint8_t> header{0, 0, 0, 7, 0, 0, 0, 5, 8, 6, 0, 0, 0};
  EXPECT_EQ(chunks.front().data, header);
}

TEST(EncodePng, PixelsComeBackThroughDecodePng) {
  // 1x1 has neither a left neighbour nor a row above, and 1x9 has only rows above. A width of 300
  // needs two bytes in the header (1, 44).
  for (const auto& [width, height] :
       {std::pair{7, 5}, std::pair{1, 1}, std::pair{1, 9}, std::pair{300, 200}}) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    const RgbaImage picture = testing::varied_picture(width, height);
    const auto png = encode_png(picture);
    ASSERT_TRUE(png) << png.error().message;

    const auto decoded = decode_png(*png);
    ASSERT_TRUE(decoded) << decoded.error().message;
    EXPECT_EQ(decoded->width, width);
    EXPECT_EQ(decoded->height, height);
    EXPECT_EQ(decoded->pixels, picture.pixels);
  }
}

TEST(DecodePng, BrokenDataGivesTheDecodersReason) {
  const auto png = encode_png(testing::varied_picture(7, 5));
  ASSERT_TRUE(png);
  // The signature (8 bytes) and the IHDR chunk (25) end at byte 33, so 40 bytes keep IDAT's length
  // and three of its four type letters.
  const std::vector<std::vector<std::uint8_t>> broken{
      {},
      {'B', 'M', 0, 0},
      std::vector<std::uint8_t>(png->begin(), png->begin() + 40),  // cut inside IDAT
  };
  for (const auto& bytes : broken) {
    SCOPED_TRACE(bytes.size());
    const auto decoded = decode_png(bytes);
    ASSERT_FALSE(decoded);
    const std::string prefix = "PNG could not be decoded: ";
    // substr stops at the end of a short message, so such a message fails the comparison instead
    // of throwing.
    EXPECT_EQ(decoded.error().message.substr(0, prefix.size()), prefix);
    EXPECT_GT(decoded.error().message.size(), prefix.size());
  }
}

}  // namespace
}  // namespace nl::image
