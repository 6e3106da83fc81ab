// The XDG autostart entry that starts netlantern at login on Linux desktops:
// $XDG_CONFIG_HOME/autostart/netlantern.desktop (XDG Base Directory and Desktop Application
// Autostart specifications).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.h"

namespace nl::tray::xdg {

// The entry's path from the values of XDG_CONFIG_HOME and HOME (null when unset). An unset, empty
// or relative XDG_CONFIG_HOME means $HOME/.config.
Result<std::filesystem::path> autostart_entry_path(const char* config_home, const char* home);

// The Exec= value that runs exactly this program: the path as one quoted argument, then escaped
// as a Desktop Entry string value. program is UTF-8.
Result<std::string> exec_value(std::string_view program);

// The whole entry for the program at that path.
Result<std::string> desktop_entry(std::string_view program);

// Launch at login is on exactly when the entry exists, whatever it holds.
bool entry_exists(const std::filesystem::path& entry);

// Writes the entry through a temporary file and a rename, so no half entry is ever seen.
Result<Ok> write_entry(const std::filesystem::path& entry, std::string_view contents);

// Removes the entry; an absent entry is no failure.
Result<Ok> remove_entry(const std::filesystem::path& entry);

}  // namespace nl::tray::xdg
