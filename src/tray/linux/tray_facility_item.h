// The StatusNotifierItem: the tray icon on the session bus. It owns the bus connection and serves
// the dbusmenu object beside it; the facility tells it when the rows shown change.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "common/result.h"
#include "tray/linux/tray_facility.h"
#include "tray/linux/tray_facility_menu.h"
#include "tray/tray_facility_common.h"

namespace nl::tray::sni {

// One IconPixmap entry: ARGB32 in network byte order, as the protocol wants.
struct Pixmap {
  int size = 0;
  std::vector<std::uint8_t> argb;
};

struct BusTrayImage : TrayIconImage {
  std::vector<Pixmap> pixmaps;
};

// The icon's picture at every height panels ask for.
std::shared_ptr<BusTrayImage> make_tray_image(const IconPixels& pixels);

class ItemIcon;

// What the facility and its icon share; the icon keeps it while it lives.
struct Shared {
  LinuxTrayOptions options;
  // Nothing here hears of sleep (resumed_from_sleep is never called): a resume that brings another
  // network (or the same one after a link change) reconfirms every service through the mDNS
  // client's interface list.
  FacilityHandlers handlers;
  BusMenu menu;  // the rows shown, as the menu object serves them
  std::int32_t last_bus_id = 0;
  ItemIcon* icon = nullptr;  // the live icon, which clears this when it goes
};

class ItemIcon : public TrayIcon {
 public:
  // The rows of `Shared::menu` changed: the menu's clients are told once the loop is idle.
  virtual void menu_changed() = 0;
};

// Connects to the session bus, serves the item and the menu object, takes the item's name and
// registers it with the StatusNotifierWatcher; fails with a one-line reason when it cannot.
Result<std::unique_ptr<ItemIcon>> start_item_icon(std::shared_ptr<Shared> shared,
                                                  TrayIconOptions options);

}  // namespace nl::tray::sni
