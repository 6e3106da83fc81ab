// The tray program's event-loop handler: puts up the icon with its menu, keeps the menu in step
// with discovery, carries out menu choices and shows problems for a while as a status line.
// Every member is touched on the event-loop thread only; the ticker thread only posts.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "discovery/session.h"
#include "image/rgba_image.h"
#include "tray/firewall.h"
#include "tray/menu_model.h"
#include "tray/tray_event.h"
#include "tray/tray_facility.h"

namespace nl::tray {

inline constexpr std::string_view kTrayTooltip = "Netlantern \u00B7 websites on your network";
inline constexpr std::chrono::milliseconds kRefreshPeriod{250};
inline constexpr std::chrono::seconds kStatusLifetime{8};
inline constexpr std::size_t kStatusMaxCharacters = 48;

struct StatusLine {
  std::string text;  // one line, at most kStatusMaxCharacters characters
  std::chrono::steady_clock::time_point expires_at;
};

struct TrayState {
  TrayIconHandle icon_handle;  // destroying it removes the icon
  TrayMenu menu;
};

// Writes the bytes to standard error unchanged.
void write_to_standard_error(std::string_view bytes);

// Starts a detached thread that runs run_refresh_ticker with a 250 ms sleep.
Result<Ok> start_refresh_ticker(EventPoster poster);

// Until a post fails: wait, then post Refresh.
void run_refresh_ticker(const EventPoster& poster, const std::function<void()>& wait);

// Everything the controller reaches outside itself; each piece can be replaced in tests. The
// facility, exit_loop and open_url have no default: the entry point supplies them.
struct TrayPlatform {
  std::unique_ptr<TrayFacility> facility;
  std::function<void()> exit_loop;  // asks the event loop to return
  OpenUrl open_url;
  MonotonicClock now = std::chrono::steady_clock::now;
  LaunchAtLogin launch_at_login;
  std::function<Result<image::RgbaImage>()> application_icon = decode_application_icon;
  std::function<void(std::string_view bytes)> write_error = write_to_standard_error;
  std::function<Result<Ok>(EventPoster)> start_ticker = start_refresh_ticker;
  // Asked once each time multicast answers stop coming through, for the hint's cause.
  std::function<FirewallFacts()> firewall_facts = read_firewall_facts;
};

// The text a status line shows for a message: one line with single spaces, cut to 48 characters.
std::string status_line_text(std::string_view message);

struct TrayApp {
  TrayApp(discovery::SiteDiscovery session, EventPoster loop_poster, TrayPlatform services);
  TrayApp(const TrayApp&) = delete;
  TrayApp& operator=(const TrayApp&) = delete;
  // Ends the discovery session first, then removes the icon.
  ~TrayApp();

  // The start-up call, once the event loop runs: creates the tray unless it exists.
  void started();
  // One update cycle.
  void handle(const TrayEvent& event);
  // Writes the message and a line feed to standard error and shows it for 8 seconds from `now`.
  void set_status(std::string_view message, std::chrono::steady_clock::time_point now);

  TrayPlatform platform;  // first, so the facility outlives everything it made
  discovery::SiteDiscovery discovery;
  EventPoster poster;
  std::optional<TrayState> tray;
  std::optional<StatusLine> status;
  // The line under the header while multicast answers do not reach us (discovery's
  // multicast_blocked), with what the firewall tells of the cause.
  std::optional<std::string> door_hint;
  bool tray_failed = false;

 private:
  Result<TrayState> create_tray();
  // Shows or drops the hint line as discovery's multicast_blocked() says; true when it changed.
  bool follow_door();
  // Step 4 of the update cycle for a choice other than quit: true when something shown changed.
  bool act_on_choice(const std::string& id, std::chrono::steady_clock::time_point now);
  void refresh_menu();
  void reconfirm_shown_sites();
};

}  // namespace nl::tray
