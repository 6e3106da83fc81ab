// What both native tray facilities keep of a menu item and of icon pixels, and the item-making
// half of TrayFacility that they share: fresh ids, the fixed fields, labels with their bidi
// controls escaped, the pixel-count check.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "tray/tray_facility.h"

namespace nl::tray {

enum class EntryKind { normal, check, separator, about };

struct EntryFields {
  EntryKind kind = EntryKind::normal;
  std::string text;
  bool enabled = true;
  bool checked = false;
  std::string id;  // what the choice handler is called with
  std::optional<AboutMetadata> about;
};

// The base of every native item type of a facility derived from EntryFacility.
struct MenuEntry : MenuItem, EntryFields {};

struct IconPixels {
  std::vector<std::uint8_t> rgba;
  int width = 0;
  int height = 0;
};

// The pixels when both sides are positive and there are exactly 4 × width × height bytes.
Result<IconPixels> checked_icon_pixels(std::vector<std::uint8_t> rgba, int width, int height);

class EntryFacility : public TrayFacility {
 public:
  MenuItemPtr make_normal_item(std::string text, bool enabled, std::optional<std::string> id) final;
  MenuItemPtr make_check_item(std::string id, std::string text, bool enabled, bool checked) final;
  MenuItemPtr make_separator() final;
  MenuItemPtr make_about_item(std::string text, AboutMetadata metadata) final;
  std::string item_id(const MenuItem& item) final;

 protected:
  // The native item for these fields (id already made); its type derives from MenuEntry.
  virtual MenuItemPtr make_entry(EntryFields fields) = 0;

 private:
  MenuItemPtr make(EntryFields fields, std::optional<std::string> id);

  std::uint64_t last_fresh_id_ = 0;
};

}  // namespace nl::tray
