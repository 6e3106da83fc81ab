// write_image_file: the extension picks the encoding, and a file is touched only when writing can
// succeed.
#include "image/image_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "image/png_encode.h"
#include "sample_pictures.h"
#include "support/temp_folder.h"

namespace nl::image {
namespace {

using nl::testing::read_file;
using nl::testing::TempFolder;

// A hex escape runs on as long as hex digits follow. Here "P" and the next backslash end them, so
// the string is the eight signature bytes.
const std::string kPngSignature = "\x89PNG\r\n\x1a\n";
const std::string kBmpSignature = "BM";
const std::string kUndetermined = "The image format could not be determined";

// Without throwing for names Windows cannot have (a tab, a quote): those do not exist either.
bool file_exists(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::exists(path, error);
}

// Binary mode keeps the bytes as given on every platform. The temporary stream is closed at the
// end of the statement, so the contents are in the file before the caller goes on.
void write_text_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

struct NameCase {
  const char8_t* name;    // UTF-8, so Windows gets the same name as Linux
  std::string signature;  // how the written file starts; empty when an error is expected
  // Compared as a whole; empty marks a name that must be written successfully.
  std::string error;
};

// Only the part after the last dot of the file name counts, in any case: "shot.png.txt" is judged
// by "txt". "shot.", with an empty extension, gets a different error from "shot" and ".png", which
// have none. In "a.b/c" the dot belongs to the folder. Quotes and tabs in an extension appear
// escaped in the message.
TEST(WriteImageFile, ExtensionChoosesEncodingOrExplainsWhyNot) {
  const NameCase cases[] = {
      {u8"shot.png", kPngSignature, ""},
      {u8"shot.PNG", kPngSignature, ""},
      {u8"shot.apng", kPngSignature, ""},
      {u8"shot.ApNg", kPngSignature, ""},
      {u8"shot.tar.png", kPngSignature, ""},
      {u8"..png", kPngSignature, ""},  // more than the leading dot: "png" is the extension
      {u8"shot.bmp", kBmpSignature, ""},
      {u8"shot.BMP", kBmpSignature, ""},
      {u8"shot.jpg", "", "The image format `Jpeg` is not supported"},
      {u8"shot.JPEG", "", "The image format `Jpeg` is not supported"},
      {u8"shot.jfif", "", "The image format `Jpeg` is not supported"},
      {u8"shot.gif", "", "The image format `Gif` is not supported"},
      {u8"shot.WebP", "", "The image format `WebP` is not supported"},
      {u8"shot.tif", "", "The image format `Tiff` is not supported"},
      {u8"shot.exr", "", "The image format `OpenExr` is not supported"},
      {u8"shot.pgm", "", "The image format `Pnm` is not supported"},
      {u8"shot.ff", "", "The image format `Farbfeld` is not supported"},
      {u8"shot.qoi", "", "The image format `Qoi` is not supported"},
      {u8"shot.xyz", "", "The file extension `.\"xyz\"` was not recognized as an image format"},
      {u8"shot.png.txt", "", "The file extension `.\"txt\"` was not recognized as an image format"},
      {u8"shot.", "", "The file extension `.\"\"` was not recognized as an image format"},
      {u8"shot.pn\"g", "",
       "The file extension `.\"pn\\\"g\"` was not recognized as an image format"},
      {u8"shot.p\tng", "",
       "The file extension `.\"p\\tng\"` was not recognized as an image format"},
      {u8"shot.bm\u00e9", "",
       "The file extension `.\"bm\u00e9\"` was not recognized as an image format"},
      {u8"shot", "", kUndetermined},
      {u8".png", "", kUndetermined},
      {u8"a.b/c", "", kUndetermined},
  };
  const RgbaImage picture = testing::varied_picture(3, 2);
  for (const auto& c : cases) {
    // A new folder for each case, since "shot.png" and "shot.PNG" are one file where names ignore
    // case, and a file left by one case could mislead the next.
    const TempFolder folder("nl-image-name");
    // Needed by "a.b/c": the folder exists, so the missing extension is the only reason to fail.
    std::filesystem::create_directories(folder.path() / "a.b");
    const std::filesystem::path path = folder.path() / c.name;
    // The trace needs plain char text, as streams do not print char8_t strings.
    SCOPED_TRACE(reinterpret_cast<const char*>(c.name));

    const Result<Ok> written = write_image_file(path, picture);
    if (c.error.empty()) {
      ASSERT_TRUE(written) << written.error().message;
      // Compares just the start of the file, 8 bytes for PNG and 2 for BMP.
      EXPECT_EQ(read_file(path).substr(0, c.signature.size()), c.signature);
    } else {
      ASSERT_FALSE(written);
      EXPECT_EQ(written.error().message, c.error);
      EXPECT_FALSE(file_exists(path));
    }
  }
}

TEST(WriteImageFile, ErrorLeavesExistingFileAsItWas) {
  const TempFolder folder("nl-image-keep");
  RgbaImage short_buffer = testing::varied_picture(3, 2);
  // A 3x2 picture needs 3 * 2 * 4 = 24 bytes; with 23 the encoders must refuse it.
  short_buffer.pixels.pop_back();
  struct Case {
    const char* name;
    RgbaImage image;
  };
  const Case cases[] = {
      {"keep.jpg", testing::varied_picture(3, 2)},  // format not supported
      {"keep.xyz", testing::varied_picture(3, 2)},  // extension not recognised
      {"keep.png", short_buffer},                   // format known, encoding fails
      {"keep.bmp", short_buffer},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = folder.path() / c.name;
    write_text_file(path, "earlier contents");
    EXPECT_FALSE(write_image_file(path, c.image));
    // Holds only if the format is checked and the picture encoded before the file is opened for
    // writing, since opening would already empty it.
    EXPECT_EQ(read_file(path), "earlier contents");
  }
}

TEST(WriteImageFile, ReplacesLongerFileWithExactlyTheEncodedBytes) {
  const TempFolder folder("nl-image-replace");
  const auto path = folder.path() / "shot.png";
  // Far longer than the PNG of a 7x5 picture, which has 140 bytes of pixels, so an old tail left
  // behind would show in the comparison.
  write_text_file(path, std::string(100000, 'x'));
  const RgbaImage picture = testing::varied_picture(7, 5);

  ASSERT_TRUE(write_image_file(path, picture));

  // Encoding the same picture a second time must give the same bytes for this comparison to hold.
  const auto png = encode_png(picture);
  ASSERT_TRUE(png);
  EXPECT_EQ(read_file(path), std::string(png->begin(), png->end()));
}

TEST(EncodeImage, RejectsBufferThatDoesNotMatchTheSize) {
  RgbaImage long_buffer = testing::varied_picture(3, 2);
  long_buffer.pixels.push_back(0);
  struct Case {
    RgbaImage image;
    std::string error;
  };
  // The sign has to be checked separately from the buffer length: -1 * -1 * 4 is 4, exactly the
  // bytes given, and 0x0 likewise matches its empty buffer. The last case has one byte more than 3
  // * 2 * 4 = 24.
  const Case cases[] = {
      {RgbaImage{0, 0, {}}, "The image has no pixels: 0x0"},
      {RgbaImage{0, 4, {}}, "The image has no pixels: 0x4"},
      {RgbaImage{-1, -1, {1, 2, 3, 4}}, "The image has no pixels: -1x-1"},
      {long_buffer, "The image of 3x2 pixels holds 25 bytes instead of 24"},
  };
  const TempFolder folder("nl-image-bad");
  for (const auto& c : cases) {
    // Both encoders must refuse the picture with the same text.
    for (const char* name : {"bad.png", "bad.bmp"}) {
      SCOPED_TRACE(std::string(name) + " " + c.error);
      const auto written = write_image_file(folder.path() / name, c.image);
      ASSERT_FALSE(written);
      EXPECT_EQ(written.error().message, c.error);
      // A refused picture must not leave even an empty file behind.
      EXPECT_FALSE(file_exists(folder.path() / name));
    }
  }
}

}  // namespace
}  // namespace nl::image
