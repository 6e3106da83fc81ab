/*
 * Decodes the built-in PNG afresh on every call, so each caller owns its picture and repeated
 * calls repeat the work.
 */
#include "icon/app_icon.h"

#include <cstdio>
#include <cstdlib>

#include "image/png_decode.h"

namespace nl::icon {

image::RgbaImage application_icon() {
  auto decoded = image::decode_png(application_icon_png());
  if (!decoded) {
    std::fprintf(stderr, "The built-in application icon is broken: %s\n",
                 decoded.error().message.c_str());
    std::abort();
  }
  return std::move(decoded).value();
}

}  // namespace nl::icon
