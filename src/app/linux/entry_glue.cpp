// The netlantern program's Linux glue: tray mode runs the StatusNotifierItem facility on the poll
// loop.
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/command_line.h"
#include "app/tray_mode.h"
#include "platform/browser.h"
#include "platform/linux/event_loop.h"
#include "platform/linux/xdg_open.h"
#include "tray/linux/tray_facility.h"
#include "tray/tray_app.h"

namespace nl::app {

namespace {

// The end-to-end test puts a recording stand-in where xdg-open would be. The variable's name says
// what it is for; unset or not an absolute path, the launcher looks for xdg-open on PATH as usual.
constexpr char kTestLauncherVariable[] = "NETLANTERN_TEST_XDG_OPEN";

tray::OpenUrl browser_launcher() {
  const char* stand_in = std::getenv(kTestLauncherVariable);
  if (stand_in == nullptr || stand_in[0] != '/') {
    return [](const std::string& url) { return browser::open_in_default_browser(url); };
  }
  return [program = std::string(stand_in)](const std::string& url) {
    return browser::open_with_xdg_open(program, url);
  };
}

}  // namespace

EntryResult run_tray_mode() {
  // The loop has no polling mode: it always sleeps in poll until a descriptor or a post wakes it.
  auto loop = platform::EventLoop<tray::TrayEvent>::create();
  if (!loop) return EntryError{EventLoopError{loop.error().message}};
  std::optional<std::string> bus_lost;

  tray::LinuxTrayOptions options;
  options.watcher.watch = [&loop](int fd, short events, std::function<void(short)> on_ready) {
    return platform::watch_fd(*loop, fd, events, std::move(on_ready));
  };
  options.watcher.unwatch = [&loop](std::uint64_t watch) { platform::unwatch_fd(*loop, watch); };
  options.on_bus_lost = [&loop, &bus_lost](std::string reason) {
    bus_lost = std::move(reason);
    loop->request_exit();
  };
  options.write_error = tray::write_to_standard_error;

  tray::TrayPlatform tray_platform;
  tray_platform.facility = tray::make_linux_tray_facility(std::move(options));
  tray_platform.open_url = browser_launcher();
  // The loop outlives the app, whose icon unwatches the bus on its way out.
  auto ran = run_tray_app(*loop, std::move(tray_platform));
  if (ran && bus_lost)
    return EntryError{TextError{"Netlantern lost the session bus: " + *bus_lost}};
  return ran;
}

}  // namespace nl::app
