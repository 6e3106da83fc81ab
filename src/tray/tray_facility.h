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

#include "common/clock.h"
#include "common/result.h"
#include "tray/launch_at_login.h"

namespace nl::tray {

// How a native menu shows a row.
enum class MenuRowKind { normal, check, separator, about };

// What a row is in the tray menu, for a reader that draws the menu its own way.
enum class MenuRowPart {
  header,
  hint,
  placeholder,
  site,
  status,
  separator,
  about,
  launch_at_login,
  quit
};

// One row of the tray menu: plain data, made by the menu model and shown by a facility.
struct MenuRow {
  MenuRowPart part = MenuRowPart::header;
  MenuRowKind kind = MenuRowKind::normal;
  std::string text;  // what could break the line is in escaped form already
  bool enabled = true;
  bool checked = false;  // check rows only
  std::string id;        // what the choice handler is called with; empty on separators
  friend bool operator==(const MenuRow&, const MenuRow&) = default;
};

// Pictures the facility made from RGBA pixels: one for the About row, one for the icon itself.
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
  TrayIconImagePtr image;
  bool menu_on_left_click = false;  // the right click opens the menu always
};

// The notification-area icon and its native menu. Used on the event-loop thread only.
class TrayFacility {
 public:
  virtual ~TrayFacility() = default;

  // The menu the tray icon opens becomes these rows, top to bottom, in place of the ones before;
  // the About row shows `about` in the platform's about box by itself when chosen. A failure gives
  // the facility's reason and leaves the rows before the one that failed.
  virtual Result<Ok> show_menu(std::vector<MenuRow> rows, AboutMetadata about) = 0;

  // Fails unless `rgba` holds exactly 4 * width * height bytes.
  virtual Result<MenuIconPtr> make_menu_icon(std::vector<std::uint8_t> rgba, int width,
                                             int height) = 0;
  // Fails unless `rgba` holds a multiple of 4 bytes and exactly 4 * width * height.
  virtual Result<TrayIconImagePtr> make_tray_icon_image(std::vector<std::uint8_t> rgba, int width,
                                                        int height) = 0;
  // The icon opens the rows last shown (none before the first show_menu).
  virtual Result<TrayIconHandle> build_tray_icon(TrayIconOptions options) = 0;

  // The one handler for the whole process, called on the event-loop thread with the id of every
  // chosen row; a later call replaces it.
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

struct LaunchAtLogin {
  std::function<bool()> is_enabled = is_launch_at_login_enabled;
  std::function<Result<Ok>(bool enabled)> set = set_launch_at_login;
};

}  // namespace nl::tray
