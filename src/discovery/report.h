// What the discovery workers tell the session, and the channel that carries it.
#pragma once

#include <string>
#include <variant>

#include "discovery/channel.h"
#include "discovery/site.h"

namespace nl::discovery {

struct SiteReport {
  struct Site {  // an instance resolved into a website
    DiscoveredSite site;
  };
  struct Removed {  // an instance is gone
    std::string full_name;
  };
  struct Error {  // a refused instance or a client failure
    std::string text;
  };
  // Whether multicast answers reach this computer (see mdns::ClientEvent): not a failure.
  struct Multicast {
    bool blocked = false;
  };
  std::variant<Site, Removed, Error, Multicast> value;
};

using ReportSender = Sender<SiteReport>;
using ReportReceiver = Receiver<SiteReport>;

}  // namespace nl::discovery
