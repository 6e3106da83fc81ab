// The Linux tray menu as a com.canonical.dbusmenu object: the rows it serves, the About row's
// picture, and the export the StatusNotifierItem puts on the bus.
#pragma once

#include <systemd/sd-bus.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "tray/tray_facility.h"
#include "tray/tray_facility_common.h"

namespace nl::tray::sni {

struct BusItem {
  MenuRow row;              // its text as the facility was given it, bidi controls escaped
  std::int32_t bus_id = 0;  // the id the menu's clients see; 0 is the root
};

struct BusMenu {
  std::vector<BusItem> items;  // in menu order
  AboutMetadata about;         // what the About row shows
  std::uint32_t revision = 1;  // raised by every show_menu
};

struct BusMenuIcon : MenuIcon {
  std::vector<std::uint8_t> rgba;  // straight alpha
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> menu_png;  // the picture at menu size, as dbusmenu's icon-data
};

// Menus draw item icons at this size.
inline constexpr int kMenuIconSize = 16;

// The About row's picture, with the PNG bytes of it at menu size.
Result<MenuIconPtr> make_menu_icon(IconPixels pixels);

// The dbusmenu object's view of the tray: the menu it serves, what a click does, and what the
// client's opening of the menu does.
struct MenuExport {
  const BusMenu* menu = nullptr;
  std::function<void(const BusItem& item)> clicked;
  std::function<void()> opened;
};

// Serves `source` (which must outlive the slot) as com.canonical.dbusmenu at kSniMenuPath.
int add_menu_object(sd_bus* bus, sd_bus_slot** slot, MenuExport* source);

// Tells the menu's clients to fetch the whole layout again.
int emit_layout_updated(sd_bus* bus, std::uint32_t revision);

}  // namespace nl::tray::sni
