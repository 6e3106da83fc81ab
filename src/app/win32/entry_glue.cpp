// The netlantern program's Windows glue: tray mode on the event loop's hidden window.
#include <utility>

#include "app/command_line.h"
#include "app/tray_mode.h"
#include "platform/browser.h"
#include "platform/win32/event_loop.h"
#include "tray/tray_app.h"
#include "tray/win32/tray_facility.h"

namespace nl::app {

EntryResult run_tray_mode() {
  // The loop has no polling mode: it always sleeps until a message or a posted event arrives.
  auto loop = platform::EventLoop<tray::TrayEvent>::create();
  if (!loop) return EntryError{EventLoopError{loop.error().message}};
  auto facility = tray::make_win32_tray_facility(platform::native_window(*loop));
  if (!facility) {
    tray::write_to_standard_error(
        "Could not create the Netlantern tray icon: the event loop has no window for it\n");
    return EntryError{TextError{std::string(kNoTrayHostText)}};
  }
  tray::TrayPlatform tray_platform;
  tray_platform.facility = std::move(facility);
  tray_platform.open_url = [](const std::string& url) {
    return browser::open_in_default_browser(url);
  };
  // The loop outlives the app, whose facility subclasses the loop's window.
  return run_tray_app(*loop, std::move(tray_platform));
}

}  // namespace nl::app
