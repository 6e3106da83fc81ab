// The half of TrayFacility that both native tray facilities share: row texts with their bidi
// controls escaped, the pixel-count check, the handlers, and what a tray icon is checked for
// before it is built.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"
#include "tray/tray_facility.h"

namespace nl::tray {

// A row's text as a native menu is given it: a device names its sites, and an override or isolate
// in a name would reorder the label around it (the lock sign included) and let it pose as another.
std::string native_menu_text(std::string_view text);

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

class CommonTrayFacility : public TrayFacility {
 public:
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
  // The native pictures of pixels already checked.
  virtual Result<MenuIconPtr> make_native_menu_icon(IconPixels pixels) = 0;
  virtual Result<TrayIconImagePtr> make_native_tray_image(IconPixels pixels) = 0;

  // What build_tray_icon checks first: no icon yet, and an image of this facility (NativeImage,
  // its own type).
  template <typename NativeImage>
  static Result<Ok> check_tray_icon_options(bool icon_exists, const TrayIconOptions& options) {
    if (icon_exists) return make_error("the tray icon is already there");
    if (!std::dynamic_pointer_cast<NativeImage>(options.image)) {
      return make_error("tray icon without an image of this facility");
    }
    return Ok{};
  }
};

}  // namespace nl::tray
