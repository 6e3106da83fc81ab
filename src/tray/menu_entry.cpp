/*
 * Builds menu items and icon pictures for a native tray facility, doing the shared work before the
 * derived class makes the native object. Each item maker fills an EntryFields and goes through
 * make, which settles the id and escapes the label before make_entry sees them. Pixels go through
 * checked_icon_pixels first, so the native picture calls only get buffers that match their size.
 */
#include "tray/menu_entry.h"

#include <cstddef>
#include <utility>

#include "text/quote.h"

namespace nl::tray {

namespace {

Result<IconPixels> checked_icon_pixels(std::vector<std::uint8_t> rgba, int width, int height) {
  // The sign test comes first because a negative side cast to size_t would turn into a huge
  // number. A 16 x 16 icon needs exactly 1024 bytes.
  if (width <= 0 || height <= 0 ||
      rgba.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4) {
    return make_error("icon has " + std::to_string(rgba.size()) + " bytes, not 4 x " +
                      std::to_string(width) + " x " + std::to_string(height));
  }
  return IconPixels{std::move(rgba), width, height};
}

}  // namespace

Result<MenuIconPtr> EntryFacility::make_menu_icon(std::vector<std::uint8_t> rgba, int width,
                                                  int height) {
  auto pixels = checked_icon_pixels(std::move(rgba), width, height);
  if (!pixels) return pixels.error();
  return make_native_menu_icon(std::move(pixels).value());
}

Result<TrayIconImagePtr> EntryFacility::make_tray_icon_image(std::vector<std::uint8_t> rgba,
                                                             int width, int height) {
  auto pixels = checked_icon_pixels(std::move(rgba), width, height);
  if (!pixels) return pixels.error();
  return make_native_tray_image(std::move(pixels).value());
}

MenuItemPtr EntryFacility::make_normal_item(std::string text, bool enabled,
                                            std::optional<std::string> id) {
  return make({EntryKind::normal, std::move(text), enabled, false, {}, std::nullopt},
              std::move(id));
}

MenuItemPtr EntryFacility::make_check_item(std::string id, std::string text, bool enabled,
                                           bool checked) {
  return make({EntryKind::check, std::move(text), enabled, checked, {}, std::nullopt},
              std::move(id));
}

MenuItemPtr EntryFacility::make_separator() {
  // Without an id of its own, a separator uses up a fresh number too.
  return make({EntryKind::separator, "", true, false, {}, std::nullopt}, std::nullopt);
}

MenuItemPtr EntryFacility::make_about_item(std::string text, AboutMetadata metadata) {
  return make({EntryKind::about, std::move(text), true, false, {}, std::move(metadata)},
              std::nullopt);
}

std::string EntryFacility::item_id(const MenuItem& item) {
  // The cast is unchecked: the item must derive from MenuEntry, as those from make_entry do.
  return static_cast<const MenuEntry&>(item).id;
}

// A given id is kept as it is, even an empty one. Otherwise the counter is raised before use, so a
// facility's first fresh id is item-1.
MenuItemPtr EntryFacility::make(EntryFields fields, std::optional<std::string> id) {
  // Fresh ids never look like the fixed ones ("autostart", "quit").
  fields.id = id ? std::move(*id) : "item-" + std::to_string(++last_fresh_id_);
  // A device names its sites: an override or isolate in a name would reorder the label around
  // it (the lock sign included) and let the name pose as something else.
  fields.text = text::escape_bidi_controls(fields.text);
  return make_entry(std::move(fields));
}

}  // namespace nl::tray
