// The notification-area icon and its menu on Win32, for the event loop's hidden top-level window.
#pragma once

#include <memory>

#include "common/result.h"
#include "icon/win32/icon_bitmap.h"
#include "tray/tray_facility.h"

namespace nl::tray {

// The uID of the one tray icon; its hWnd is the owner window.
inline constexpr UINT kWin32TrayIconId = 1;
// The registered message the icon's events come in on.
inline constexpr wchar_t kWin32TrayCallbackMessage[] = L"NetlanternTrayIconCallback";

// A facility attached to `owner_window` (an HWND of the calling thread), which it subclasses with
// SetWindowSubclass to receive the icon's messages; null when it is no window or cannot be
// subclassed. The subclass goes when the facility and its icon are both gone.
std::unique_ptr<TrayFacility> make_win32_tray_facility(void* owner_window);

// The HMENU the icon opens, which every show_menu changes in place; null for another facility.
HMENU win32_menu_handle(const TrayFacility& facility);
// The tray icon's HICON as the icon makes it for a display at `dpi`.
Result<win32::UniqueIcon> win32_tray_icon_for_dpi(const TrayIconImage& image, UINT dpi);

}  // namespace nl::tray
