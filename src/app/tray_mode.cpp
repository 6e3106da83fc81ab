#include "app/tray_mode.h"

#include <string>
#include <utility>

#include "discovery/session.h"

namespace nl::app {

namespace {

// The loop calls its handler's resumed() once at start: for the tray that is its start-up.
struct TrayLoopHandler {
  tray::TrayApp& app;
  void resumed() { app.started(); }
  void handle(const tray::TrayEvent& event) { app.handle(event); }
};

}  // namespace

EntryResult run_tray_app(platform::EventLoop<tray::TrayEvent>& loop, tray::TrayPlatform platform) {
  platform.exit_loop = [&loop] { loop.request_exit(); };
  tray::TrayApp app(discovery::SiteDiscovery::start(),
                    tray::EventPoster{[proxy = loop.proxy()](tray::TrayEvent event) {
                      return proxy.post(std::move(event));
                    }},
                    std::move(platform));
  TrayLoopHandler handler{app};
  if (auto ran = loop.run(handler); !ran) return EntryError{EventLoopError{ran.error().message}};
  if (app.tray_failed) return EntryError{TextError{std::string(kNoTrayHostText)}};
  return Ok{};
}

}  // namespace nl::app
