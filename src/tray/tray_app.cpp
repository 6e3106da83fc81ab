#include "tray/tray_app.h"

#include <cstdio>
#include <exception>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "text/characters.h"
#include "text/whitespace.h"

namespace nl::tray {

void write_to_standard_error(std::string_view bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), stderr);
  std::fflush(stderr);
}

Result<Ok> start_refresh_ticker(EventPoster poster) {
  try {
    std::thread([poster = std::move(poster)] {
      run_refresh_ticker(poster, [] { std::this_thread::sleep_for(kRefreshPeriod); });
    }).detach();
    return Ok{};
  } catch (const std::exception& failure) {
    return make_error(failure.what());
  }
}

void run_refresh_ticker(const EventPoster& poster, const std::function<void()>& wait) {
  do {
    wait();
  } while (poster.post(TrayEvent{TrayEvent::Refresh{}}));
}

std::string status_line_text(std::string_view message) {
  return text::shorten_with_ellipsis(text::join_white_space(message), kStatusMaxCharacters);
}

TrayApp::TrayApp(discovery::SiteDiscovery session, EventPoster loop_poster, TrayPlatform services)
    : platform(std::move(services)),
      discovery(std::move(session)),
      poster(std::move(loop_poster)) {}

TrayApp::~TrayApp() {
  // Members would go in reverse order; the session is to end before the icon leaves.
  { discovery::SiteDiscovery ending = std::move(discovery); }
  tray.reset();
}

void TrayApp::set_status(std::string_view message, std::chrono::steady_clock::time_point now) {
  std::string line(message);
  line += '\n';
  platform.write_error(line);
  status = StatusLine{status_line_text(message), now + kStatusLifetime};
}

Result<TrayState> TrayApp::create_tray() {
  TrayFacility& facility = *platform.facility;
  auto pixels = platform.application_icon();
  if (!pixels) return pixels.error();
  auto image =
      facility.make_tray_icon_image(std::move(pixels->pixels), pixels->width, pixels->height);
  if (!image) return image.error();
  auto icon = facility.build_tray_icon(
      TrayIconOptions{std::string(kTrayTooltip), std::move(image).value(), true});
  if (!icon) return icon.error();
  TrayState state{std::move(icon).value(), TrayMenu{}};
  const MenuSources sources{platform.application_icon, platform.launch_at_login.is_enabled};
  // On failure `state` goes out of scope here, and with it the icon just built.
  if (auto rebuilt = rebuild_menu(facility, state.menu, sources, {}, std::nullopt); !rebuilt) {
    return rebuilt.error();
  }
  return state;
}

void TrayApp::started() {
  if (tray) return;
  auto created = create_tray();
  if (!created) {
    platform.write_error("Could not create the Netlantern tray icon: " + created.error().message +
                         "\n");
    tray_failed = true;
    platform.exit_loop();
    return;
  }
  tray = std::move(created).value();
  platform.facility->set_menu_choice_handler([forward = poster](std::string id) {
    // A choice made while the loop is ending is dropped.
    (void)forward.post(TrayEvent{TrayEvent::MenuChosen{std::move(id)}});
  });
  // An opening gets a cycle of its own, so what the menu shows is as fresh as it can be.
  platform.facility->set_menu_opened_handler(
      [forward = poster] { (void)forward.post(TrayEvent{TrayEvent::MenuOpened{}}); });
  platform.facility->set_resumed_from_sleep_handler(
      [forward = poster] { (void)forward.post(TrayEvent{TrayEvent::ResumedFromSleep{}}); });
  // Without a ticker the tray still answers menu choices; the menu only follows discovery less.
  if (auto started = platform.start_ticker(poster); !started) {
    platform.write_error("Could not start the refresh ticker: " + started.error().message + "\n");
  }
}

void TrayApp::refresh_menu() {
  if (!tray) return;
  const MenuSources sources{platform.application_icon, platform.launch_at_login.is_enabled};
  const std::optional<std::string> status_text =
      status ? std::optional<std::string>(status->text) : std::nullopt;
  auto rebuilt = rebuild_menu(*platform.facility, tray->menu, sources, discovery.snapshot(),
                              status_text, door_hint);
  if (!rebuilt) {
    platform.write_error("Could not update tray menu: " + rebuilt.error().message + "\n");
  }
}

bool TrayApp::follow_door() {
  const bool blocked = discovery.multicast_blocked();
  if (blocked == door_hint.has_value()) return false;
  if (!blocked) {
    door_hint.reset();
    return true;
  }
  // Said once per closing; the firewall is asked then, not on every cycle.
  door_hint = std::string(closed_door_hint(platform.firewall_facts()));
  platform.write_error(*door_hint + "\n");
  return true;
}

void TrayApp::handle(const TrayEvent& event) {
  // 1. Poll discovery, and follow whether multicast answers come through.
  bool changed = discovery.poll();
  changed = follow_door() || changed;

  // 2. Expire the status line.
  const auto now = platform.now();
  if (status && now >= status->expires_at) {
    status.reset();
    changed = true;
  }

  // 3. Show the session's error.
  if (auto error = discovery.take_error()) {
    set_status(*error, now);
    changed = true;
  }

  // 4. Act on a menu choice; quit ends the cycle at once, without a last rebuild.
  if (const auto* chosen = std::get_if<TrayEvent::MenuChosen>(&event.value)) {
    if (chosen->id == kQuitId) {
      platform.exit_loop();
      return;
    }
    changed = act_on_choice(chosen->id, now) || changed;
  }

  // 5. Rebuild when something shown changed.
  if (changed) refresh_menu();

  // 6. Hint that sites may be gone: the ones about to be looked at, or all after sleep.
  if (std::holds_alternative<TrayEvent::MenuOpened>(event.value)) {
    reconfirm_shown_sites();
  } else if (std::holds_alternative<TrayEvent::ResumedFromSleep>(event.value)) {
    // Devices may have been switched off or carried away while the computer slept.
    discovery.reconfirm_all();
  }
}

bool TrayApp::act_on_choice(const std::string& id, std::chrono::steady_clock::time_point now) {
  if (id == kAutostartId) {
    const bool enabled = platform.launch_at_login.is_enabled();
    if (auto switched = platform.launch_at_login.set(!enabled); !switched) {
      set_status("Could not change launch at login: " + switched.error().message, now);
    }
    return true;  // the check mark is to show the setting as it is now
  }
  if (!tray) return false;
  const auto found = tray->menu.site_urls.find(id);
  // An id of an older menu, or of a row that opens nothing.
  if (found == tray->menu.site_urls.end()) return false;
  auto opened = platform.open_url(found->second);
  // Whether it is still there: one that went without a goodbye leaves within seconds.
  if (const auto name = tray->menu.site_full_names.find(id);
      name != tray->menu.site_full_names.end()) {
    discovery.reconfirm({name->second});
  }
  if (opened) return false;
  set_status("Could not open browser: " + opened.error().message, now);
  return true;
}

void TrayApp::reconfirm_shown_sites() {
  // The user is about to look at them: a site whose device went without a goodbye is asked for
  // and leaves the menu within seconds instead of lingering until its records expire.
  if (!tray) return;
  std::vector<std::string> shown;
  shown.reserve(tray->menu.site_full_names.size());
  for (const auto& [id, full_name] : tray->menu.site_full_names) shown.push_back(full_name);
  discovery.reconfirm(std::move(shown));
}

}  // namespace nl::tray
