// The Linux tray facility: the rows shown kept for the dbusmenu object (tray_facility_menu.*), and
// the StatusNotifierItem (tray_facility_item.*) built on request, which serves them on the bus.
#include "tray/linux/tray_facility.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "tray/linux/tray_facility_item.h"
#include "tray/linux/tray_facility_menu.h"
#include "tray/tray_facility_common.h"

namespace nl::tray {

namespace {

class LinuxTrayFacility : public CommonTrayFacility {
 public:
  explicit LinuxTrayFacility(LinuxTrayOptions options) : shared_(std::make_shared<sni::Shared>()) {
    shared_->options = std::move(options);
    if (!shared_->options.write_error) shared_->options.write_error = [](std::string_view) {};
  }

  Result<Ok> show_menu(std::vector<MenuRow> rows, AboutMetadata about) override {
    sni::BusMenu& menu = shared_->menu;
    menu.items.clear();
    for (MenuRow& row : rows) {
      row.text = native_menu_text(row.text);
      menu.items.push_back({std::move(row), next_bus_id()});
    }
    menu.about = std::move(about);
    ++menu.revision;
    if (shared_->icon) shared_->icon->menu_changed();
    return Ok{};
  }

  Result<TrayIconHandle> build_tray_icon(TrayIconOptions options) override {
    auto checked = check_tray_icon_options<sni::BusTrayImage>(shared_->icon, options);
    if (!checked) return checked.error();
    auto icon = sni::start_item_icon(shared_, std::move(options));
    if (!icon) return icon.error();
    shared_->icon = icon->get();
    return TrayIconHandle(std::move(icon).value());
  }

 private:
  FacilityHandlers& handlers() override { return shared_->handlers; }

  Result<MenuIconPtr> make_native_menu_icon(IconPixels pixels) override {
    return sni::make_menu_icon(std::move(pixels));
  }

  Result<TrayIconImagePtr> make_native_tray_image(IconPixels pixels) override {
    return TrayIconImagePtr(sni::make_tray_image(pixels));
  }

  // Never reused within any realistic run, so a click on an item of an older layout finds
  // nothing rather than a newer item.
  std::int32_t next_bus_id() {
    if (shared_->last_bus_id == std::numeric_limits<std::int32_t>::max()) shared_->last_bus_id = 0;
    return ++shared_->last_bus_id;
  }

  std::shared_ptr<sni::Shared> shared_;
};

}  // namespace

// Opens no connection; a missing session bus or tray host shows up later, as an error from
// build_tray_icon.
std::unique_ptr<TrayFacility> make_linux_tray_facility(LinuxTrayOptions options) {
  return std::make_unique<LinuxTrayFacility>(std::move(options));
}

}  // namespace nl::tray
