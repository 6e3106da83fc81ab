// The texts of the tray menu, shared by the native menu and its painted preview.
#pragma once

#include <string>
#include <string_view>

#include "discovery/site.h"

namespace nl::tray {

inline constexpr std::string_view kOpenInHeader = "Open in default browser:";
inline constexpr std::string_view kLookingForSites = "Looking for local websites\u2026";
inline constexpr std::string_view kAboutItem = "About Netlantern\u2026";
inline constexpr std::string_view kLaunchAtLoginItem = "Launch at login";
inline constexpr std::string_view kQuitItem = "Quit Netlantern";
// After the name of a site advertised as HTTPS: a space and U+1F512 LOCK.
inline constexpr std::string_view kSecureSiteSuffix = " \U0001F512";

// A site's label: its name, with the lock suffix when it is an HTTPS site.
inline std::string site_label(const discovery::DiscoveredSite& site) {
  std::string label = site.name;
  if (site.https) label += kSecureSiteSuffix;
  return label;
}

}  // namespace nl::tray
