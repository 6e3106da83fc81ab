#include "tray/menu_model.h"

#include <algorithm>
#include <utility>

#include "icon/app_icon.h"
#include "image/png_decode.h"
#include "text/quote.h"
#include "tray/menu_texts.h"

namespace nl::tray {

namespace {

// The About row's metadata with the application icon as the facility's picture.
Result<AboutMetadata> about_metadata(TrayFacility& facility, const MenuSources& sources) {
  auto pixels = sources.application_icon();
  // The icon bytes are built into the program: a decode failure is a defect, not a run-time event.
  if (!pixels) return make_error("internal error: bundled original icon");
  auto icon = facility.make_menu_icon(std::move(pixels->pixels), pixels->width, pixels->height);
  if (!icon) return icon.error();
  return AboutMetadata{std::string(kAboutName), std::string(kAboutVersion), about_comments(),
                       std::move(icon).value()};
}

}  // namespace

Result<image::RgbaImage> decode_application_icon() {
  return image::decode_png(icon::application_icon_png());
}

std::string about_comments() {
  return "Find local websites and open them in your default browser.\n\n" +
         std::string(kAboutRequirement) +
         "\n\nClick the Netlantern system tray icon to see websites on your network. Select a "
         "website to open it, or choose Quit Netlantern to exit.";
}

std::string menu_site_label(const discovery::DiscoveredSite& site) {
  // A name is the device's to choose. `&` stays single here: only Win32 menus give it a meaning,
  // so the Win32 facility doubles it.
  return text::escape_line_breaking(site_label(site));
}

std::vector<MenuRow> menu_rows(const MenuContent& content) {
  std::vector<MenuRow> rows;
  const auto fresh_id = [&] {
    return std::string(kFreshIdPrefix) + std::to_string(content.rebuild) + "." +
           std::to_string(rows.size());
  };
  const auto add = [&](MenuRowPart part, MenuRowKind kind, std::string text, bool enabled) {
    rows.push_back({part, kind, std::move(text), enabled, false, fresh_id()});
  };
  add(MenuRowPart::header, MenuRowKind::normal, std::string(kOpenInHeader), false);
  if (!content.header_id.empty()) rows.back().id = content.header_id;
  if (content.hint_text) add(MenuRowPart::hint, MenuRowKind::normal, *content.hint_text, false);
  if (content.sites.empty()) {
    add(MenuRowPart::placeholder, MenuRowKind::normal, std::string(kLookingForSites), false);
  }
  // No limit and no de-duplication: two sites of one name are two rows, each with its own URL.
  for (const auto& site : content.sites) {
    add(MenuRowPart::site, MenuRowKind::normal, menu_site_label(site), true);
  }
  if (content.status_text) {
    add(MenuRowPart::status, MenuRowKind::normal, *content.status_text, false);
  }
  rows.push_back({MenuRowPart::separator, MenuRowKind::separator, "", true, false, ""});
  add(MenuRowPart::about, MenuRowKind::about, std::string(kAboutItem), true);
  rows.push_back({MenuRowPart::launch_at_login, MenuRowKind::check, std::string(kLaunchAtLoginItem),
                  true, content.launch_at_login, std::string(kAutostartId)});
  rows.push_back({MenuRowPart::quit, MenuRowKind::normal, std::string(kQuitItem), true, false,
                  std::string(kQuitId)});
  return rows;
}

Result<Ok> rebuild_menu(TrayFacility& facility, TrayMenu& tray_menu, const MenuSources& sources,
                        const std::vector<discovery::DiscoveredSite>& sites,
                        const std::optional<std::string>& status_text,
                        const std::optional<std::string>& hint_text) {
  tray_menu.site_urls.clear();
  tray_menu.site_full_names.clear();
  auto about = about_metadata(facility, sources);
  // Launch at login is asked only for a menu that gets as far as its row.
  const bool launch_at_login = about && sources.launch_at_login_enabled();
  if (tray_menu.open_in_item.empty()) {
    tray_menu.open_in_item = menu_rows({}).front().id;  // rebuild 0's: no later rebuild makes it
  }
  std::vector<MenuRow> rows = menu_rows({sites, launch_at_login, hint_text, status_text,
                                         ++tray_menu.rebuilds, tray_menu.open_in_item});

  auto site = sites.begin();
  for (const MenuRow& row : rows) {
    if (row.part != MenuRowPart::site) continue;
    tray_menu.site_urls.insert_or_assign(row.id, site->url);
    tray_menu.site_full_names.insert_or_assign(row.id, site->full_name);
    ++site;
  }

  if (!about) {
    rows.erase(std::find_if(rows.begin(), rows.end(),
                            [](const MenuRow& row) { return row.part == MenuRowPart::about; }),
               rows.end());
    tray_menu.menu = rows;
    if (auto shown = facility.show_menu(std::move(rows), {}); !shown) return shown;
    return about.error();
  }
  tray_menu.menu = rows;
  return facility.show_menu(std::move(rows), std::move(about).value());
}

}  // namespace nl::tray
