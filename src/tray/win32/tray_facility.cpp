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
#include "tray/tray_facility_common.h"
#include "tray/win32/about_box.h"

namespace nl::tray {

namespace {

using platform::win32::window_dpi;

// Any constant: it tells this subclass apart from others on the same window.
constexpr UINT_PTR kSubclassId = 0x4E4C5459;
// Command ids stay in 16 bits, as WM_COMMAND carries them; 0 means no choice.
constexpr UINT kFirstCommand = 1;
constexpr UINT kLastCommand = 0x7FFF;
// szTip holds 128 UTF-16 units, so this leaves one for the terminating null.
constexpr std::size_t kTooltipUnits = 127;

// Win32 menus take `&` as the mnemonic marker: doubled, it shows as itself.
std::wstring menu_text(std::string_view utf8) {
  // "Save & quit" becomes "Save && quit", which the menu draws with a single ampersand.
  std::wstring out;
  for (wchar_t unit : text::utf8_to_wide(utf8)) {
    if (unit == L'&') out += L'&';
    out += unit;
  }
  return out;
}

// MenuDeleter: the popup menu destroyed by scope.
struct MenuDeleter {
  void operator()(HMENU menu) const { ::DestroyMenu(menu); }
};
using UniqueMenu = std::unique_ptr<std::remove_pointer_t<HMENU>, MenuDeleter>;

// Commands: text ids <-> native command ids, counted per live row so the table stays small.
class Commands {
 public:
  // 0 when all command ids are taken.
  UINT acquire(const std::string& id, bool about) {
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
  bool about(UINT command) const {
    auto found = by_command_.find(command);
    return found != by_command_.end() && by_id_.at(found->second).about;
  }

 private:
  struct Entry {
    UINT command;
    int users;
    bool about;  // the About row's: choosing it shows the about box
  };
  std::map<std::string, Entry> by_id_;
  std::map<UINT, std::string> by_command_;
  UINT next_ = kFirstCommand;
};

class Win32TrayIcon;

// Declared ahead because the destructor of Shared must name the procedure to remove it.
LRESULT CALLBACK subclass_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam,
                                    UINT_PTR id, DWORD_PTR data);

// Win32MenuIcon, Win32TrayImage: the pixels, made into native pictures at the size a DPI needs.
struct Win32MenuIcon : MenuIcon {
  IconPixels pixels;
};
struct Win32TrayImage : TrayIconImage {
  IconPixels pixels;
};

// Win32Item: one row in the native menu, with its command and the About row's picture.
struct Win32Item {
  MenuRow row;  // its text as the facility was given it, bidi controls escaped
  UINT command = 0;
  win32::UniqueBitmap bitmap;
};

// Win32Menu: the one popup menu the icon opens, changed in place by every show_menu.
struct Win32Menu {
  UniqueMenu handle;
  std::vector<Win32Item> items;  // in menu order
  AboutMetadata about;           // what the About row shows
};

// Shared: what the facility and its icon share; it keeps the owner window subclassed.
struct Shared {
  HWND owner = nullptr;
  bool subclassed = false;
  UINT callback_message = ::RegisterWindowMessageW(kWin32TrayCallbackMessage);
  UINT taskbar_created = ::RegisterWindowMessageW(L"TaskbarCreated");
  Commands commands;
  Win32Menu menu;
  FacilityHandlers handlers;
  Win32TrayIcon* icon = nullptr;  // the live icon, which clears this when it goes

  // The subclass holds a raw pointer to this object, so it must be gone before the memory is. The
  // flag is already false if the window was destroyed first.
  ~Shared() {
    if (subclassed) ::RemoveWindowSubclass(owner, subclass_procedure, kSubclassId);
  }
};

void choose(Shared& shared, UINT command) {
  if (shared.commands.about(command)) {
    const AboutMetadata copy = shared.menu.about;  // the menu may be rebuilt while the box is up
    show_about_box(shared.owner, copy);
    return;
  }
  auto id = shared.commands.text_id(command);
  if (!id || !shared.handlers.choice) return;
  auto handler = shared.handlers.choice;  // the handler may replace itself
  handler(std::move(*id));
}

// Win32TrayIcon: the notification-area icon, added again when the taskbar restarts.
class Win32TrayIcon : public TrayIcon {
 public:
  Win32TrayIcon(std::shared_ptr<Shared> shared, TrayIconOptions options)
      : shared_(std::move(shared)), options_(std::move(options)) {}

  ~Win32TrayIcon() override {
    remove();
    // An icon whose add failed was never registered in Shared, hence the comparison.
    if (shared_->icon == this) shared_->icon = nullptr;
  }

  // The HICON must exist before readd, since notify_data puts it into the structure sent to the
  // shell.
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
    // Set before the version call, because remove does nothing while this is false and the failure
    // path below relies on it.
    added_ = true;
    data.uVersion = NOTIFYICON_VERSION_4;
    // The version has to be set again after each NIM_ADD. Version 4 decides how the callback
    // parameters are packed, and callback reads them only that way, so an icon without it is taken
    // back.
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
    // With no icon in the notification area, only the stored handle changes; a later readd would
    // use it.
    if (!added_) return;
    NOTIFYICONDATAW data = notify_data();
    ::Shell_NotifyIconW(NIM_MODIFY, &data);
  }

  void remove() {
    // Makes repeated calls harmless: the session end may remove the icon before the destructor
    // does.
    if (!added_) return;
    NOTIFYICONDATAW data = notify_data();
    data.uFlags = 0;
    ::Shell_NotifyIconW(NIM_DELETE, &data);
    added_ = false;
  }

  void callback(WPARAM wparam, LPARAM lparam) {
    // In version 4 the low word of lparam is the event, and wparam carries the screen position.
    const UINT event = LOWORD(lparam);
    // WM_RBUTTONUP is left alone: WM_CONTEXTMENU follows it, and both would open the menu twice.
    const bool open = event == WM_CONTEXTMENU || event == NIN_KEYSELECT ||
                      (event == NIN_SELECT && options_.menu_on_left_click);
    // The macros sign-extend each half, which monitors left of or above the primary one need:
    // 0xFFF6 is read as -10, not 65526.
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
    // Version 4 suppresses the standard tooltip unless NIF_SHOWTIP is set.
    data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
    data.uCallbackMessage = shared_->callback_message;
    data.hIcon = hicon_.get();
    std::wstring tip = text::utf8_to_wide(options_.tooltip);
    if (tip.size() > kTooltipUnits) {
      // Cut before a lone high surrogate rather than split a pair.
      const bool split = IS_HIGH_SURROGATE(tip[kTooltipUnits - 1]);
      // A longer tip keeps 127 units, or 126 when unit 127 is the first half of a surrogate pair.
      // The structure was zeroed, so the text stays terminated.
      tip.resize(split ? kTooltipUnits - 1 : kTooltipUnits);
    }
    std::copy(tip.begin(), tip.end(), data.szTip);
    return data;
  }

  void open_menu(POINT at) {
    // Held while the menu is up: the loop keeps running and may drop the icon or the facility, and
    // the menu stays whatever rebuilds do.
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
        ::TrackPopupMenuEx(shared->menu.handle.get(), flags, at.x, at.y, owner, nullptr);
    ::PostMessageW(owner, WM_NULL, 0, 0);
    if (command > 0) choose(*shared, static_cast<UINT>(command));
  }

  std::shared_ptr<Shared> shared_;
  TrayIconOptions options_;
  win32::UniqueIcon hicon_;
  bool added_ = false;
};

// The owner window's subclass: the icon's messages, waking from sleep, taskbar and DPI changes.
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

// Win32TrayFacility: the rows made into native items of the one menu, and the icon's pictures.
class Win32TrayFacility : public CommonTrayFacility {
 public:
  explicit Win32TrayFacility(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

  Result<Ok> show_menu(std::vector<MenuRow> rows, AboutMetadata about) override {
    Win32Menu& menu = shared_->menu;
    if (!menu.handle) return make_error("the menu could not be created");
    // Emptied first: commands are not reused at once, so a menu still open that returns the
    // command of a dropped row finds nothing.
    while (::RemoveMenu(menu.handle.get(), 0, MF_BYPOSITION)) {
    }
    for (const Win32Item& item : menu.items) {
      if (item.command) shared_->commands.release(item.row.id);
    }
    menu.items.clear();
    menu.about = std::move(about);
    for (MenuRow& row : rows) {
      row.text = native_menu_text(row.text);
      if (auto inserted = insert(menu, std::move(row)); !inserted) return inserted;
    }
    return Ok{};
  }

  Result<TrayIconHandle> build_tray_icon(TrayIconOptions options) override {
    auto checked = check_tray_icon_options<Win32TrayImage>(shared_->icon, options);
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

  // Appends the row as a native item; on failure the rows before it stay.
  Result<Ok> insert(Win32Menu& menu, MenuRow row) {
    Win32Item item;
    item.row = std::move(row);
    const MenuRow& shown = item.row;
    if (shown.kind != MenuRowKind::separator) {
      // 0 (all ids taken) leaves the item without a command: choosing it does nothing.
      item.command = shared_->commands.acquire(shown.id, shown.kind == MenuRowKind::about);
    }
    std::wstring text = menu_text(shown.text);
    MENUITEMINFOW info{};
    info.cbSize = sizeof(info);
    info.fMask = MIIM_FTYPE | MIIM_STATE | MIIM_ID;
    info.wID = item.command;
    if (shown.kind == MenuRowKind::separator) {
      info.fType = MFT_SEPARATOR;
    } else {
      info.fMask |= MIIM_STRING;
      info.fType = MFT_STRING;
      info.dwTypeData = text.data();
      info.fState = (shown.enabled ? MFS_ENABLED : MFS_GRAYED) |
                    (shown.checked ? MFS_CHECKED : MFS_UNCHECKED);
    }
    if (shown.kind == MenuRowKind::about && menu.about.icon) {
      const auto& pixels = static_cast<const Win32MenuIcon&>(*menu.about.icon).pixels;
      auto bitmap = win32::make_menu_bitmap(pixels.rgba, pixels.width, pixels.height,
                                            win32::small_icon_size(window_dpi(shared_->owner)));
      // Without its picture the item still works.
      if (bitmap) {
        item.bitmap = std::move(bitmap).value();
        info.fMask |= MIIM_BITMAP;
        info.hbmpItem = item.bitmap.get();
      }
    }
    const auto position = static_cast<UINT>(menu.items.size());
    if (!::InsertMenuItemW(menu.handle.get(), position, TRUE, &info)) {
      if (item.command) shared_->commands.release(shown.id);
      return make_error("could not add \"" + shown.text + "\" to the menu");
    }
    menu.items.push_back(std::move(item));
    return Ok{};
  }

  std::shared_ptr<Shared> shared_;
};

}  // namespace

std::unique_ptr<TrayFacility> make_win32_tray_facility(void* owner_window) {
  auto owner = static_cast<HWND>(owner_window);
  if (!owner || !::IsWindow(owner)) return nullptr;
  auto shared = std::make_shared<Shared>();
  shared->owner = owner;
  shared->menu.handle.reset(::CreatePopupMenu());
  // The About item's picture and the check mark share one column, so every text starts at the
  // same place and the menu is as wide as its widest text needs.
  MENUINFO style{};
  style.cbSize = sizeof(style);
  style.fMask = MIM_STYLE;
  style.dwStyle = MNS_CHECKORBMP;
  ::SetMenuInfo(shared->menu.handle.get(), &style);
  if (!::SetWindowSubclass(owner, subclass_procedure, kSubclassId,
                           reinterpret_cast<DWORD_PTR>(shared.get()))) {
    return nullptr;
  }
  shared->subclassed = true;
  return std::make_unique<Win32TrayFacility>(std::move(shared));
}

HMENU win32_menu_handle(const TrayFacility& facility) {
  const auto* win32 = dynamic_cast<const Win32TrayFacility*>(&facility);
  return win32 ? win32->shared().menu.handle.get() : nullptr;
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
  // Takes the same path as a real choice, without opening the menu.
  if (auto* win32 = dynamic_cast<Win32TrayFacility*>(&facility)) choose(win32->shared(), command);
}

Result<win32::UniqueIcon> win32_tray_icon_for_dpi(const TrayIconImage& image, UINT dpi) {
  const auto* win32 = dynamic_cast<const Win32TrayImage*>(&image);
  // Unlike the live icon, this takes an image nobody has tested yet, so the type is checked here.
  if (!win32) return make_error("tray icon image from another facility");
  return win32::make_icon(win32->pixels.rgba, win32->pixels.width, win32->pixels.height,
                          win32::small_icon_size(dpi));
}

}  // namespace nl::tray
