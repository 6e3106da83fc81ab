// The StatusNotifierItem: its properties and registration on the session bus, the bus
// connection it owns, and the loop's watch of the bus descriptor.
#include "tray/linux/tray_facility_item.h"

#include <poll.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "image/scale.h"
#include "tray/linux/about_notification.h"
#include "tray/linux/about_window.h"

namespace nl::tray::sni {

namespace {

// Panels ask for an icon at these heights; the 128 px picture is scaled down to each.
constexpr int kPixmapSizes[] = {16, 22, 24, 32, 48, 64};
constexpr char kItemInterface[] = "org.kde.StatusNotifierItem";
constexpr char kWatcherName[] = "org.kde.StatusNotifierWatcher";
constexpr char kWatcherPath[] = "/StatusNotifierWatcher";
constexpr char kWatcherOwnerMatch[] =
    "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
    "interface='org.freedesktop.DBus',member='NameOwnerChanged',"
    "arg0='org.kde.StatusNotifierWatcher'";
// Registration happens once at start: a panel that does not answer in this time is taken as none.
constexpr std::uint64_t kCallTimeoutUsec = 5'000'000;

struct BusDeleter {
  void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct SlotDeleter {
  void operator()(sd_bus_slot* slot) const { sd_bus_slot_unref(slot); }
};
using BusPtr = std::unique_ptr<sd_bus, BusDeleter>;
using SlotPtr = std::unique_ptr<sd_bus_slot, SlotDeleter>;

// An sd_bus_error freed by scope.
struct BusError {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  ~BusError() { sd_bus_error_free(&error); }
};

std::string describe(int negative_errno) {
  return std::strerror(-negative_errno);
}
Pixmap make_pixmap(const IconPixels& pixels, int size) {
  std::vector<std::uint8_t> rgba = image::unpremultiplied(
      image::scale_premultiplied(pixels.rgba, pixels.width, pixels.height, size));
  Pixmap pixmap{size, std::vector<std::uint8_t>(rgba.size())};
  for (std::size_t i = 0; i < rgba.size(); i += 4) {
    pixmap.argb[i] = rgba[i + 3];
    pixmap.argb[i + 1] = rgba[i];
    pixmap.argb[i + 2] = rgba[i + 1];
    pixmap.argb[i + 3] = rgba[i + 2];
  }
  return pixmap;
}
// The StatusNotifierItem with its menu. Owns the bus connection: destroying it closes the
// connection, which takes the item's name off the bus and with it the icon off every panel.
class SniIcon final : public ItemIcon {
 public:
  SniIcon(std::shared_ptr<Shared> shared, TrayIconOptions options)
      : shared_(std::move(shared)),
        options_(std::move(options)),
        image_(std::static_pointer_cast<BusTrayImage>(options_.image)),
        about_window_(shared_->options.watcher) {
    export_.menu = &shared_->menu;
    export_.clicked = [this](const BusItem& item) { clicked(item); };
    export_.opened = [this] {
      if (!shared_->handlers.opened) return;
      auto handler = shared_->handlers.opened;  // the handler may replace itself
      handler();
    };
    about_.write_error = shared_->options.write_error;
  }

  ~SniIcon() override {
    if (watch_id_) shared_->options.watcher.unwatch(*watch_id_);
    if (shared_->icon == this) shared_->icon = nullptr;
  }

  Result<Ok> start();

  // A rebuild is many changes: the layout signal waits until the loop is back at its poll, where
  // the writable socket (POLLOUT) lets it through once for all of them.
  void menu_changed() override {
    if (!bus_) return;
    layout_pending_ = true;
    update_watch();
  }

 private:
  void clicked(const BusItem& item) {
    if (item.row.kind == MenuRowKind::about) {
      const AboutMetadata about = shared_->menu.about;  // a copy: the menu may change meanwhile
      // Without a display (or a GL context) the box is a notification.
      if (!about_window_.show(about)) show_about_notification(bus_.get(), about, about_);
      return;
    }
    if (!shared_->handlers.choice) return;
    auto handler = shared_->handlers.choice;  // the handler may replace itself
    handler(item.row.id);
  }

  void on_ready() {
    if (layout_pending_) {
      layout_pending_ = false;
      (void)sni::emit_layout_updated(bus_.get(), export_.menu->revision);
    }
    int r = 0;
    while ((r = sd_bus_process(bus_.get(), nullptr)) > 0) {
    }
    if (r < 0) return lost(r);
    update_watch();
  }

  // Timeouts of pending calls are left to the next processing: nothing here waits on a reply, so
  // a timer would only add wake-ups.
  void update_watch() {
    const int wanted = sd_bus_get_events(bus_.get());
    if (wanted < 0) return lost(wanted);
    const auto events = static_cast<short>(wanted | (layout_pending_ ? POLLOUT : 0));
    if (watch_id_ && events == watched_events_) return;
    const DescriptorWatcher& watcher = shared_->options.watcher;
    if (watch_id_) watcher.unwatch(*watch_id_);
    watch_id_.reset();
    auto watched = watcher.watch(sd_bus_get_fd(bus_.get()), events, [this](short) { on_ready(); });
    if (!watched) return lost(watched.error().message);
    watch_id_ = *watched;
    watched_events_ = events;
  }

  void lost(int negative_errno) { lost(describe(negative_errno)); }
  void lost(const std::string& reason) {
    if (watch_id_) shared_->options.watcher.unwatch(*watch_id_);
    watch_id_.reset();
    menu_slot_.reset();
    item_slot_.reset();
    match_slot_.reset();
    bus_.reset();
    if (shared_->options.on_bus_lost) shared_->options.on_bus_lost(reason);
  }

  Result<Ok> register_with_watcher();
  void register_again();

  static int item_property(sd_bus*, const char*, const char*, const char* property,
                           sd_bus_message* reply, void* data, sd_bus_error*);
  static int no_action(sd_bus_message* call, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(call, "");
  }
  static int watcher_owner_changed(sd_bus_message* message, void* data, sd_bus_error*);
  static int registered_again(sd_bus_message* reply, void* data, sd_bus_error*);
  static const sd_bus_vtable kItemVtable[];

  std::shared_ptr<Shared> shared_;
  TrayIconOptions options_;
  std::shared_ptr<BusTrayImage> image_;
  sni::MenuExport export_;
  std::string name_;
  BusPtr bus_;  // before the slots: they go first
  SlotPtr item_slot_;
  SlotPtr menu_slot_;
  SlotPtr match_slot_;
  std::optional<std::uint64_t> watch_id_;
  short watched_events_ = 0;
  bool layout_pending_ = false;
  AboutNotification about_;
  AboutWindow about_window_;  // closed before the bus and the loop's watch go
};

int SniIcon::item_property(sd_bus*, const char*, const char*, const char* property,
                           sd_bus_message* reply, void* data, sd_bus_error*) {
  const auto& self = *static_cast<SniIcon*>(data);
  const std::string_view name = property;
  if (name == "Category") return sd_bus_message_append(reply, "s", "ApplicationStatus");
  if (name == "Id") return sd_bus_message_append(reply, "s", "netlantern");
  if (name == "Title") return sd_bus_message_append(reply, "s", "Netlantern");
  if (name == "Status") return sd_bus_message_append(reply, "s", "Active");
  if (name == "WindowId") return sd_bus_message_append(reply, "u", 0U);
  if (name == "ItemIsMenu") {
    return sd_bus_message_append(reply, "b", self.options_.menu_on_left_click ? 1 : 0);
  }
  if (name == "Menu") return sd_bus_message_append(reply, "o", kSniMenuPath);
  // The icon is a pixmap: no theme folder to look names up in.
  if (name == "IconThemePath") return sd_bus_message_append(reply, "s", "");
  if (name == "ToolTip") {
    return sd_bus_message_append(reply, "(sa(iiay)ss)", "", 0U, self.options_.tooltip.c_str(), "");
  }
  if (name != "IconPixmap") {
    // The names of themed icons, and pixmaps other than the icon's own: none.
    return name.ends_with("Pixmap") ? sd_bus_message_append(reply, "a(iiay)", 0U)
                                    : sd_bus_message_append(reply, "s", "");
  }
  int r = sd_bus_message_open_container(reply, 'a', "(iiay)");
  for (const Pixmap& pixmap : self.image_->pixmaps) {
    if (r < 0) break;
    r = sd_bus_message_open_container(reply, 'r', "iiay");
    if (r >= 0) r = sd_bus_message_append(reply, "ii", pixmap.size, pixmap.size);
    if (r >= 0) r = sd_bus_message_append_array(reply, 'y', pixmap.argb.data(), pixmap.argb.size());
    if (r >= 0) r = sd_bus_message_close_container(reply);
  }
  if (r >= 0) r = sd_bus_message_close_container(reply);
  return r;
}

constexpr std::uint64_t kConst = SD_BUS_VTABLE_PROPERTY_CONST;

const sd_bus_vtable SniIcon::kItemVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Category", "s", item_property, 0, kConst),
    SD_BUS_PROPERTY("Id", "s", item_property, 0, kConst),
    SD_BUS_PROPERTY("Title", "s", item_property, 0, kConst),
    SD_BUS_PROPERTY("Status", "s", item_property, 0, kConst),
    SD_BUS_PROPERTY("WindowId", "u", item_property, 0, kConst),
    SD_BUS_PROPERTY("IconName", "s", item_property, 0, kConst),
    SD_BUS_PROPERTY("IconPixmap", "a(iiay)", item_property, 0, kConst),
    SD_BUS_PROPERTY("OverlayIconName", "s", item_property, 0, kConst),
    SD_BUS_PROPERTY("OverlayIconPixmap", "a(iiay)", item_property, 0, kConst),
    SD_BUS_PROPERTY("AttentionIconName", "s", item_property, 0, kConst),
    SD_BUS_PROPERTY("AttentionIconPixmap", "a(iiay)", item_property, 0, kConst),
    SD_BUS_PROPERTY("AttentionMovieName", "s", item_property, 0, kConst),
    SD_BUS_PROPERTY("ToolTip", "(sa(iiay)ss)", item_property, 0, kConst),
    SD_BUS_PROPERTY("ItemIsMenu", "b", item_property, 0, kConst),
    SD_BUS_PROPERTY("Menu", "o", item_property, 0, kConst),
    SD_BUS_PROPERTY("IconThemePath", "s", item_property, 0, kConst),
    // The menu is all there is: clicks, a menu of the panel's own and scrolling change nothing.
    SD_BUS_METHOD("ContextMenu", "ii", "", no_action, 0),
    SD_BUS_METHOD("Activate", "ii", "", no_action, 0),
    SD_BUS_METHOD("SecondaryActivate", "ii", "", no_action, 0),
    SD_BUS_METHOD("Scroll", "is", "", no_action, 0),
    SD_BUS_SIGNAL("NewTitle", "", 0),
    SD_BUS_SIGNAL("NewIcon", "", 0),
    SD_BUS_SIGNAL("NewAttentionIcon", "", 0),
    SD_BUS_SIGNAL("NewOverlayIcon", "", 0),
    SD_BUS_SIGNAL("NewToolTip", "", 0),
    SD_BUS_SIGNAL("NewStatus", "s", 0),
    SD_BUS_VTABLE_END,
};

Result<Ok> SniIcon::start() {
  sd_bus* raw = nullptr;
  if (int r = sd_bus_open_user(&raw); r < 0) {
    return make_error("no session bus to show the icon on: " +
                      (r == -ENOMEDIUM
                           ? "neither DBUS_SESSION_BUS_ADDRESS nor XDG_RUNTIME_DIR is set"
                           : describe(r)));
  }
  bus_.reset(raw);
  sd_bus* bus = bus_.get();
  (void)sd_bus_set_method_call_timeout(bus, kCallTimeoutUsec);
  sd_bus_slot* slot = nullptr;
  if (int r = sd_bus_add_object_vtable(bus, &slot, kSniItemPath, kItemInterface, kItemVtable, this);
      r < 0) {
    return make_error("could not put the icon on the session bus: " + describe(r));
  }
  item_slot_.reset(slot);
  if (int r = sni::add_menu_object(bus, &slot, &export_); r < 0) {
    return make_error("could not put the menu on the session bus: " + describe(r));
  }
  menu_slot_.reset(slot);
  // One icon per process, so the instance number is always 1.
  name_ = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
  if (int r = sd_bus_request_name(bus, name_.c_str(), 0); r < 0) {
    return make_error("could not take the bus name " + name_ + ": " + describe(r));
  }
  // A panel that restarts forgets every item: register again whenever the watcher reappears.
  if (int r = sd_bus_add_match(bus, &slot, kWatcherOwnerMatch, watcher_owner_changed, this);
      r < 0) {
    return make_error("could not follow the tray host on the session bus: " + describe(r));
  }
  match_slot_.reset(slot);
  if (auto registered = register_with_watcher(); !registered) return registered;
  // Replies waited for above may have read other messages already; the first round handles them.
  layout_pending_ = true;
  update_watch();
  if (!bus_) return make_error("lost the session bus while adding the icon");
  return Ok{};
}

Result<Ok> SniIcon::register_with_watcher() {
  BusError error;
  const int r =
      sd_bus_call_method(bus_.get(), kWatcherName, kWatcherPath, kWatcherName,
                         "RegisterStatusNotifierItem", &error.error, nullptr, "s", name_.c_str());
  if (r >= 0) return Ok{};
  if (sd_bus_error_has_name(&error.error, SD_BUS_ERROR_SERVICE_UNKNOWN) ||
      sd_bus_error_has_name(&error.error, SD_BUS_ERROR_NAME_HAS_NO_OWNER)) {
    return make_error("no system tray host on this desktop (nothing owns " +
                      std::string(kWatcherName) + " on the session bus)");
  }
  const std::string message = error.error.message ? error.error.message : describe(r);
  return make_error("the system tray host did not take the icon: " + message);
}

int SniIcon::watcher_owner_changed(sd_bus_message* message, void* data, sd_bus_error*) {
  const char* name = nullptr;
  const char* old_owner = nullptr;
  const char* new_owner = nullptr;
  if (sd_bus_message_read(message, "sss", &name, &old_owner, &new_owner) < 0) return 0;
  if (new_owner != nullptr && *new_owner != '\0') static_cast<SniIcon*>(data)->register_again();
  return 0;
}

void SniIcon::register_again() {
  // Floating: the bus owns the pending call, and closing the bus drops it unanswered.
  const int r = sd_bus_call_method_async(bus_.get(), nullptr, kWatcherName, kWatcherPath,
                                         kWatcherName, "RegisterStatusNotifierItem",
                                         registered_again, this, "s", name_.c_str());
  if (r < 0) {
    shared_->options.write_error(
        "Could not register the tray icon with the new tray host: " + describe(r) + "\n");
  }
}

int SniIcon::registered_again(sd_bus_message* reply, void* data, sd_bus_error*) {
  const sd_bus_error* error = sd_bus_message_get_error(reply);
  if (error == nullptr) return 0;
  auto& self = *static_cast<SniIcon*>(data);
  self.shared_->options.write_error("Could not register the tray icon with the new tray host: " +
                                    std::string(error->message ? error->message : error->name) +
                                    "\n");
  return 0;
}

}  // namespace

std::shared_ptr<BusTrayImage> make_tray_image(const IconPixels& pixels) {
  auto image = std::make_shared<BusTrayImage>();
  for (int size : kPixmapSizes) image->pixmaps.push_back(make_pixmap(pixels, size));
  return image;
}

Result<std::unique_ptr<ItemIcon>> start_item_icon(std::shared_ptr<Shared> shared,
                                                  TrayIconOptions options) {
  auto icon = std::make_unique<SniIcon>(std::move(shared), std::move(options));
  if (auto started = icon->start(); !started) return started.error();
  return std::unique_ptr<ItemIcon>(std::move(icon));
}

}  // namespace nl::tray::sni
