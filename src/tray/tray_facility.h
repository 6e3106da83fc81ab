// What the tray controller and its menu model need of the platform: the notification-area icon with
// its native menu, the default browser, a monotonic clock and launch at login. Implemented per
// platform; the tests use fakes.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "tray/launch_at_login.h"

namespace nl::tray {

// Opaque handles: each facility derives its own kinds and knows how to look inside them.
class MenuItem {
 public:
  virtual ~MenuItem() = default;
};
class Menu {
 public:
  virtual ~Menu() = default;
};
class MenuIcon {
 public:
  virtual ~MenuIcon() = default;
};
class TrayIconImage {
 public:
  virtual ~TrayIconImage() = default;
};
// Destroying it removes the icon from the notification area.
class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
};

// Menus and items are shared: a menu holds its items, the tray icon holds its menu.
using MenuItemPtr = std::shared_ptr<MenuItem>;
using MenuPtr = std::shared_ptr<Menu>;
using MenuIconPtr = std::shared_ptr<MenuIcon>;
using TrayIconImagePtr = std::shared_ptr<TrayIconImage>;
using TrayIconHandle = std::unique_ptr<TrayIcon>;

// What the platform's about box shows; fields it has no use for are left out.
struct AboutMetadata {
  std::string name;
  std::string version;
  std::string comments;
  MenuIconPtr icon;
};

struct TrayIconOptions {
  std::string tooltip;
  MenuPtr menu;
  TrayIconImagePtr image;
  bool menu_on_left_click = false;  // the right click opens the menu always
};

// The notification-area icon and its native menu. Used on the event-loop thread only.
class TrayFacility {
 public:
  virtual ~TrayFacility() = default;

  virtual MenuPtr make_menu() = 0;
  // The item that was at position 0, or nothing when the menu is empty.
  virtual MenuItemPtr remove_first_item(Menu& menu) = 0;
  virtual Result<Ok> append_item(Menu& menu, MenuItemPtr item) = 0;

  // Without an id the facility makes a fresh one: unique in the process, never "autostart" or
  // "quit".
  virtual MenuItemPtr make_normal_item(std::string text, bool enabled,
                                       std::optional<std::string> id) = 0;
  virtual MenuItemPtr make_check_item(std::string id, std::string text, bool enabled,
                                      bool checked) = 0;
  virtual MenuItemPtr make_separator() = 0;
  // Shows the platform's about box by itself when chosen.
  virtual MenuItemPtr make_about_item(std::string text, AboutMetadata metadata) = 0;
  virtual std::string item_id(const MenuItem& item) = 0;

  // Fails unless `rgba` holds exactly 4 * width * height bytes.
  virtual Result<MenuIconPtr> make_menu_icon(std::vector<std::uint8_t> rgba, int width,
                                             int height) = 0;
  // Fails unless `rgba` holds a multiple of 4 bytes and exactly 4 * width * height.
  virtual Result<TrayIconImagePtr> make_tray_icon_image(std::vector<std::uint8_t> rgba, int width,
                                                        int height) = 0;
  virtual Result<TrayIconHandle> build_tray_icon(TrayIconOptions options) = 0;

  // The one handler for the whole process, called on the event-loop thread with the id of every
  // chosen item; a later call replaces it.
  virtual void set_menu_choice_handler(std::function<void(std::string id)> handler) = 0;
  // The one handler called on the event-loop thread when the tray host is about to show the menu
  // (some hosts tell it twice for one opening); a later call replaces it.
  virtual void set_menu_opened_handler(std::function<void()> handler) = 0;
  // The one handler called on the event-loop thread when the computer has woken from sleep
  // (Windows; the Linux facility is never told); a later call replaces it.
  virtual void set_resumed_from_sleep_handler(std::function<void()> handler) = 0;
};

// Opens a URL in the user's default web browser, or gives the reason it could not.
using OpenUrl = std::function<Result<Ok>(const std::string& url)>;

using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

struct LaunchAtLogin {
  std::function<bool()> is_enabled = is_launch_at_login_enabled;
  std::function<Result<Ok>(bool enabled)> set = set_launch_at_login;
};

}  // namespace nl::tray
