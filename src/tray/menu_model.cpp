#include "tray/menu_model.h"

#include <utility>

#include "icon/app_icon.h"
#include "image/png_decode.h"
#include "text/quote.h"
#include "tray/menu_texts.h"

namespace nl::tray {

Result<image::RgbaImage> decode_application_icon() {
  return image::decode_png(icon::application_icon_png());
}

std::string about_comments() {
  return "Find local websites and open them in your default browser.\n\n" +
         std::string(kAboutRequirement) +
         "\n\nClick the Netlantern system tray icon to see websites on your network. Select a "
         "website to open it, or choose Quit Netlantern to exit.";
}

TrayMenu make_tray_menu(TrayFacility& facility, MenuPtr menu) {
  MenuItemPtr header = facility.make_normal_item(std::string(kOpenInHeader), false, std::nullopt);
  return TrayMenu{std::move(menu), {}, std::move(header), {}};
}

std::string menu_site_label(const discovery::DiscoveredSite& site) {
  // A name is the device's to choose. `&` stays single here: only Win32 menus give it a meaning,
  // so the Win32 facility doubles it.
  return text::escape_line_breaking(site_label(site));
}

Result<Ok> rebuild_menu(TrayFacility& facility, TrayMenu& tray_menu, const MenuSources& sources,
                        const std::vector<discovery::DiscoveredSite>& sites,
                        const std::optional<std::string>& status_text,
                        const std::optional<std::string>& hint_text) {
  Menu& menu = *tray_menu.menu;
  while (facility.remove_first_item(menu)) {
  }
  tray_menu.site_urls.clear();
  tray_menu.site_full_names.clear();

  if (auto appended = facility.append_item(menu, tray_menu.open_in_item); !appended) {
    return appended;
  }
  if (hint_text) {
    auto hint = facility.make_normal_item(*hint_text, false, std::nullopt);
    if (auto appended = facility.append_item(menu, std::move(hint)); !appended) return appended;
  }
  if (sites.empty()) {
    auto placeholder =
        facility.make_normal_item(std::string(kLookingForSites), false, std::nullopt);
    if (auto appended = facility.append_item(menu, std::move(placeholder)); !appended) {
      return appended;
    }
  }
  for (const auto& site : sites) {
    auto item = facility.make_normal_item(menu_site_label(site), true, std::nullopt);
    tray_menu.site_urls.insert_or_assign(facility.item_id(*item), site.url);
    tray_menu.site_full_names.insert_or_assign(facility.item_id(*item), site.full_name);
    if (auto appended = facility.append_item(menu, std::move(item)); !appended) return appended;
  }
  if (status_text) {
    auto status = facility.make_normal_item(*status_text, false, std::nullopt);
    if (auto appended = facility.append_item(menu, std::move(status)); !appended) return appended;
  }
  if (auto appended = facility.append_item(menu, facility.make_separator()); !appended) {
    return appended;
  }

  auto pixels = sources.application_icon();
  // The icon bytes are built into the program: a decode failure is a defect, not a run-time event.
  if (!pixels) return make_error("internal error: bundled original icon");
  auto icon = facility.make_menu_icon(std::move(pixels->pixels), pixels->width, pixels->height);
  if (!icon) return icon.error();
  AboutMetadata about{std::string(kAboutName), std::string(kAboutVersion), about_comments(),
                      std::move(icon).value()};
  auto about_item = facility.make_about_item(std::string(kAboutItem), std::move(about));
  if (auto appended = facility.append_item(menu, std::move(about_item)); !appended) {
    return appended;
  }

  const bool launch_at_login = sources.launch_at_login_enabled();
  auto autostart = facility.make_check_item(std::string(kAutostartId),
                                            std::string(kLaunchAtLoginItem), true, launch_at_login);
  if (auto appended = facility.append_item(menu, std::move(autostart)); !appended) return appended;

  auto quit = facility.make_normal_item(std::string(kQuitItem), true, std::string(kQuitId));
  return facility.append_item(menu, std::move(quit));
}

}  // namespace nl::tray
