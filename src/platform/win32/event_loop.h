// What only the Windows event loop has: its hidden top-level window.
#pragma once

#include <windows.h>

#include "platform/event_loop.h"

namespace nl::platform {

namespace detail {
HWND native_window(const NativeLoop& loop) noexcept;
}  // namespace detail

// The loop's hidden top-level window, for facilities that need a window of the loop's thread
// (the tray icon's owner); its window procedure uses WM_APP + 1 for itself. Null once destroyed.
template <typename Event>
HWND native_window(const EventLoop<Event>& loop) noexcept {
  return detail::native_window(loop.native());
}

}  // namespace nl::platform
