// The tray icon's context menu: what it holds, in which order, and which URL a chosen site opens.
// Every change is shown by emptying the menu and filling it again; nothing is patched in place.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "common/version.h"
#include "discovery/site.h"
#include "image/rgba_image.h"
#include "tray/tray_facility.h"

namespace nl::tray {

inline constexpr std::string_view kAutostartId = "autostart";
inline constexpr std::string_view kQuitId = "quit";

inline constexpr std::string_view kAboutName = "Netlantern";
inline constexpr std::string_view kAboutVersion = NL_VERSION_SHOWN;
// The about box's middle paragraph: what the program needs of the system it runs on (one text
// per OS, in its folder).
extern const std::string_view kAboutRequirement;

// The about box's text: what the program does, kAboutRequirement, how to use it.
std::string about_comments();

struct TrayMenu {
  MenuPtr menu;                                  // shared with the tray icon
  std::map<std::string, std::string> site_urls;  // id of each site item now in the menu -> URL
  MenuItemPtr open_in_item;                      // the disabled header, kept across rebuilds
  // The ids of site_urls -> each site's full name, for the hints that it may be gone.
  std::map<std::string, std::string> site_full_names;
};

// What a rebuild reads besides the sites and the status text.
struct MenuSources {
  std::function<Result<image::RgbaImage>()> application_icon;
  std::function<bool()> launch_at_login_enabled;  // asked once per rebuild
};

// The application icon built into the program, decoded to 8-bit RGBA, or the decoder's reason.
Result<image::RgbaImage> decode_application_icon();

// The model of `menu`, which the tray icon was built with: the header item and no sites yet.
TrayMenu make_tray_menu(TrayFacility& facility, MenuPtr menu);

// A site's label as a native menu shows it: what could break the line is in escaped form.
std::string menu_site_label(const discovery::DiscoveredSite& site);

// Empties the menu and fills it again: header, the hint line while multicast answers do not come
// through, the sites in the given order (or the placeholder), the status line, a separator, About,
// launch at login, quit. The first failure ends the rebuild with its text and leaves in the menu
// (and in the maps) what was added so far.
Result<Ok> rebuild_menu(TrayFacility& facility, TrayMenu& tray_menu, const MenuSources& sources,
                        const std::vector<discovery::DiscoveredSite>& sites,
                        const std::optional<std::string>& status_text,
                        const std::optional<std::string>& hint_text = std::nullopt);

}  // namespace nl::tray
