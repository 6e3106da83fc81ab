#include "app/tray_mode.h"

#include <string>
#include <utility>

#include "discovery/session.h"

namespace nl::app {

EntryResult run_tray_app(platform::EventLoop<tray::TrayEvent>& loop, tray::TrayPlatform platform) {
  platform.exit_loop = [&loop] { loop.request_exit(); };
  tray::TrayApp app(discovery::SiteDiscovery::start(),
                    tray::EventPoster{[proxy = loop.proxy()](tray::TrayEvent event) {
                      return proxy.post(std::move(event));
                    }},
                    std::move(platform));
  if (auto ran = loop.run(app); !ran) return EntryError{EventLoopError{ran.error().message}};
  if (app.tray_failed) return EntryError{TextError{std::string(kNoTrayHostText)}};
  return Ok{};
}

}  // namespace nl::app
