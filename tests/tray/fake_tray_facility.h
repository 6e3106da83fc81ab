// A tray facility in memory: menus are lists of recorded entries, so tests compare whole menus as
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
#include "tray/menu_entry.h"
#include "tray/tray_facility.h"

namespace nl::tray::testing {

// One menu entry as a test reads it; `id` is empty for fresh ids, which tests cannot know.
struct Row {
  EntryKind kind = EntryKind::normal;
  std::string text;
  bool enabled = true;
  bool checked = false;
  std::string id;
  friend bool operator==(const Row&, const Row&) = default;
};

inline std::ostream& operator<<(std::ostream& out, const Row& row) {
  static constexpr const char* kKinds[] = {"normal", "check", "separator", "about"};
  return out << "{" << kKinds[static_cast<int>(row.kind)] << " \"" << row.text << "\""
             << (row.enabled ? "" : " disabled") << (row.checked ? " checked" : "")
             << (row.id.empty() ? "" : " #" + row.id) << "}";
}

inline Row disabled(std::string text) {
  return {EntryKind::normal, std::move(text), false, false, ""};
}
inline Row enabled(std::string text) {
  return {EntryKind::normal, std::move(text), true, false, ""};
}

// A whole menu: the header, `middle` (sites or placeholder, then the status line), the fixed items.
inline std::vector<Row> menu_of(const std::vector<Row>& middle, bool launch_at_login = false) {
  std::vector<Row> rows = {disabled("Open in default browser:")};
  rows.insert(rows.end(), middle.begin(), middle.end());
  rows.push_back({EntryKind::separator, "", true, false, ""});
  rows.push_back({EntryKind::about, "About Netlantern\u2026", true, false, ""});
  rows.push_back({EntryKind::check, "Launch at login", true, launch_at_login, "autostart"});
  rows.push_back({EntryKind::normal, "Quit Netlantern", true, false, "quit"});
  return rows;
}

inline discovery::DiscoveredSite make_site(std::string name, bool https, std::string url) {
  discovery::DiscoveredSite site;
  site.full_name = name + (https ? "._https._tcp.local." : "._http._tcp.local.");
  site.name = std::move(name);
  site.host = "device.local";
  site.url = std::move(url);
  site.https = https;
  return site;
}

struct FakeItem : MenuEntry {
  bool fresh_id = false;
};

struct FakeMenu : Menu {
  std::vector<MenuItemPtr> items;
};

struct FakeIconPixels : MenuIcon, TrayIconImage {
  int width = 0;
  int height = 0;
};

struct FakeTrayIcon : TrayIcon {
  std::function<void()> on_removed;
  ~FakeTrayIcon() override {
    if (on_removed) on_removed();
  }
};

class FakeTrayFacility : public TrayFacility {
 public:
  // Set up by tests.
  std::optional<std::size_t> fail_append_number;  // the n-th append from now on fails (1-based)
  std::optional<std::string> build_icon_failure;
  std::optional<std::string> tray_image_failure;
  std::optional<std::string> menu_icon_failure;
  std::function<void()> on_icon_removed;

  // Recorded.
  std::vector<TrayIconOptions> built_icons;
  int live_icons = 0;
  int rebuilds = 0;  // the menu emptied down to nothing once per rebuild
  std::vector<AboutMetadata> abouts;
  std::function<void(std::string)> choice_handler;
  std::function<void()> opened_handler;
  std::function<void()> resumed_from_sleep_handler;

  MenuPtr make_menu() override { return std::make_shared<FakeMenu>(); }

  MenuItemPtr remove_first_item(Menu& menu) override {
    auto& items = static_cast<FakeMenu&>(menu).items;
    if (items.empty()) {
      ++rebuilds;
      return nullptr;
    }
    MenuItemPtr first = items.front();
    items.erase(items.begin());
    return first;
  }

  Result<Ok> append_item(Menu& menu, MenuItemPtr item) override {
    if (fail_append_number && --*fail_append_number == 0) {
      fail_append_number.reset();
      return make_error("menu is full");
    }
    static_cast<FakeMenu&>(menu).items.push_back(std::move(item));
    return Ok{};
  }

  MenuItemPtr make_normal_item(std::string text, bool is_enabled,
                               std::optional<std::string> id) override {
    auto item = std::make_shared<FakeItem>();
    item->text = std::move(text);
    item->enabled = is_enabled;
    item->fresh_id = !id;
    item->id = id ? std::move(*id) : "item-" + std::to_string(++last_fresh_id_);
    return item;
  }

  MenuItemPtr make_check_item(std::string id, std::string text, bool is_enabled,
                              bool checked) override {
    auto item = std::make_shared<FakeItem>();
    item->kind = EntryKind::check;
    item->id = std::move(id);
    item->text = std::move(text);
    item->enabled = is_enabled;
    item->checked = checked;
    return item;
  }

  MenuItemPtr make_separator() override {
    auto item = std::make_shared<FakeItem>();
    item->kind = EntryKind::separator;
    item->fresh_id = true;
    return item;
  }

  MenuItemPtr make_about_item(std::string text, AboutMetadata metadata) override {
    auto item = std::make_shared<FakeItem>();
    item->kind = EntryKind::about;
    item->text = std::move(text);
    item->fresh_id = true;
    abouts.push_back(metadata);
    item->about = std::move(metadata);
    return item;
  }

  std::string item_id(const MenuItem& item) override {
    return static_cast<const FakeItem&>(item).id;
  }

  Result<MenuIconPtr> make_menu_icon(std::vector<std::uint8_t> rgba, int width,
                                     int height) override {
    if (menu_icon_failure) return make_error(*menu_icon_failure);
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
    icon->on_removed = [this] {
      --live_icons;
      if (on_icon_removed) on_icon_removed();
    };
    return TrayIconHandle(std::move(icon));
  }

  void set_menu_choice_handler(std::function<void(std::string)> handler) override {
    choice_handler = std::move(handler);
  }

  void set_menu_opened_handler(std::function<void()> handler) override {
    opened_handler = std::move(handler);
  }

  void set_resumed_from_sleep_handler(std::function<void()> handler) override {
    resumed_from_sleep_handler = std::move(handler);
  }

  // The menu as a table.
  static std::vector<Row> rows(const MenuPtr& menu) {
    std::vector<Row> table;
    for (const auto& entry : static_cast<const FakeMenu&>(*menu).items) {
      const auto& item = static_cast<const FakeItem&>(*entry);
      table.push_back(
          {item.kind, item.text, item.enabled, item.checked, item.fresh_id ? "" : item.id});
    }
    return table;
  }

  // The ids of the menu's enabled items with fresh ids (the site items), top to bottom.
  static std::vector<std::string> site_ids(const MenuPtr& menu) {
    std::vector<std::string> ids;
    for (const auto& entry : static_cast<const FakeMenu&>(*menu).items) {
      const auto& item = static_cast<const FakeItem&>(*entry);
      if (item.kind == EntryKind::normal && item.enabled && item.fresh_id) ids.push_back(item.id);
    }
    return ids;
  }

 private:
  int last_fresh_id_ = 0;
};

}  // namespace nl::tray::testing
