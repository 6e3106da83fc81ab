/*
 * Checks icon pixels in one place for the native facilities, then moves them into the subclass's
 * own maker, which therefore receives only buffers that match their stated sides. Row texts have
 * their bidi controls escaped here too.
 */
#include "tray/tray_facility_common.h"

#include <cstddef>
#include <utility>

#include "text/quote.h"

namespace nl::tray {

namespace {

Result<IconPixels> checked_icon_pixels(std::vector<std::uint8_t> rgba, int width, int height) {
  // The sign tests come before the casts, which would turn a negative side into a huge size_t. A
  // 16 x 16 icon must bring 1024 bytes.
  if (width <= 0 || height <= 0 ||
      rgba.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4) {
    return make_error("icon has " + std::to_string(rgba.size()) + " bytes, not 4 x " +
                      std::to_string(width) + " x " + std::to_string(height));
  }
  return IconPixels{std::move(rgba), width, height};
}

}  // namespace

std::string native_menu_text(std::string_view text) {
  return text::escape_bidi_controls(text);
}

Result<MenuIconPtr> CommonTrayFacility::make_menu_icon(std::vector<std::uint8_t> rgba, int width,
                                                       int height) {
  auto pixels = checked_icon_pixels(std::move(rgba), width, height);
  // A failed check ends here, so the subclass's maker is not called.
  if (!pixels) return pixels.error();
  return make_native_menu_icon(std::move(pixels).value());
}

Result<TrayIconImagePtr> CommonTrayFacility::make_tray_icon_image(std::vector<std::uint8_t> rgba,
                                                                  int width, int height) {
  auto pixels = checked_icon_pixels(std::move(rgba), width, height);
  if (!pixels) return pixels.error();
  return make_native_tray_image(std::move(pixels).value());
}

}  // namespace nl::tray
