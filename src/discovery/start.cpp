// Starting a session: the client, the two browse requests, the monitor, and their workers.
#include <exception>
#include <thread>
#include <utility>

#include "discovery/session.h"

namespace nl::discovery {
namespace {

// Each worker owns its event source and its sending end, so it never touches the session and may
// outlive it; it ends when the source ends (client shut down) or the session stops listening.
void browse_worker(BrowseEvents events, ReportSender sender) {
  while (auto event = events->receive()) {
    SiteReport report;
    switch (event->kind) {
      case mdns::BrowseEvent::Kind::service_resolved: {
        if (!event->resolved) continue;
        auto site = site_from_service(*event->resolved);
        if (site) {
          report.value = SiteReport::Site{std::move(site.value())};
        } else {
          report.value = SiteReport::Error{site.error().message};
        }
        break;
      }
      case mdns::BrowseEvent::Kind::service_removed:
        report.value = SiteReport::Removed{std::move(event->full_name)};
        break;
      default:  // search started, service found, search stopped
        continue;
    }
    if (!sender.send(std::move(report))) return;
  }
}

void monitor_worker(ClientEvents events, ReportSender sender) {
  using Kind = mdns::ClientEvent::Kind;
  while (auto event = events->receive()) {
    SiteReport report;
    if (event->kind == Kind::error && event->error) {
      report.value = SiteReport::Error{event->error->text()};
    } else if (event->kind == Kind::multicast_blocked || event->kind == Kind::multicast_restored) {
      report.value = SiteReport::Multicast{event->kind == Kind::multicast_blocked};
    } else {
      continue;
    }
    if (!sender.send(std::move(report))) return;
  }
}

// Starts a detached thread; false when the system cannot create one.
template <typename Work>
bool spawn_detached(Work work) {
  try {
    std::thread(std::move(work)).detach();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

constexpr const char* kNoThreadText = "Could not start a discovery thread";

}  // namespace

SiteDiscovery SiteDiscovery::start(const ClientFactory& create_client) {
  auto channel = make_channel<SiteReport>();
  ReportSender first_sender = std::move(channel.first);
  SiteDiscovery session(std::move(channel.second));

  auto client = create_client();
  if (!client) {
    session.error_ = client.error().message;
    return session;  // the only sender ends with this scope: the channel reads as disconnected
  }

  // A failed browse request: shut the client down and keep the text. A worker already started
  // runs until the shutdown ends its stream, and what it sent still reaches the session.
  auto fail = [&](std::string text) {
    client.value()->shutdown();
    session.error_ = std::move(text);
    return std::move(session);
  };

  for (auto type : {kHttpServiceType, kHttpsServiceType}) {
    auto events = client.value()->browse(type);
    if (!events) return fail(events.error().message);
    if (!spawn_detached([events = std::move(events.value()), sender = first_sender]() mutable {
          browse_worker(std::move(events), std::move(sender));
        })) {
      return fail(kNoThreadText);
    }
  }

  // Without the monitor the session just runs without the client's error events.
  if (auto events = client.value()->monitor()) {
    if (!spawn_detached(
            [events = std::move(events.value()), sender = std::move(first_sender)]() mutable {
              monitor_worker(std::move(events), std::move(sender));
            })) {
      return fail(kNoThreadText);
    }
  }

  session.client_ = std::move(client.value());
  return session;
}

}  // namespace nl::discovery
