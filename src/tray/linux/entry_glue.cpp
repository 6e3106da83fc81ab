// The netlantern program's Linux glue: tray mode runs the StatusNotifierItem facility on the poll
// loop.
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "discovery/session.h"
#include "platform/browser.h"
#include "platform/event_loop.h"
#include "platform/linux/xdg_open.h"
#include "tray/command_line.h"
#include "tray/controller.h"
#include "tray/linux/tray_facility.h"

namespace nl::tray {

namespace {

// The end-to-end test puts a recording stand-in where xdg-open would be. The variable's name says
// what it is for; unset or not an absolute path, the launcher looks for xdg-open on PATH as usual.
constexpr char kTestLauncherVariable[] = "NETLANTERN_TEST_XDG_OPEN";

OpenUrl browser_launcher() {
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
  auto loop = platform::EventLoop<TrayEvent>::create();
  if (!loop) return EntryError{EventLoopError{loop.error().message}};
  std::optional<std::string> bus_lost;

  LinuxTrayOptions options;
  options.watcher.watch = [&loop](int fd, short events, std::function<void(short)> on_ready) {
    return loop->watch_fd(fd, events, std::move(on_ready));
  };
  options.watcher.unwatch = [&loop](std::uint64_t watch) { loop->unwatch_fd(watch); };
  options.on_bus_lost = [&loop, &bus_lost](std::string reason) {
    bus_lost = std::move(reason);
    loop->request_exit();
  };
  options.write_error = write_to_standard_error;

  TrayPlatform tray_platform;
  tray_platform.facility = make_linux_tray_facility(std::move(options));
  tray_platform.exit_loop = [&loop] { loop->request_exit(); };
  tray_platform.open_url = browser_launcher();
  // Declared after the loop so that it goes first: the icon unwatches the bus on its way out.
  TrayApp app(discovery::SiteDiscovery::start(),
              EventLoopProxy{[proxy = loop->proxy()](TrayEvent event) {
                return proxy.post(std::move(event));
              }},
              std::move(tray_platform));
  if (auto ran = loop->run(app); !ran) return EntryError{EventLoopError{ran.error().message}};
  if (app.tray_failed) {
    return EntryError{TextError{"Netlantern needs a desktop with a system tray host"}};
  }
  if (bus_lost) return EntryError{TextError{"Netlantern lost the session bus: " + *bus_lost}};
  return Ok{};
}

}  // namespace nl::tray
