// The DPI a window is shown at, one home for every Windows facility that sizes pixels by it (the
// toolkit's window, the tray icon and its menu bitmaps).
#pragma once

#include <windows.h>

namespace nl::platform::win32 {

inline constexpr UINT kDefaultDpi = 96;

// The system DPI, the same on every monitor; 96 when the screen cannot be asked.
inline UINT system_dpi() {
  const HDC screen = ::GetDC(nullptr);
  const int dpi = screen ? ::GetDeviceCaps(screen, LOGPIXELSX) : 0;
  if (screen) ::ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<UINT>(dpi) : kDefaultDpi;
}

// The window's DPI (the monitor it is on, for a per-monitor aware process). GetDpiForWindow is
// looked up so the program still starts before Windows 10 1607, which has the system DPI only.
inline UINT window_dpi(HWND hwnd) {
  using ForWindow = UINT(WINAPI*)(HWND);
  const HMODULE user32 = ::GetModuleHandleW(L"user32.dll");
  const FARPROC address = user32 ? ::GetProcAddress(user32, "GetDpiForWindow") : nullptr;
  if (auto for_window = reinterpret_cast<ForWindow>(reinterpret_cast<void (*)()>(address))) {
    if (const UINT dpi = for_window(hwnd)) return dpi;
  }
  return system_dpi();
}

}  // namespace nl::platform::win32
