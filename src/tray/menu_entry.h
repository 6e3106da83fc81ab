// What both native tray facilities keep of a menu item and of icon pixels, and the half of
// TrayFacility that they share: fresh ids, the fixed fields, labels with their bidi controls
// escaped, the pixel-count check, and what a tray icon is checked for before it is built.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/result.h"
#include "tray/tray_facility.h"

namespace nl::tray {

enum class EntryKind { normal, check, separator, about };

struct EntryFields {
  EntryKind kind = EntryKind::normal;
  std::string text;
  bool enabled = true;
  bool checked = false;
  std::string id;  // what the choice handler is called with
  std::optional<AboutMetadata> about;
};

// The base of every native item type of a facility derived from EntryFacility.
struct MenuEntry : MenuItem, EntryFields {};

struct IconPixels {
  std::vector<std::uint8_t> rgba;
  int width = 0;
  int height = 0;
};

// What the handler setters install, kept in the facility's shared state: its icon and window
// reach them there, and may outlive the facility.
struct FacilityHandlers {
  std::function<void(std::string id)> choice;
  std::function<void()> opened;
  std::function<void()> resumed_from_sleep;
};

class EntryFacility : public TrayFacility {
 public:
  MenuItemPtr make_normal_item(std::string text, bool enabled, std::optional<std::string> id) final;
  MenuItemPtr make_check_item(std::string id, std::string text, bool enabled, bool checked) final;
  MenuItemPtr make_separator() final;
  MenuItemPtr make_about_item(std::string text, AboutMetadata metadata) final;
  std::string item_id(const MenuItem& item) final;
  // Both fail unless both sides are positive and there are exactly 4 × width × height bytes.
  Result<MenuIconPtr> make_menu_icon(std::vector<std::uint8_t> rgba, int width, int height) final;
  Result<TrayIconImagePtr> make_tray_icon_image(std::vector<std::uint8_t> rgba, int width,
                                                int height) final;
  void set_menu_choice_handler(std::function<void(std::string id)> handler) final {
    handlers().choice = std::move(handler);
  }
  void set_menu_opened_handler(std::function<void()> handler) final {
    handlers().opened = std::move(handler);
  }
  void set_resumed_from_sleep_handler(std::function<void()> handler) final {
    handlers().resumed_from_sleep = std::move(handler);
  }

 protected:
  // Where this facility keeps its handlers.
  virtual FacilityHandlers& handlers() = 0;
  // The native item for these fields (id already made); its type derives from MenuEntry.
  virtual MenuItemPtr make_entry(EntryFields fields) = 0;
  // The native pictures of pixels already checked.
  virtual Result<MenuIconPtr> make_native_menu_icon(IconPixels pixels) = 0;
  virtual Result<TrayIconImagePtr> make_native_tray_image(IconPixels pixels) = 0;

  // What build_tray_icon checks first: no icon yet, and a menu and an image of this facility
  // (NativeMenu and NativeImage, its own types).
  template <typename NativeMenu, typename NativeImage>
  static Result<Ok> check_tray_icon_options(bool icon_exists, const TrayIconOptions& options) {
    if (icon_exists) return make_error("the tray icon is already there");
    if (!std::dynamic_pointer_cast<NativeMenu>(options.menu)) {
      return make_error("tray icon without a menu of this facility");
    }
    if (!std::dynamic_pointer_cast<NativeImage>(options.image)) {
      return make_error("tray icon without an image of this facility");
    }
    return Ok{};
  }

 private:
  MenuItemPtr make(EntryFields fields, std::optional<std::string> id);

  std::uint64_t last_fresh_id_ = 0;
};

}  // namespace nl::tray
