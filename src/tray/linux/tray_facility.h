// The tray icon and its menu on Linux desktops: a StatusNotifierItem whose menu is a dbusmenu
// object, both on the session bus (sd-bus), driven by the event loop through the bus's descriptor.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.h"
#include "tray/tray_facility.h"

namespace nl::tray {

inline constexpr char kSniItemPath[] = "/StatusNotifierItem";
inline constexpr char kSniMenuPath[] = "/MenuBar";

// How the facility reaches the event loop: watch_fd and unwatch_fd of platform/linux/event_loop.h.
struct DescriptorWatcher {
  std::function<Result<std::uint64_t>(int fd, short events, std::function<void(short)> on_ready)>
      watch;
  std::function<void(std::uint64_t watch)> unwatch;
};

struct LinuxTrayOptions {
  DescriptorWatcher watcher;
  // The session bus went away (the session is ending); the icon went with it.
  std::function<void(std::string reason)> on_bus_lost;
  std::function<void(std::string_view bytes)> write_error;
};

// Connects to nothing yet: build_tray_icon connects to the session bus, takes the item's name and
// registers it with the StatusNotifierWatcher, and fails with a one-line reason when it cannot.
std::unique_ptr<TrayFacility> make_linux_tray_facility(LinuxTrayOptions options);

// A label as dbusmenu shows it: characters that could break the line in escaped form, `_` doubled
// (a single one marks the mnemonic), always valid UTF-8 without NUL, as the bus requires.
std::string dbusmenu_label(std::string_view text);

}  // namespace nl::tray
