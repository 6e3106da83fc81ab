// The mDNS/DNS-SD client: browse service types on the local link and resolve their instances
// (RFC 6762, RFC 6763). One I/O thread of its own drives the protocol engine over the transport.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "mdns/service.h"
#include "net/net.h"

namespace nl::mdns {

// The two kinds of client failure; text() is what users see.
struct ClientError {
  enum class Kind { shut_down, message };
  Kind kind = Kind::message;
  std::string detail;  // the message

  // "daemon has shut down", or the message.
  std::string text() const;
};

template <typename T>
using ClientResult = Result<T, ClientError>;

struct BrowseEvent {
  enum class Kind {
    search_started,
    service_found,
    service_resolved,
    service_removed,
    search_stopped
  };
  Kind kind = Kind::search_started;
  std::string service_type;
  std::string full_name;                    // found / resolved / removed
  std::optional<ResolvedService> resolved;  // service_resolved only
};

struct ClientEvent {
  // shut_down: the one event of the status stream, sent when the I/O thread has finished.
  // limit_reached: a flood filled a cache or browse limit and the least useful entries now go;
  // said once per limit. Not an error: browsing goes on with what matters.
  // multicast_blocked: multicast answers do not reach this computer on some interface (a firewall
  // dropping inbound UDP to port 5353, most likely); services are found through the unicast
  // answers to one-shot queries, and the list is renewed every 15 s at most. Not an error either.
  // multicast_restored: they reach it again everywhere. A monitor that starts while multicast is
  // blocked hears multicast_blocked first.
  enum class Kind {
    error,
    interfaces_changed,
    shut_down,
    limit_reached,
    multicast_blocked,
    multicast_restored
  };
  Kind kind = Kind::error;
  std::optional<ClientError> error;  // error only
  std::string message;               // limit_reached only
};

namespace detail {
template <typename T>
class EventQueue;
}

// One consumer's view of an event sequence. Ends (receive gives none) after the client shuts down
// and every queued event has been taken. Safe to outlive the client.
template <typename T>
class EventStream {
 public:
  explicit EventStream(std::shared_ptr<detail::EventQueue<T>> queue);
  ~EventStream();
  EventStream(EventStream&&) noexcept;
  EventStream& operator=(EventStream&&) noexcept;

  std::optional<T> receive();  // waits for the next event; none once the stream has ended

 private:
  std::shared_ptr<detail::EventQueue<T>> queue_;
};

struct ClientOptions {
  std::uint16_t port = net::kMdnsPort;
};

class Client {
 public:
  // Opens the transport and starts the I/O thread.
  static ClientResult<std::shared_ptr<Client>> create(const ClientOptions& options = {});
  virtual ~Client() = default;

  // Starts browsing a service type such as "_http._tcp.local." (the final dot optional). The stream
  // begins with search_started and ends with search_stopped after shutdown. Fails with a message
  // for a type that is no valid name, and with shut_down after shutdown().
  virtual ClientResult<EventStream<BrowseEvent>> browse(std::string_view service_type) = 0;
  // The client's own events: errors, interface changes and notices (a flood reaching a cache or
  // browse limit, said once per limit; multicast blocked and restored). Ends after shutdown.
  virtual ClientResult<EventStream<ClientEvent>> monitor() = 0;
  // A hint that these instances (full names as browse events give them) may be gone without a
  // goodbye: the I/O thread asks for their SRV and address records again, and those that get no
  // answer within 10 s are reported removed (RFC 6762 §10.4). An instance heard in the last 10 s,
  // or reconfirmed in the last 30 s, is left alone. Fails with shut_down after shutdown().
  virtual ClientResult<Ok> reconfirm(std::vector<std::string> full_names) = 0;
  // The same for every instance the client knows; a change of the interfaces does it by itself.
  virtual ClientResult<Ok> reconfirm_all() = 0;
  // Asks the I/O thread to stop without waiting for it; every stream then ends. The status stream
  // carries one shut_down event when the thread has finished. A second call fails with shut_down.
  // Dropping the last handle shuts down too, and waits for the thread (it stops promptly).
  virtual ClientResult<EventStream<ClientEvent>> shutdown() = 0;
};

}  // namespace nl::mdns
