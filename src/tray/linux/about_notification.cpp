/*
 * Shows the about box by sending one Notify call over the session bus without waiting for its
 * reply. show_about_notification creates the message, build_notify fills it in, and notified later
 * stores the id the server gave. That id goes into the next call, so the two functions are tied
 * together through AboutNotification. Failures are written through write_error and not returned.
 */
#include "tray/linux/about_notification.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "tray/linux/tray_facility_menu.h"

namespace nl::tray {

using sni::BusMenuIcon;

namespace {

constexpr char kNotifications[] = "org.freedesktop.Notifications";
constexpr char kNotificationsPath[] = "/org/freedesktop/Notifications";

// Servers that understand body markup would take `<` and `&` as its start.
std::string markup_escaped(std::string_view text) {
  // Going byte by byte is enough: the bytes of a multi-byte UTF-8 character are never equal to
  // these ASCII ones.
  std::string out;
  for (char c : text) {
    if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else {
      out += c;
    }
  }
  return out;
}

// The "image-data" hint: (iiibiiay) width, height, row stride, alpha, bits, channels, RGBA bytes.
int append_image_hint(sd_bus_message* message, const BusMenuIcon& icon) {
  // The containers nest as dict entry, variant, struct. Each step runs only if the one before
  // succeeded, so r keeps the first error.
  int r = sd_bus_message_open_container(message, 'e', "sv");
  if (r >= 0) r = sd_bus_message_append(message, "s", "image-data");
  if (r >= 0) r = sd_bus_message_open_container(message, 'v', "(iiibiiay)");
  if (r >= 0) r = sd_bus_message_open_container(message, 'r', "iiibiiay");
  if (r >= 0) {
    // The pixels are tightly packed: a 128 pixel wide icon has a stride of 512 bytes.
    r = sd_bus_message_append(message, "iiibii", icon.width, icon.height, icon.width * 4, 1, 8, 4);
  }
  if (r >= 0) r = sd_bus_message_append_array(message, 'y', icon.rgba.data(), icon.rgba.size());
  // Closes the struct, the variant and the dict entry, innermost first.
  for (int i = 0; i < 3 && r >= 0; ++i) r = sd_bus_message_close_container(message);
  return r;
}

int build_notify(sd_bus_message* message, const AboutMetadata& about, std::uint32_t replaces) {
  const std::string summary = "About " + about.name;
  const std::string body =
      markup_escaped(about.name + " " + about.version + "\n\n" + about.comments);
  // The order is fixed by Notify: application name, id to replace (0 for a new notification), icon
  // name, summary, body, and an actions array of length 0.
  int r = sd_bus_message_append(message, "susssas", about.name.c_str(), replaces, "netlantern",
                                summary.c_str(), body.c_str(), 0U);
  if (r >= 0) r = sd_bus_message_open_container(message, 'a', "{sv}");
  if (r >= 0) r = sd_bus_message_append(message, "{sv}", "desktop-entry", "s", "netlantern");
  // Null when there is no icon or it is of another kind; the notification then goes out without a
  // picture.
  const auto* icon = dynamic_cast<const BusMenuIcon*>(about.icon.get());
  if (r >= 0 && icon != nullptr) r = append_image_hint(message, *icon);
  if (r >= 0) r = sd_bus_message_close_container(message);
  if (r >= 0) r = sd_bus_message_append(message, "i", -1);  // the server's usual lifetime
  return r;
}

// Runs when the bus processes the reply, so the state passed as data must still exist then.
int notified(sd_bus_message* reply, void* data, sd_bus_error*) {
  auto& state = *static_cast<AboutNotification*>(data);
  if (const sd_bus_error* error = sd_bus_message_get_error(reply)) {
    state.write_error(std::string("Could not show the about box: ") +
                      (error->message ? error->message : error->name) + "\n");
    return 0;
  }
  std::uint32_t id = 0;
  if (sd_bus_message_read(reply, "u", &id) > 0) state.shown_id = id;
  return 0;
}

}  // namespace

void show_about_notification(sd_bus* bus, const AboutMetadata& about, AboutNotification& state) {
  sd_bus_message* message = nullptr;
  int r = sd_bus_message_new_method_call(bus, &message, kNotifications, kNotificationsPath,
                                         kNotifications, "Notify");
  if (r >= 0) r = build_notify(message, about, state.shown_id);
  // Floating: the bus owns the pending call, and closing the bus drops it unanswered.
  if (r >= 0) r = sd_bus_call_async(bus, nullptr, message, notified, &state, 0);
  // Drops this function's own reference on success and failure alike; a pending call keeps its
  // own.
  sd_bus_message_unref(message);
  if (r < 0) {
    state.write_error(std::string("Could not show the about box: ") + std::strerror(-r) + "\n");
  }
}

}  // namespace nl::tray
