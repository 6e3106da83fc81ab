// The tray icon's context menu: what it holds, in which order, and which URL a chosen site opens.
// The rows follow from what is shown alone; every change is shown by handing the facility all of
// them again, nothing is patched in place.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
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
// Every other row's id starts so; the fixed ones never do.
inline constexpr std::string_view kFreshIdPrefix = "item-";

inline constexpr std::string_view kAboutName = "Netlantern";
inline constexpr std::string_view kAboutVersion = NL_VERSION_SHOWN;
// The about box's middle paragraph: what the program needs of the system it runs on (one text
// per OS, in its folder).
extern const std::string_view kAboutRequirement;

// The about box's text: what the program does, kAboutRequirement, how to use it.
std::string about_comments();

// What the menu shows.
struct MenuContent {
  std::span<const discovery::DiscoveredSite> sites;  // in menu order
  bool launch_at_login = false;
  std::optional<std::string> hint_text;    // under the header while multicast answers are blocked
  std::optional<std::string> status_text;  // after the sites
  // Which rebuild this is: fresh ids are made from it, so that no id of one rebuild's rows comes
  // back in another's, and a choice from an older menu finds nothing.
  std::uint64_t rebuild = 0;
  // The header's id, the same in every rebuild; a fresh one when empty.
  std::string header_id;
};

// The whole menu, top to bottom: header, the hint line, the sites in the given order (or the
// placeholder), the status line, a separator, About, launch at login, quit.
std::vector<MenuRow> menu_rows(const MenuContent& content);

// What the controller keeps of the menu it showed last.
struct TrayMenu {
  std::vector<MenuRow> menu;                     // the rows handed to the facility last
  std::map<std::string, std::string> site_urls;  // id of each site row now in the menu -> URL
  // The ids of site_urls -> each site's full name, for the hints that it may be gone.
  std::map<std::string, std::string> site_full_names;
  std::uint64_t rebuilds = 0;
  // The disabled header row's id: made once, with the first rebuild, and shown again by each.
  std::string open_in_item;
};

// What a rebuild reads besides the sites and the status text.
struct MenuSources {
  std::function<Result<image::RgbaImage>()> application_icon;
  std::function<bool()> launch_at_login_enabled;  // asked once per rebuild
};

// The application icon built into the program, decoded to 8-bit RGBA, or the decoder's reason.
Result<image::RgbaImage> decode_application_icon();

// A site's label as a native menu shows it: what could break the line is in escaped form.
std::string menu_site_label(const discovery::DiscoveredSite& site);

// Shows the rows of what is given on the facility and refills the maps with every site given. A
// failure ends the rebuild with its text and leaves in the menu what came before it: the rows up to
// the one the facility failed at, or up to the About row when its icon cannot be made.
Result<Ok> rebuild_menu(TrayFacility& facility, TrayMenu& tray_menu, const MenuSources& sources,
                        const std::vector<discovery::DiscoveredSite>& sites,
                        const std::optional<std::string>& status_text,
                        const std::optional<std::string>& hint_text = std::nullopt);

}  // namespace nl::tray
