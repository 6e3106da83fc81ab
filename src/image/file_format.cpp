#include "image/file_format.h"

#include <string>
#include <string_view>
#include <type_traits>

#include "text/case.h"
#include "text/quote.h"
#include "text/utf8.h"

namespace nl::image {
namespace {

struct KnownExtension {
  std::string_view extension;  // lowercase
  std::string_view format;     // as messages name it
};

// Image formats we recognise but cannot write.
constexpr KnownExtension kUnwritable[] = {
    {"jpg", "Jpeg"}, {"jpeg", "Jpeg"},   {"jfif", "Jpeg"},   {"gif", "Gif"},   {"webp", "WebP"},
    {"tif", "Tiff"}, {"tiff", "Tiff"},   {"tga", "Tga"},     {"dds", "Dds"},   {"ico", "Ico"},
    {"hdr", "Hdr"},  {"exr", "OpenExr"}, {"pbm", "Pnm"},     {"pam", "Pnm"},   {"ppm", "Pnm"},
    {"pgm", "Pnm"},  {"pnm", "Pnm"},     {"ff", "Farbfeld"}, {"avif", "Avif"}, {"qoi", "Qoi"},
};

// Linux names are bytes (quoting shows invalid UTF-8 as U+FFFD); Windows names are UTF-16.
template <typename NativeString>
std::string to_utf8(const NativeString& native) {
  if constexpr (std::is_same_v<typename NativeString::value_type, char>) {
    return native;
  } else {
    return text::wide_to_utf8(native);
  }
}

}  // namespace

Result<FileFormat> file_format_for(const std::filesystem::path& path) {
  // extension() keeps the dot, and is empty for ".png", "." and ".."; "shot." has the empty one.
  const std::string dotted = to_utf8(path.extension().native());
  if (dotted.empty()) return make_error("The image format could not be determined");
  const std::string_view extension = std::string_view(dotted).substr(1);

  if (text::equals_ignoring_ascii_case(extension, "png") ||
      text::equals_ignoring_ascii_case(extension, "apng"))
    return FileFormat::kPng;
  if (text::equals_ignoring_ascii_case(extension, "bmp")) return FileFormat::kBmp;
  for (const auto& known : kUnwritable) {
    if (text::equals_ignoring_ascii_case(extension, known.extension))
      return make_error("The image format `" + std::string(known.format) + "` is not supported");
  }
  return make_error("The file extension `." + text::quote(extension) +
                    "` was not recognized as an image format");
}

}  // namespace nl::image
