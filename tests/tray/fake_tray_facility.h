// A tray facility in memory: it records the rows it was shown, so tests compare whole menus as
// tables; failures can be set up per operation.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "discovery/site.h"
#include "tray/menu_model.h"
#include "tray/tray_facility.h"

namespace nl::tray {

inline std::ostream& operator<<(std::ostream& out, const MenuRow& row) {
  // Both tables are indexed by the enumerator's numeric value, so their order must follow the
  // enums and a new enumerator needs its string here. A disabled header row prints as {header
  // normal "Open in default browser:" disabled}.
  static constexpr const char* kParts[] = {"header", "hint",      "placeholder", "site",
                                           "status", "separator", "about",       "launch_at_login",
                                           "quit"};
  static constexpr const char* kKinds[] = {"normal", "check", "separator", "about"};
  return out << "{" << kParts[static_cast<int>(row.part)] << " "
             << kKinds[static_cast<int>(row.kind)] << " \"" << row.text << "\""
             << (row.enabled ? "" : " disabled") << (row.checked ? " checked" : "")
             << (row.id.empty() ? "" : " #" + row.id) << "}";
}

}  // namespace nl::tray

namespace nl::tray::testing {

// A row as a test writes it: fresh ids, which tests cannot know, are left empty.
inline MenuRow row(MenuRowPart part, std::string text, bool enabled) {
  return {part, MenuRowKind::normal, std::move(text), enabled, false, ""};
}
inline MenuRow header() {
  return row(MenuRowPart::header, "Open in default browser:", false);
}
inline MenuRow placeholder() {
  return row(MenuRowPart::placeholder, "Looking for local websites\u2026", false);
}
// The id stays empty, so compare this with rows that went through without_fresh_ids.
inline MenuRow site_row(std::string label) {
  return row(MenuRowPart::site, std::move(label), true);
}
inline MenuRow status_row(std::string text) {
  return row(MenuRowPart::status, std::move(text), false);
}
inline MenuRow hint_row(std::string text) {
  return row(MenuRowPart::hint, std::move(text), false);
}
// Unlike the header and the other plain text rows that cannot be chosen, a separator counts as
// enabled.
inline MenuRow separator() {
  return {MenuRowPart::separator, MenuRowKind::separator, "", true, false, ""};
}

// A whole menu: the header, `middle` (hint, sites or placeholder, status line), the fixed rows.
inline std::vector<MenuRow> menu_of(const std::vector<MenuRow>& middle,
                                    bool launch_at_login = false) {
  // One site row as the middle gives six rows: header, site, separator, about, launch at login,
  // quit. The last two carry fixed ids, which a comparison has to match literally.
  std::vector<MenuRow> rows = {header()};
  rows.insert(rows.end(), middle.begin(), middle.end());
  rows.push_back(separator());
  rows.push_back(
      {MenuRowPart::about, MenuRowKind::about, "About Netlantern\u2026", true, false, ""});
  rows.push_back({MenuRowPart::launch_at_login, MenuRowKind::check, "Launch at login", true,
                  launch_at_login, "autostart"});
  rows.push_back({MenuRowPart::quit, MenuRowKind::normal, "Quit Netlantern", true, false, "quit"});
  return rows;
}

inline discovery::DiscoveredSite make_site(std::string name, bool https, std::string url) {
  discovery::DiscoveredSite site;
  // Built before name is moved from below. The name NAS with https gives NAS._https._tcp.local. as
  // the full name.
  site.full_name = name + (https ? "._https._tcp.local." : "._http._tcp.local.");
  site.name = std::move(name);
  site.host = "device.local";
  site.url = std::move(url);
  site.https = https;
  return site;
}

inline bool is_fresh_id(const std::string& id) {
  return id.starts_with(kFreshIdPrefix);
}

// The rows as tests write them: fresh ids left out.
inline std::vector<MenuRow> without_fresh_ids(std::vector<MenuRow> rows) {
  // The rows are a by-value copy, so clearing ids here leaves the caller's menu intact.
  for (MenuRow& row : rows) {
    if (is_fresh_id(row.id)) row.id.clear();
  }
  return rows;
}

// The ids of the site rows, top to bottom.
inline std::vector<std::string> site_ids(const std::vector<MenuRow>& rows) {
  // Pass the facility's shown rows, not the result of rows(), which has already emptied the fresh
  // ids.
  std::vector<std::string> ids;
  for (const MenuRow& row : rows) {
    if (row.part == MenuRowPart::site) ids.push_back(row.id);
  }
  return ids;
}

// One type serves both image interfaces. Only the size is kept; the pixel bytes are dropped once
// their count has been checked.
struct FakeIconPixels : MenuIcon, TrayIconImage {
  int width = 0;
  int height = 0;
};

// Destroying the icon is what removes it from the tray, so the callback runs when the owning
// handle lets go.
struct FakeTrayIcon : TrayIcon {
  std::function<void()> on_removed;
  ~FakeTrayIcon() override {
    if (on_removed) on_removed();
  }
};

// Icons built here call back into this object when they are destroyed, so the facility must
// outlive every handle it gave out.
class FakeTrayFacility : public TrayFacility {
 public:
  // Set up by tests.
  std::optional<std::size_t> fail_row_number;  // the n-th row shown from now on fails (1-based)
  // These three messages stay in force until a test clears them, whereas fail_row_number resets
  // itself after one failure.
  std::optional<std::string> build_icon_failure;
  std::optional<std::string> tray_image_failure;
  std::optional<std::string> menu_icon_failure;
  std::function<void()> on_icon_removed;

  // Recorded.
  std::vector<MenuRow> shown;  // the menu now, as the facility was given it
  // Holds the options of successful builds only, in order; removing an icon does not take its
  // entry out.
  std::vector<TrayIconOptions> built_icons;
  int live_icons = 0;
  int rebuilds = 0;                   // calls of show_menu
  std::vector<AboutMetadata> abouts;  // of each menu shown with its About row
  std::function<void(std::string)> choice_handler;
  std::function<void()> opened_handler;
  std::function<void()> resumed_from_sleep_handler;

  // The old menu is cleared first, so a failure part way leaves the rows before the failing one in
  // shown. The call counts as a rebuild even then.
  Result<Ok> show_menu(std::vector<MenuRow> rows, AboutMetadata about) override {
    ++rebuilds;
    shown.clear();
    for (MenuRow& row : rows) {
      // The countdown runs on across calls. With 2 set, the first row lowers it to 1 and is
      // stored; the second lowers it to 0, resets it and fails, leaving one row shown.
      if (fail_row_number && --*fail_row_number == 0) {
        fail_row_number.reset();
        return make_error("menu is full");
      }
      // Recorded before the row is moved into shown, and kept even if a later row fails.
      if (row.part == MenuRowPart::about) abouts.push_back(about);
      shown.push_back(std::move(row));
    }
    return Ok{};
  }

  // The menu now as a table, fresh ids left out.
  std::vector<MenuRow> rows() const { return without_fresh_ids(shown); }

  Result<MenuIconPtr> make_menu_icon(std::vector<std::uint8_t> rgba, int width,
                                     int height) override {
    if (menu_icon_failure) return make_error(*menu_icon_failure);
    // RGBA takes four bytes a pixel, so a 16 by 16 icon must come with exactly 1024 bytes.
    if (rgba.size() != 4u * static_cast<std::size_t>(width * height)) {
      return make_error("wrong byte count");
    }
    auto icon = std::make_shared<FakeIconPixels>();
    icon->width = width;
    icon->height = height;
    return MenuIconPtr(icon);
  }

  Result<TrayIconImagePtr> make_tray_icon_image(std::vector<std::uint8_t> rgba, int width,
                                                int height) override {
    if (tray_image_failure) return make_error(*tray_image_failure);
    if (rgba.size() % 4 != 0 || rgba.size() != 4u * static_cast<std::size_t>(width * height)) {
      return make_error("wrong byte count");
    }
    auto image = std::make_shared<FakeIconPixels>();
    image->width = width;
    image->height = height;
    return TrayIconImagePtr(image);
  }

  Result<TrayIconHandle> build_tray_icon(TrayIconOptions options) override {
    if (build_icon_failure) return make_error(*build_icon_failure);
    built_icons.push_back(options);
    ++live_icons;
    auto icon = std::make_unique<FakeTrayIcon>();
    // The count drops before the test's callback runs, so that callback already sees the icon as
    // gone.
    icon->on_removed = [this] {
      --live_icons;
      if (on_icon_removed) on_icon_removed();
    };
    return TrayIconHandle(std::move(icon));
  }

  // The fake stores the handlers and does not call them itself; a test plays the user or the
  // system by invoking the stored function.
  void set_menu_choice_handler(std::function<void(std::string)> handler) override {
    choice_handler = std::move(handler);
  }

  void set_menu_opened_handler(std::function<void()> handler) override {
    opened_handler = std::move(handler);
  }

  void set_resumed_from_sleep_handler(std::function<void()> handler) override {
    resumed_from_sleep_handler = std::move(handler);
  }
};

}  // namespace nl::tray::testing
