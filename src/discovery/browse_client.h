// What a discovery session needs of the mDNS/DNS-SD client, as an interface so that the session
// can run on the real client or on a scripted one.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "mdns/client.h"

namespace nl::discovery {

template <typename T>
class EventSource {
 public:
  virtual ~EventSource() = default;
  // Waits for the next event; none once the source has ended. Called from one worker thread.
  virtual std::optional<T> receive() = 0;
};

using BrowseEvents = std::unique_ptr<EventSource<mdns::BrowseEvent>>;
using ClientEvents = std::unique_ptr<EventSource<mdns::ClientEvent>>;

// Errors are the client's own one-line texts, passed on unchanged.
class BrowseClient {
 public:
  virtual ~BrowseClient() = default;
  virtual Result<BrowseEvents> browse(std::string_view service_type) = 0;
  virtual Result<ClientEvents> monitor() = 0;
  // Hints that these instances (or every one) may be gone: the client asks again and reports
  // removed those that do not answer. Never waits; any failure is ignored.
  virtual void reconfirm(std::vector<std::string> full_names) = 0;
  virtual void reconfirm_all() = 0;
  // Asks the client to stop, which ends every source; never waits, and any failure is ignored.
  virtual void shutdown() = 0;
};

using ClientFactory = std::function<Result<std::shared_ptr<BrowseClient>>()>;

// The real client on the mDNS port 5353.
Result<std::shared_ptr<BrowseClient>> create_mdns_client();
// The session's view of an mDNS client made elsewhere (tests start one on their own transport).
std::shared_ptr<BrowseClient> browse_client_of(std::shared_ptr<mdns::Client> client);

}  // namespace nl::discovery
