#include "tray/win32/tray_facility.h"

#include <windows.h>

#include <commctrl.h>
#include <shellapi.h>
#include <windowsx.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "platform/win32/dpi.h"
#include "text/utf8.h"
#include "tray/menu_entry.h"
#include "tray/win32/about_box.h"

namespace nl::tray {

namespace {

using platform::win32::window_dpi;

// Any constant: it tells this subclass apart from others on the same window.
constexpr UINT_PTR kSubclassId = 0x4E4C5459;
// Command ids stay in 16 bits, as WM_COMMAND carries them; 0 means no choice.
constexpr UINT kFirstCommand = 1;
constexpr UINT kLastCommand = 0x7FFF;
constexpr std::size_t kTooltipUnits = 127;

// Win32 menus take `&` as the mnemonic marker: doubled, it shows as itself.
std::wstring menu_text(std::string_view utf8) {
  std::wstring out;
  for (wchar_t unit : text::utf8_to_wide(utf8)) {
    if (unit == L'&') out += L'&';
    out += unit;
  }
  return out;
}

struct MenuDeleter {
  void operator()(HMENU menu) const { ::DestroyMenu(menu); }
};
using UniqueMenu = std::unique_ptr<std::remove_pointer_t<HMENU>, MenuDeleter>;

// Text ids <-> native command ids, counted per live item so the table stays as small as the menus.
class Commands {
 public:
  // 0 when all command ids are taken.
  UINT acquire(const std::string& id, const AboutMetadata* about) {
    if (auto found = by_id_.find(id); found != by_id_.end()) {
      ++found->second.users;
      return found->second.command;
    }
    // Ids are not reused at once: a menu still open may return the command of a replaced item.
    for (UINT tried = 0; tried < kLastCommand; ++tried) {
      const UINT command = next_;
      next_ = next_ == kLastCommand ? kFirstCommand : next_ + 1;
      if (by_command_.contains(command)) continue;
      by_id_.emplace(id, Entry{command, 1, about});
      by_command_.emplace(command, id);
      return command;
    }
    return 0;
  }
  void release(const std::string& id) {
    auto found = by_id_.find(id);
    if (found == by_id_.end() || --found->second.users > 0) return;
    by_command_.erase(found->second.command);
    by_id_.erase(found);
  }
  std::optional<std::string> text_id(UINT command) const {
    auto found = by_command_.find(command);
    if (found == by_command_.end()) return std::nullopt;
    return found->second;
  }
  const AboutMetadata* about(UINT command) const {
    auto found = by_command_.find(command);
    return found == by_command_.end() ? nullptr : by_id_.at(found->second).about;
  }

 private:
  struct Entry {
    UINT command;
    int users;
    const AboutMetadata* about;  // owned by the About item that holds this entry
  };
  std::map<std::string, Entry> by_id_;
  std::map<UINT, std::string> by_command_;
  UINT next_ = kFirstCommand;
};

class Win32TrayIcon;

LRESULT CALLBACK subclass_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam,
                                    UINT_PTR id, DWORD_PTR data);

// What the facility, its items and its icon share; it keeps the owner window subclassed.
struct Shared : std::enable_shared_from_this<Shared> {
  HWND owner = nullptr;
  bool subclassed = false;
  UINT callback_message = ::RegisterWindowMessageW(kWin32TrayCallbackMessage);
  UINT taskbar_created = ::RegisterWindowMessageW(L"TaskbarCreated");
  Commands commands;
  FacilityHandlers handlers;
  Win32TrayIcon* icon = nullptr;  // the live icon, which clears this when it goes

  ~Shared() {
    if (subclassed) ::RemoveWindowSubclass(owner, subclass_procedure, kSubclassId);
  }
};

struct Win32MenuIcon : MenuIcon {
  IconPixels pixels;
};
struct Win32TrayImage : TrayIconImage {
  IconPixels pixels;
};

struct Win32Item : MenuEntry {
  std::shared_ptr<Shared> shared;
  UINT command = 0;
  win32::UniqueBitmap bitmap;

  ~Win32Item() override {
    if (command) shared->commands.release(id);
  }
};

struct Win32Menu : Menu {
  UniqueMenu handle;
  std::vector<std::shared_ptr<Win32Item>> items;  // in menu order
};

void choose(Shared& shared, UINT command) {
  if (const AboutMetadata* about = shared.commands.about(command)) {
    const AboutMetadata copy = *about;  // the menu may be rebuilt while the box is up
    show_about_box(shared.owner, copy);
    return;
  }
  auto id = shared.commands.text_id(command);
  if (!id || !shared.handlers.choice) return;
  auto handler = shared.handlers.choice;  // the handler may replace itself
  handler(std::move(*id));
}

class Win32TrayIcon : public TrayIcon {
 public:
  Win32TrayIcon(std::shared_ptr<Shared> shared, TrayIconOptions options)
      : shared_(std::move(shared)), options_(std::move(options)) {}

  ~Win32TrayIcon() override {
    remove();
    if (shared_->icon == this) shared_->icon = nullptr;
  }

  Result<Ok> add(UINT dpi) {
    auto icon = make_icon(dpi);
    if (!icon) return icon.error();
    hicon_ = std::move(icon).value();
    return readd();
  }

  // After the taskbar restarts it knows no icons: add this one again.
  Result<Ok> readd() {
    NOTIFYICONDATAW data = notify_data();
    if (!::Shell_NotifyIconW(NIM_ADD, &data)) {
      return make_error("the notification area did not take the icon");
    }
    added_ = true;
    data.uVersion = NOTIFYICON_VERSION_4;
    if (!::Shell_NotifyIconW(NIM_SETVERSION, &data)) {
      remove();
      return make_error("the notification area does not support icon version 4");
    }
    return Ok{};
  }

  void change_dpi(UINT dpi) {
    auto icon = make_icon(dpi);
    if (!icon) return;  // the icon made earlier stays
    hicon_ = std::move(icon).value();
    if (!added_) return;
    NOTIFYICONDATAW data = notify_data();
    ::Shell_NotifyIconW(NIM_MODIFY, &data);
  }

  void remove() {
    if (!added_) return;
    NOTIFYICONDATAW data = notify_data();
    data.uFlags = 0;
    ::Shell_NotifyIconW(NIM_DELETE, &data);
    added_ = false;
  }

  void callback(WPARAM wparam, LPARAM lparam) {
    const UINT event = LOWORD(lparam);
    // WM_RBUTTONUP is left alone: WM_CONTEXTMENU follows it, and both would open the menu twice.
    const bool open = event == WM_CONTEXTMENU || event == NIN_KEYSELECT ||
                      (event == NIN_SELECT && options_.menu_on_left_click);
    if (open) open_menu(POINT{GET_X_LPARAM(wparam), GET_Y_LPARAM(wparam)});
  }

 private:
  Result<win32::UniqueIcon> make_icon(UINT dpi) const {
    return win32_tray_icon_for_dpi(*options_.image, dpi);
  }

  NOTIFYICONDATAW notify_data() const {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof(data);
    data.hWnd = shared_->owner;
    data.uID = kWin32TrayIconId;
    data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
    data.uCallbackMessage = shared_->callback_message;
    data.hIcon = hicon_.get();
    std::wstring tip = text::utf8_to_wide(options_.tooltip);
    if (tip.size() > kTooltipUnits) {
      // Cut before a lone high surrogate rather than split a pair.
      const bool split = IS_HIGH_SURROGATE(tip[kTooltipUnits - 1]);
      tip.resize(split ? kTooltipUnits - 1 : kTooltipUnits);
    }
    std::copy(tip.begin(), tip.end(), data.szTip);
    return data;
  }

  void open_menu(POINT at) {
    const MenuPtr menu = options_.menu;  // the menu stays while it is up, whatever rebuilds do
    // Held while the menu is up: the loop keeps running and may drop the icon or the facility.
    std::shared_ptr<Shared> shared = shared_;
    HWND owner = shared->owner;
    if (shared->handlers.opened) {
      auto handler = shared->handlers.opened;  // the handler may replace itself
      handler();
    }
    // Without the foreground the menu would not close when the user clicks elsewhere.
    ::SetForegroundWindow(owner);
    UINT flags = TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON | TPM_BOTTOMALIGN;
    flags |= ::GetSystemMetrics(SM_MENUDROPALIGNMENT) ? TPM_RIGHTALIGN : TPM_LEFTALIGN;
    const BOOL command =
        ::TrackPopupMenuEx(win32_menu_handle(*menu), flags, at.x, at.y, owner, nullptr);
    ::PostMessageW(owner, WM_NULL, 0, 0);
    if (command > 0) choose(*shared, static_cast<UINT>(command));
  }

  std::shared_ptr<Shared> shared_;
  TrayIconOptions options_;
  win32::UniqueIcon hicon_;
  bool added_ = false;
};

LRESULT CALLBACK subclass_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam,
                                    UINT_PTR id, DWORD_PTR data) {
  auto* shared = reinterpret_cast<Shared*>(data);
  if (message == WM_NCDESTROY) {
    ::RemoveWindowSubclass(hwnd, subclass_procedure, id);
    shared->subclassed = false;
    return ::DefSubclassProc(hwnd, message, wparam, lparam);
  }
  // Sent to every top-level window on waking, whether or not the user is back at the computer.
  if (message == WM_POWERBROADCAST && wparam == PBT_APMRESUMEAUTOMATIC &&
      shared->handlers.resumed_from_sleep) {
    auto handler = shared->handlers.resumed_from_sleep;  // the handler may replace itself
    handler();
  }
  if (Win32TrayIcon* icon = shared->icon) {
    if (message == shared->callback_message) {
      icon->callback(wparam, lparam);
      return 0;
    }
    if (message == shared->taskbar_created) {
      (void)icon->readd();  // nothing to tell anyone: the next restart tries again
    } else if (message == WM_DPICHANGED) {
      icon->change_dpi(LOWORD(wparam));
    } else if (message == WM_DISPLAYCHANGE) {
      icon->change_dpi(window_dpi(hwnd));
    } else if (message == WM_ENDSESSION && wparam) {
      icon->remove();
    }
  }
  return ::DefSubclassProc(hwnd, message, wparam, lparam);
}

class Win32TrayFacility : public EntryFacility {
 public:
  explicit Win32TrayFacility(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

  MenuPtr make_menu() override {
    auto menu = std::make_shared<Win32Menu>();
    menu->handle.reset(::CreatePopupMenu());
    // The About item's picture and the check mark share one column, so every text starts at the
    // same place and the menu is as wide as its widest text needs.
    MENUINFO style{};
    style.cbSize = sizeof(style);
    style.fMask = MIM_STYLE;
    style.dwStyle = MNS_CHECKORBMP;
    ::SetMenuInfo(menu->handle.get(), &style);
    return menu;
  }

  MenuItemPtr remove_first_item(Menu& menu) override {
    auto& win32_menu = static_cast<Win32Menu&>(menu);
    if (win32_menu.items.empty()) return nullptr;
    ::RemoveMenu(win32_menu.handle.get(), 0, MF_BYPOSITION);
    MenuItemPtr first = std::move(win32_menu.items.front());
    win32_menu.items.erase(win32_menu.items.begin());
    return first;
  }

  Result<Ok> append_item(Menu& menu, MenuItemPtr item) override {
    auto& win32_menu = static_cast<Win32Menu&>(menu);
    auto win32_item = std::dynamic_pointer_cast<Win32Item>(item);
    if (!win32_item) return make_error("menu item from another facility");
    if (!win32_menu.handle) return make_error("the menu could not be created");
    std::wstring text = menu_text(win32_item->text);
    MENUITEMINFOW info{};
    info.cbSize = sizeof(info);
    info.fMask = MIIM_FTYPE | MIIM_STATE | MIIM_ID;
    info.wID = win32_item->command;
    if (win32_item->kind == EntryKind::separator) {
      info.fType = MFT_SEPARATOR;
    } else {
      info.fMask |= MIIM_STRING;
      info.fType = MFT_STRING;
      info.dwTypeData = text.data();
      info.fState = (win32_item->enabled ? MFS_ENABLED : MFS_GRAYED) |
                    (win32_item->checked ? MFS_CHECKED : MFS_UNCHECKED);
    }
    if (win32_item->kind == EntryKind::about && win32_item->about && win32_item->about->icon) {
      if (!win32_item->bitmap) {
        const auto& pixels = static_cast<const Win32MenuIcon&>(*win32_item->about->icon).pixels;
        auto bitmap = win32::make_menu_bitmap(pixels.rgba, pixels.width, pixels.height,
                                              win32::small_icon_size(window_dpi(shared_->owner)));
        // Without its picture the item still works.
        if (bitmap) win32_item->bitmap = std::move(bitmap).value();
      }
      if (win32_item->bitmap) {
        info.fMask |= MIIM_BITMAP;
        info.hbmpItem = win32_item->bitmap.get();
      }
    }
    const auto position = static_cast<UINT>(win32_menu.items.size());
    if (!::InsertMenuItemW(win32_menu.handle.get(), position, TRUE, &info)) {
      return make_error("could not add \"" + win32_item->text + "\" to the menu");
    }
    win32_menu.items.push_back(std::move(win32_item));
    return Ok{};
  }

  Result<TrayIconHandle> build_tray_icon(TrayIconOptions options) override {
    auto checked = check_tray_icon_options<Win32Menu, Win32TrayImage>(shared_->icon, options);
    if (!checked) return checked.error();
    auto icon = std::make_unique<Win32TrayIcon>(shared_, std::move(options));
    if (auto added = icon->add(window_dpi(shared_->owner)); !added) return added.error();
    shared_->icon = icon.get();
    return TrayIconHandle(std::move(icon));
  }

  Shared& shared() const { return *shared_; }

 private:
  FacilityHandlers& handlers() override { return shared_->handlers; }

  Result<MenuIconPtr> make_native_menu_icon(IconPixels pixels) override {
    auto icon = std::make_shared<Win32MenuIcon>();
    icon->pixels = std::move(pixels);
    return MenuIconPtr(std::move(icon));
  }

  Result<TrayIconImagePtr> make_native_tray_image(IconPixels pixels) override {
    auto image = std::make_shared<Win32TrayImage>();
    image->pixels = std::move(pixels);
    return TrayIconImagePtr(std::move(image));
  }

  MenuItemPtr make_entry(EntryFields fields) override {
    auto item = std::make_shared<Win32Item>();
    static_cast<EntryFields&>(*item) = std::move(fields);
    item->shared = shared_;
    if (item->kind != EntryKind::separator) {
      // 0 (all ids taken) leaves the item without a command: choosing it does nothing.
      item->command = shared_->commands.acquire(item->id, item->about ? &*item->about : nullptr);
    }
    return item;
  }

  std::shared_ptr<Shared> shared_;
};

}  // namespace

std::unique_ptr<TrayFacility> make_win32_tray_facility(void* owner_window) {
  auto owner = static_cast<HWND>(owner_window);
  if (!owner || !::IsWindow(owner)) return nullptr;
  auto shared = std::make_shared<Shared>();
  shared->owner = owner;
  if (!::SetWindowSubclass(owner, subclass_procedure, kSubclassId,
                           reinterpret_cast<DWORD_PTR>(shared.get()))) {
    return nullptr;
  }
  shared->subclassed = true;
  return std::make_unique<Win32TrayFacility>(std::move(shared));
}

HMENU win32_menu_handle(const Menu& menu) {
  const auto* win32_menu = dynamic_cast<const Win32Menu*>(&menu);
  return win32_menu ? win32_menu->handle.get() : nullptr;
}

// The tests' way in (declared in tests/tray/win32/tray_facility_access.h): a choice without the
// modal menu.
std::optional<std::string> win32_command_text_id(const TrayFacility& facility, UINT command);
void win32_choose_command(TrayFacility& facility, UINT command);

std::optional<std::string> win32_command_text_id(const TrayFacility& facility, UINT command) {
  const auto* win32 = dynamic_cast<const Win32TrayFacility*>(&facility);
  return win32 ? win32->shared().commands.text_id(command) : std::nullopt;
}

void win32_choose_command(TrayFacility& facility, UINT command) {
  if (auto* win32 = dynamic_cast<Win32TrayFacility*>(&facility)) choose(win32->shared(), command);
}

Result<win32::UniqueIcon> win32_tray_icon_for_dpi(const TrayIconImage& image, UINT dpi) {
  const auto* win32 = dynamic_cast<const Win32TrayImage*>(&image);
  if (!win32) return make_error("tray icon image from another facility");
  return win32::make_icon(win32->pixels.rgba, win32->pixels.width, win32->pixels.height,
                          win32::small_icon_size(dpi));
}

}  // namespace nl::tray
