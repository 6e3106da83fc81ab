// The about box's fallback on Linux where no window can be opened: a desktop notification
// (org.freedesktop.Notifications) with the name, version, text and icon.
#pragma once

#include <systemd/sd-bus.h>

#include <cstdint>
#include <functional>
#include <string_view>

#include "tray/tray_facility.h"

namespace nl::tray {

// One call that is not waited for, so the loop never blocks; a later one replaces the notification
// shown before.
struct AboutNotification {
  std::uint32_t shown_id = 0;
  std::function<void(std::string_view bytes)> write_error;
};
void show_about_notification(sd_bus* bus, const AboutMetadata& about, AboutNotification& state);

}  // namespace nl::tray
