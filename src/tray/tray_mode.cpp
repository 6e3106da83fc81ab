/*
 * Starts site discovery, runs the tray app as the loop's handler until the loop ends, and turns
 * the way it ended into the entry result.
 */
#include "tray/tray_mode.h"

#include <string>
#include <utility>

#include "discovery/session.h"

namespace nl::tray {

EntryResult run_tray_app(platform::EventLoop<TrayEvent>& loop, TrayPlatform platform) {
  // Must be set before platform is moved into the app. It holds the loop by reference.
  platform.exit_loop = [&loop] { loop.request_exit(); };
  TrayApp app(discovery::SiteDiscovery::start(),
              EventLoopProxy{
                  [proxy = loop.proxy()](TrayEvent event) { return proxy.post(std::move(event)); }},
              std::move(platform));
  // A loop failure is reported ahead of a failed tray.
  if (auto ran = loop.run(app); !ran) return EntryError{EventLoopError{ran.error().message}};
  if (app.tray_failed) return EntryError{TextError{std::string(kNoTrayHostText)}};
  return Ok{};
}

}  // namespace nl::tray
