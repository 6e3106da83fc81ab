// The netlantern program's Windows glue: tray mode on the event loop's hidden window.
#include <utility>

#include "platform/browser.h"
#include "platform/event_loop.h"
#include "tray/command_line.h"
#include "tray/controller.h"
#include "tray/tray_mode.h"
#include "tray/win32/tray_facility.h"

namespace nl::tray {

EntryResult run_tray_mode() {
  // The loop has no polling mode: it always sleeps until a message or a posted event arrives.
  auto loop = platform::EventLoop<TrayEvent>::create();
  if (!loop) return EntryError{EventLoopError{loop.error().message}};
  auto facility = make_win32_tray_facility(loop->native_window());
  if (!facility) {
    write_to_standard_error(
        "Could not create the Netlantern tray icon: the event loop has no window for it\n");
    return EntryError{TextError{std::string(kNoTrayHostText)}};
  }
  TrayPlatform tray_platform;
  tray_platform.facility = std::move(facility);
  tray_platform.open_url = [](const std::string& url) {
    return browser::open_in_default_browser(url);
  };
  // The loop outlives the app, whose facility subclasses the loop's window.
  return run_tray_app(*loop, std::move(tray_platform));
}

}  // namespace nl::tray
