// The tray menu as a com.canonical.dbusmenu object. The whole menu is one flat level under the
// root (id 0); every change is a new layout with a higher revision, never a patch of properties.
#include "tray/linux/tray_facility_menu.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "image/png_encode.h"
#include "image/scale.h"
#include "text/quote.h"
#include "tray/linux/tray_facility.h"

namespace nl::tray {

// Escaping runs first, so underscores in its output are doubled too. dbusmenu reads a single
// underscore in a label as the mark of an access key; "a_b" therefore goes out as "a__b" and is
// drawn as "a_b".
std::string dbusmenu_label(std::string_view text) {
  // escape_line_breaking also turns invalid UTF-8 into U+FFFD and NUL into "\0".
  std::string label;
  for (char c : text::escape_line_breaking(text)) {
    if (c == '_') label += '_';
    label += c;
  }
  return label;
}

namespace sni {
namespace {

constexpr char kInterface[] = "com.canonical.dbusmenu";

// Property names a client asked for; empty means all of them.
using Names = std::vector<std::string>;

// Leaves the message positioned after the array, so callers must read their arguments in signature
// order. A read of 0 marks the end of the array and a negative one a failure, which is why r is
// tested again after the loop. The names are copied, as sd-bus hands out pointers into the
// message.
int read_names(sd_bus_message* message, Names& names) {
  int r = sd_bus_message_enter_container(message, 'a', "s");
  if (r < 0) return r;
  const char* name = nullptr;
  while ((r = sd_bus_message_read(message, "s", &name)) > 0) names.emplace_back(name);
  if (r < 0) return r;
  return sd_bus_message_exit_container(message);
}

bool wanted(const Names& names, std::string_view name) {
  if (names.empty()) return true;
  for (const auto& candidate : names) {
    if (candidate == name) return true;
  }
  return false;
}

// One property's value: a string, a number for "b" and "i", or the bytes for "ay".
struct Value {
  // Values are built as aggregates in this field order, so a number needs an empty text before it,
  // as in {"b", "", 1}.
  const char* signature;
  std::string text;
  std::int32_t number = 0;
  // Borrowed, not copied: the icon that holds the bytes must stay in the menu until the value has
  // been appended.
  const std::vector<std::uint8_t>* bytes = nullptr;
};
using Properties = std::vector<std::pair<const char*, Value>>;

// The properties of one item, or of the root when `item` is null; defaults are given too.
Properties properties_of(const BusMenu& menu, const BusItem* item) {
  // A null item stands for the root throughout these helpers.
  if (item == nullptr) return {{"children-display", {"s", "submenu"}}};
  const MenuRow& row = item->row;
  // A separator has neither label nor enabled state, so GetProperty for its "label" ends in the
  // "no property" error.
  if (row.kind == MenuRowKind::separator) return {{"type", {"s", "separator"}}};
  Properties properties{{"label", {"s", dbusmenu_label(row.text)}},
                        {"enabled", {"b", "", row.enabled ? 1 : 0}}};
  if (row.kind == MenuRowKind::check) {
    properties.push_back({"toggle-type", {"s", "checkmark"}});
    properties.push_back({"toggle-state", {"i", "", row.checked ? 1 : 0}});
  }
  if (row.kind == MenuRowKind::about && menu.about.icon) {
    // The cast is unchecked: the About row's icon must be a BusMenuIcon, as make_menu_icon builds
    // it. Any other MenuIcon here would be undefined behaviour.
    const auto& icon = static_cast<const BusMenuIcon&>(*menu.about.icon);
    if (!icon.menu_png.empty()) properties.push_back({"icon-data", {"ay", "", 0, &icon.menu_png}});
  }
  return properties;
}

// Writes the value inside a variant of its own signature. The first failing step stops the rest
// and its code is returned. A new kind of value needs a branch here as well as a signature.
int append_variant(sd_bus_message* message, const Value& value) {
  const std::string_view signature = value.signature;
  int r = sd_bus_message_open_container(message, 'v', value.signature);
  if (r >= 0 && signature == "s") r = sd_bus_message_append_basic(message, 's', value.text.c_str());
  if (r >= 0 && (signature == "b" || signature == "i")) {
    // sd-bus reads an int for "b" and a 32-bit integer for "i", so the same field serves both.
    r = sd_bus_message_append_basic(message, signature[0], &value.number);
  }
  if (r >= 0 && signature == "ay") {
    r = sd_bus_message_append_array(message, 'y', value.bytes->data(), value.bytes->size());
  }
  if (r >= 0) r = sd_bus_message_close_container(message);
  return r;
}

// Writes the a{sv} that layouts and group replies share, leaving out properties the client did not
// name. The array is opened and closed even when nothing matches, since the enclosing signature
// requires it.
int append_properties(sd_bus_message* message, const BusMenu& menu, const BusItem* item,
                      const Names& names) {
  int r = sd_bus_message_open_container(message, 'a', "{sv}");
  for (const auto& [name, value] : properties_of(menu, item)) {
    if (r < 0) break;
    if (!wanted(names, name)) continue;
    r = sd_bus_message_open_container(message, 'e', "sv");
    if (r >= 0) r = sd_bus_message_append_basic(message, 's', name);
    if (r >= 0) r = append_variant(message, value);
    if (r >= 0) r = sd_bus_message_close_container(message);
  }
  if (r >= 0) r = sd_bus_message_close_container(message);
  return r;
}

// One (ia{sv}av): the item (or the root, with the items as children when depth allows).
int append_layout(sd_bus_message* message, const BusMenu& menu, const BusItem* item, int depth,
                  const Names& names) {
  // Ids of items must differ from 0, or a client could not tell them from the root.
  const std::int32_t id = item ? item->bus_id : 0;
  int r = sd_bus_message_open_container(message, 'r', "ia{sv}av");
  if (r >= 0) r = sd_bus_message_append_basic(message, 'i', &id);
  if (r >= 0) r = append_properties(message, menu, item, names);
  if (r >= 0) r = sd_bus_message_open_container(message, 'a', "v");
  // Only the root has children, so the recursion ends after one level whatever the depth. Depth 0
  // gives the root alone; 1 gives root and items, and so does -1, whose children get -2 and ignore
  // it.
  if (r >= 0 && item == nullptr && depth != 0) {
    for (const auto& child : menu.items) {
      r = sd_bus_message_open_container(message, 'v', "(ia{sv}av)");
      if (r >= 0) r = append_layout(message, menu, &child, depth - 1, names);
      if (r >= 0) r = sd_bus_message_close_container(message);
      // Leaving with r negative also skips the closing calls below, so the error reaches the
      // caller unchanged.
      if (r < 0) break;
    }
  }
  if (r >= 0) r = sd_bus_message_close_container(message);
  if (r >= 0) r = sd_bus_message_close_container(message);
  return r;
}

const BusItem* find_item(const BusMenu& menu, std::int32_t id) {
  for (const auto& item : menu.items) {
    if (item.bus_id == id) return &item;
  }
  return nullptr;
}

// The item with this id, null for the root (id 0), nothing when no item of this layout has it.
std::optional<const BusItem*> lookup(const BusMenu& menu, std::int32_t id) {
  // This is an optional that holds a null pointer, not an empty one. Callers test the optional for
  // an unknown id first, then pass on the pointer inside, where null means the root.
  if (id == 0) return nullptr;
  if (const BusItem* item = find_item(menu, id)) return item;
  return std::nullopt;
}

// sd_bus_error_setf fills the error and returns a negative code, so a handler can return this
// directly and sd-bus sends the error reply.
int unknown_item(sd_bus_error* error, std::int32_t id) {
  return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS, "no menu item %d", id);
}

int get_layout(sd_bus_message* call, void* data, sd_bus_error* error) {
  const auto& source = *static_cast<MenuExport*>(data);
  std::int32_t parent = 0, depth = -1;
  Names names;
  int r = sd_bus_message_read(call, "ii", &parent, &depth);
  if (r >= 0) r = read_names(call, names);
  if (r < 0) return r;
  // Looked up before the reply is created, so an unknown parent leaves nothing to release.
  const auto item = lookup(*source.menu, parent);
  if (!item) return unknown_item(error, parent);

  sd_bus_message* reply = nullptr;
  r = sd_bus_message_new_method_return(call, &reply);
  if (r < 0) return r;
  r = sd_bus_message_append_basic(reply, 'u', &source.menu->revision);
  if (r >= 0) r = append_layout(reply, *source.menu, *item, depth, names);
  // With a null bus, sd-bus sends over the connection the message belongs to. Sending takes its
  // own reference, so ours is dropped afterwards on success and failure alike.
  if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
  sd_bus_message_unref(reply);
  return r;
}

// Answers in menu order, not in the order asked. An id given twice yields one entry, and an id
// without an item is left out rather than reported.
int get_group_properties(sd_bus_message* call, void* data, sd_bus_error*) {
  const auto& source = *static_cast<MenuExport*>(data);
  std::vector<std::int32_t> ids;
  Names names;
  const void* array = nullptr;
  std::size_t size = 0;
  int r = sd_bus_message_read_array(call, 'i', &array, &size);
  if (r < 0) return r;
  const auto* first = static_cast<const std::int32_t*>(array);
  // The size is in bytes: 12 bytes are 3 ids.
  ids.assign(first, first + size / sizeof(std::int32_t));
  if ((r = read_names(call, names)) < 0) return r;

  // The root first, then the items, each when asked for (all of them when no id is given).
  std::vector<const BusItem*> asked;
  const auto wanted_id = [&](std::int32_t id) {
    return ids.empty() || std::find(ids.begin(), ids.end(), id) != ids.end();
  };
  if (wanted_id(0)) asked.push_back(nullptr);
  for (const auto& item : source.menu->items) {
    if (wanted_id(item.bus_id)) asked.push_back(&item);
  }

  sd_bus_message* reply = nullptr;
  if ((r = sd_bus_message_new_method_return(call, &reply)) < 0) return r;
  r = sd_bus_message_open_container(reply, 'a', "(ia{sv})");
  for (const BusItem* item : asked) {
    if (r < 0) break;
    const std::int32_t id = item ? item->bus_id : 0;
    r = sd_bus_message_open_container(reply, 'r', "ia{sv}");
    if (r >= 0) r = sd_bus_message_append_basic(reply, 'i', &id);
    if (r >= 0) r = append_properties(reply, *source.menu, item, names);
    if (r >= 0) r = sd_bus_message_close_container(reply);
  }
  if (r >= 0) r = sd_bus_message_close_container(reply);
  if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
  sd_bus_message_unref(reply);
  return r;
}

int get_property(sd_bus_message* call, void* data, sd_bus_error* error) {
  const auto& source = *static_cast<MenuExport*>(data);
  std::int32_t id = 0;
  const char* name = nullptr;
  int r = sd_bus_message_read(call, "is", &id, &name);
  if (r < 0) return r;
  const auto item = lookup(*source.menu, id);
  if (!item) return unknown_item(error, id);

  for (const auto& [property, value] : properties_of(*source.menu, *item)) {
    // Compared as text; two char pointers would compare addresses.
    if (std::string_view(property) != name) continue;
    sd_bus_message* reply = nullptr;
    if ((r = sd_bus_message_new_method_return(call, &reply)) < 0) return r;
    r = append_variant(reply, value);
    if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r;
  }
  return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS, "no property %s", name);
}

// A click on an item chooses it; the root's "opened" tells that the menu is being shown. Hovering
// and closing are of no interest.
void deliver(const MenuExport& source, const BusItem* item, std::string_view event) {
  if (item == nullptr) {
    if (event == "opened" && source.opened) source.opened();
    return;
  }
  // The client decides what it sends, so a click on a disabled row or a separator is dropped here
  // too.
  if (event != "clicked" || !item->row.enabled || item->row.kind == MenuRowKind::separator) return;
  if (source.clicked) source.clicked(*item);
}

int event(sd_bus_message* call, void* data, sd_bus_error* error) {
  const auto& source = *static_cast<MenuExport*>(data);
  std::int32_t id = 0;
  const char* name = nullptr;
  int r = sd_bus_message_read(call, "is", &id, &name);
  // The event's data and timestamp are not used, but skipping them still checks that they are
  // there.
  if (r >= 0) r = sd_bus_message_skip(call, "vu");
  if (r < 0) return r;
  // An item of a layout the client had before the last rebuild is gone: nothing to do.
  const auto item = lookup(*source.menu, id);
  if (!item) return unknown_item(error, id);
  const std::string event_name = name;
  // The reply goes out before the handler runs, so the client does not wait for it. The event is
  // delivered even if replying fails; r reports only the reply.
  r = sd_bus_reply_method_return(call, "");
  deliver(source, *item, event_name);
  return r;
}

int event_group(sd_bus_message* call, void* data, sd_bus_error*) {
  const auto& source = *static_cast<MenuExport*>(data);
  std::vector<std::pair<std::int32_t, std::string>> events;
  std::vector<std::int32_t> unknown;
  int r = sd_bus_message_enter_container(call, 'a', "(isvu)");
  // Entering returns 0 once the array is used up and a negative code on failure; a failed step in
  // the body ends the loop through the r >= 0 test.
  while (r >= 0 && (r = sd_bus_message_enter_container(call, 'r', "isvu")) > 0) {
    std::int32_t id = 0;
    const char* name = nullptr;
    r = sd_bus_message_read(call, "is", &id, &name);
    if (r >= 0) r = sd_bus_message_skip(call, "vu");
    if (r >= 0) r = sd_bus_message_exit_container(call);
    if (r >= 0) events.emplace_back(id, name);
  }
  if (r >= 0) r = sd_bus_message_exit_container(call);
  if (r < 0) return r;

  // Every id is resolved before any event is delivered. With events for 0, 3 and 99 and no item
  // 99, the reply lists 99 and the other two are delivered in the order they came.
  std::vector<std::optional<const BusItem*>> found;
  for (const auto& [id, name] : events) {
    found.push_back(lookup(*source.menu, id));
    if (!found.back()) unknown.push_back(id);
  }
  sd_bus_message* reply = nullptr;
  // Failing here drops the whole group, whereas a failure to append or send below still lets the
  // events through.
  if ((r = sd_bus_message_new_method_return(call, &reply)) < 0) return r;
  // The length is in bytes. With no unknown ids it is 0 and an empty array is sent; sizeof does
  // not evaluate unknown[0].
  r = sd_bus_message_append_array(reply, 'i', unknown.data(), unknown.size() * sizeof(unknown[0]));
  if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
  sd_bus_message_unref(reply);
  // Handlers only post, so the items found stay valid for the whole group.
  for (std::size_t i = 0; i < events.size(); ++i) {
    // The outer test skips unknown ids; the pointer inside may still be null, which deliver takes
    // as the root.
    if (found[i]) deliver(source, *found[i], events[i].second);
  }
  return r;
}

// The menu is always complete: nothing needs refreshing before it shows. Hosts that ask this of
// the root before showing the menu tell us it opens, as others do with the root's "opened".
int about_to_show(sd_bus_message* call, void* data, sd_bus_error*) {
  const auto& source = *static_cast<MenuExport*>(data);
  std::int32_t id = 0;
  int r = sd_bus_message_read(call, "i", &id);
  if (r < 0) return r;
  // False tells the host that its layout is still current. Other ids get the same answer, but only
  // the root counts as opening.
  r = sd_bus_reply_method_return(call, "b", 0);
  if (id == 0) deliver(source, nullptr, "opened");
  return r;
}

int about_to_show_group(sd_bus_message* call, void* data, sd_bus_error*) {
  const auto& source = *static_cast<MenuExport*>(data);
  const void* array = nullptr;
  std::size_t size = 0;
  int r = sd_bus_message_read_array(call, 'i', &array, &size);
  if (r < 0) return r;
  const auto* first = static_cast<const std::int32_t*>(array);
  const bool root = std::find(first, first + size / sizeof(std::int32_t), 0) !=
                    first + size / sizeof(std::int32_t);
  // The two zeros are element counts: both arrays, the ids needing an update and the ids not
  // found, go out empty.
  r = sd_bus_reply_method_return(call, "aiai", 0U, 0U);
  if (root) deliver(source, nullptr, "opened");
  return r;
}

// sd-bus calls this just for names in the table below, so the last return can serve the remaining
// one. A new property needs its own branch before it. The literals are unsigned because the
// variadic append takes its types from the signature.
int menu_property(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply,
                  void*, sd_bus_error*) {
  const std::string_view name = property;
  if (name == "Version") return sd_bus_message_append(reply, "u", 3U);
  if (name == "TextDirection") return sd_bus_message_append(reply, "s", "ltr");
  if (name == "Status") return sd_bus_message_append(reply, "s", "normal");
  return sd_bus_message_append(reply, "as", 0U);  // IconThemePath
}

constexpr std::uint64_t kConst = SD_BUS_VTABLE_PROPERTY_CONST;

// sd-bus checks a call against the signature given here before running the handler, so each
// signature must change together with the reads and appends in its handler. The table must also
// outlive the registration, as sd-bus keeps using it.
const sd_bus_vtable kMenuVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("GetLayout", "iias", "u(ia{sv}av)", get_layout, 0),
    SD_BUS_METHOD("GetGroupProperties", "aias", "a(ia{sv})", get_group_properties, 0),
    SD_BUS_METHOD("GetProperty", "is", "v", get_property, 0),
    SD_BUS_METHOD("Event", "isvu", "", event, 0),
    SD_BUS_METHOD("EventGroup", "a(isvu)", "ai", event_group, 0),
    SD_BUS_METHOD("AboutToShow", "i", "b", about_to_show, 0),
    SD_BUS_METHOD("AboutToShowGroup", "ai", "aiai", about_to_show_group, 0),
    SD_BUS_PROPERTY("Version", "u", menu_property, 0, kConst),
    SD_BUS_PROPERTY("TextDirection", "s", menu_property, 0, kConst),
    SD_BUS_PROPERTY("Status", "s", menu_property, 0, kConst),
    SD_BUS_PROPERTY("IconThemePath", "as", menu_property, 0, kConst),
    SD_BUS_SIGNAL("ItemsPropertiesUpdated", "a(ia{sv})a(ias)", 0),
    SD_BUS_SIGNAL("LayoutUpdated", "ui", 0),
    SD_BUS_SIGNAL("ItemActivationRequested", "iu", 0),
    SD_BUS_VTABLE_END,
};

}  // namespace

Result<MenuIconPtr> make_menu_icon(IconPixels pixels) {
  // Scaling works on premultiplied colour so that transparent pixels do not tint the edges; PNG
  // stores straight alpha, hence the conversion back.
  image::RgbaImage small{kMenuIconSize, kMenuIconSize,
                         image::unpremultiplied(image::scale_premultiplied(
                             pixels.rgba, pixels.width, pixels.height, kMenuIconSize))};
  auto png = image::encode_png(small);
  if (!png) return png.error();
  auto icon = std::make_shared<BusMenuIcon>();
  icon->menu_png = std::move(png).value();
  icon->width = pixels.width;
  icon->height = pixels.height;
  // Moved only now, since the scaling above still reads these pixels. The full-size picture is
  // kept beside the small PNG.
  icon->rgba = std::move(pixels.rgba);
  return MenuIconPtr(std::move(icon));
}

// The handlers cast the user pointer straight back to MenuExport, so exactly that type must be
// passed. A negative result means that the object was not added.
int add_menu_object(sd_bus* bus, sd_bus_slot** slot, MenuExport* source) {
  return sd_bus_add_object_vtable(bus, slot, kSniMenuPath, kInterface, kMenuVtable, source);
}

int emit_layout_updated(sd_bus* bus, std::uint32_t revision) {
  // Parent 0 names the root, so the whole menu counts as changed. The revision should be the one
  // GetLayout will return, already raised, so that clients can match the two.
  return sd_bus_emit_signal(bus, kSniMenuPath, kInterface, "LayoutUpdated", "ui", revision, 0);
}

}  // namespace sni
}  // namespace nl::tray
