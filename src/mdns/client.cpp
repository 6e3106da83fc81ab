#include "mdns/client.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>

#include "mdns/client_internal.h"
#include "mdns/engine.h"
#include "mdns/event_queue.h"
#include "mdns/wire.h"

namespace nl::mdns {

std::string ClientError::text() const {
  return kind == Kind::shut_down ? "daemon has shut down" : detail;
}

template <typename T>
EventStream<T>::EventStream(std::shared_ptr<detail::EventQueue<T>> queue)
    : queue_(std::move(queue)) {}

template <typename T>
EventStream<T>::~EventStream() {
  if (queue_) queue_->abandon();
}

template <typename T>
EventStream<T>::EventStream(EventStream&& other) noexcept : queue_(std::move(other.queue_)) {}

template <typename T>
EventStream<T>& EventStream<T>::operator=(EventStream&& other) noexcept {
  if (this != &other) {
    if (queue_) queue_->abandon();
    queue_ = std::move(other.queue_);
  }
  return *this;
}

template <typename T>
std::optional<T> EventStream<T>::receive() {
  return queue_ ? queue_->pop() : std::nullopt;
}

template class EventStream<BrowseEvent>;
template class EventStream<ClientEvent>;

namespace {

using BrowseQueue = detail::EventQueue<BrowseEvent>;
using ClientQueue = detail::EventQueue<ClientEvent>;

// The longest wait on the transport, so that nothing depends on one wake-up alone.
constexpr auto kMaxWait = std::chrono::seconds(1);
// Sends failing on every interface this long is reported; shorter gaps (a link going down) are
// bridged by the query schedule's retries.
constexpr auto kSendFailureGrace = std::chrono::seconds(5);

ClientError message_error(std::string text) {
  return ClientError{ClientError::Kind::message, std::move(text)};
}

class ClientImpl final : public Client {
 public:
  ClientImpl(std::unique_ptr<net::Transport> transport, detail::InterfaceLister lister,
             std::vector<net::NetworkInterface> interfaces, EngineOptions options,
             MonotonicClock clock)
      : transport_(std::move(transport)),
        lister_(std::move(lister)),
        clock_(std::move(clock)),
        interfaces_(std::move(interfaces)),
        engine_(options) {
    thread_ = std::thread([this] { run(); });
  }

  ~ClientImpl() override {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    transport_->wake();
    thread_.join();
  }

  ClientResult<EventStream<BrowseEvent>> browse(std::string_view service_type) override {
    const auto type = name_from_text(service_type);
    if (!type) return message_error("invalid service type: " + std::string(service_type));
    // Every event names the type in one form, with its final dot, as resolved services do.
    const std::string type_text = name_to_text(*type);
    auto queue = std::make_shared<BrowseQueue>();
    {
      std::lock_guard lock(mutex_);
      if (stop_) return ClientError{ClientError::Kind::shut_down, {}};
      BrowseEvent started;
      started.kind = BrowseEvent::Kind::search_started;
      started.service_type = type_text;
      queue->push(std::move(started));
      requests_.push_back({type_text, queue});
    }
    transport_->wake();
    return EventStream<BrowseEvent>(queue);
  }

  ClientResult<EventStream<ClientEvent>> monitor() override {
    auto queue = std::make_shared<ClientQueue>();
    std::lock_guard lock(mutex_);
    if (stop_) return ClientError{ClientError::Kind::shut_down, {}};
    // A failure that still stands reaches a monitor that came after it, too.
    for (const auto& [cause, error] : standing_errors_) queue->push(error_event(error));
    if (multicast_blocked_) queue->push(door_event(true));
    monitors_.push_back(queue);
    return EventStream<ClientEvent>(queue);
  }

  ClientResult<Ok> reconfirm(std::vector<std::string> full_names) override {
    return post_reconfirmation({std::move(full_names), false});
  }

  ClientResult<Ok> reconfirm_all() override { return post_reconfirmation({{}, true}); }

  ClientResult<EventStream<ClientEvent>> shutdown() override {
    auto queue = std::make_shared<ClientQueue>();
    {
      std::lock_guard lock(mutex_);
      if (stop_) return ClientError{ClientError::Kind::shut_down, {}};
      stop_ = true;
      status_ = queue;
    }
    transport_->wake();
    return EventStream<ClientEvent>(queue);
  }

 private:
  struct Request {
    std::string service_type;
    std::shared_ptr<BrowseQueue> queue;
  };
  enum class Cause { join, send };
  struct ActiveBrowse {
    std::string service_type;  // with its final dot
    std::shared_ptr<BrowseQueue> queue;
  };
  struct Reconfirmation {
    std::vector<std::string> full_names;
    bool every_instance = false;
  };

  ClientResult<Ok> post_reconfirmation(Reconfirmation reconfirmation) {
    {
      std::lock_guard lock(mutex_);
      if (stop_) return ClientError{ClientError::Kind::shut_down, {}};
      reconfirmations_.push_back(std::move(reconfirmation));
    }
    transport_->wake();
    return Ok{};
  }

  // Starts what reconfirm() and reconfirm_all() asked for; the queries go with the next advance.
  void take_reconfirmations(TimePoint now) {
    std::vector<Reconfirmation> taken;
    {
      std::lock_guard lock(mutex_);
      taken.swap(reconfirmations_);
    }
    for (const auto& r : taken) {
      if (r.every_instance) {
        engine_.reconfirm_all(now);
      } else {
        engine_.reconfirm(r.full_names, now);
      }
    }
  }

  // The I/O thread: the only user of the engine and (apart from wake) of the transport.
  void run() {
    join_all(interfaces_);
    engine_.set_interfaces(interfaces_, clock_());
    for (;;) {
      if (!take_requests()) break;
      auto now = clock_();
      take_reconfirmations(now);
      engine_.advance(now);
      flush();
      const auto deadline = std::min(engine_.next_deadline(), now + kMaxWait);
      const auto wait = std::chrono::ceil<std::chrono::milliseconds>(
          std::max(deadline - now, Clock::duration::zero()));
      auto event = transport_->wait(wait);
      now = clock_();
      if (auto* datagram = std::get_if<net::Datagram>(&event)) {
        InboundPacket packet{datagram->data,        datagram->source,    datagram->interface_index,
                             datagram->destination, datagram->hop_limit, datagram->one_shot};
        engine_.receive(packet, now);
      } else if (std::holds_alternative<net::InterfacesChanged>(event)) {
        // The transport says when the list may have changed: the system's notices, a lost
        // notice, or (where the system sends none) its own re-listing.
        refresh_interfaces(now);
      }
    }
    finish();
  }

  // Starts what browse() asked for; false once shutdown is requested.
  bool take_requests() {
    std::vector<Request> requests;
    {
      std::lock_guard lock(mutex_);
      if (stop_) return false;
      requests.swap(requests_);
    }
    for (auto& request : requests) {
      auto id = engine_.add_browse(request.service_type, clock_());
      if (id) browses_[*id] = {request.service_type, std::move(request.queue)};
    }
    // A browse whose stream was dropped stops querying.
    std::erase_if(browses_, [&](const auto& browse) {
      if (!browse.second.queue->abandoned()) return false;
      engine_.remove_browse(browse.first);
      return true;
    });
    return true;
  }

  void refresh_interfaces(TimePoint now) {
    auto listed = lister_();
    if (!listed) return;  // keep what we have; the next notice or relist tries again
    auto& fresh = listed.value();
    if (fresh == interfaces_) return;
    for (const auto& old : interfaces_) {
      auto it = std::find_if(fresh.begin(), fresh.end(),
                             [&](const auto& i) { return i.index == old.index; });
      if (it == fresh.end() || it->addresses != old.addresses) transport_->leave(old);
    }
    std::vector<net::NetworkInterface> joining;
    for (const auto& interface : fresh) {
      auto it = std::find_if(interfaces_.begin(), interfaces_.end(),
                             [&](const auto& i) { return i.index == interface.index; });
      if (it == interfaces_.end() || it->addresses != interface.addresses) {
        joining.push_back(interface);
      }
    }
    join_all(joining);
    interfaces_ = std::move(fresh);
    engine_.set_interfaces(interfaces_, now);
    ClientEvent event;
    event.kind = ClientEvent::Kind::interfaces_changed;
    to_monitors(event);
  }

  // Joins the group on each; when every join fails, monitors hear it once until one succeeds.
  void join_all(const std::vector<net::NetworkInterface>& interfaces) {
    std::optional<std::string> failure;
    bool joined = false;
    for (const auto& interface : interfaces) {
      auto result = transport_->join(interface);
      if (result) {
        joined = true;
      } else {
        failure = interface.name + ": " + result.error().message;
      }
    }
    if (joined) clear_error(Cause::join);
    if (joined || !failure) return;
    report_error(Cause::join,
                 "could not join the mDNS group on any network interface (" + *failure + ")");
  }

  void flush() {
    std::optional<std::string> send_failure;
    bool sent = false;
    for (const auto& packet : engine_.take_packets()) {
      if (!transport_->has_family(packet.family)) continue;
      auto it = std::find_if(interfaces_.begin(), interfaces_.end(),
                             [&](const auto& i) { return i.index == packet.interface_index; });
      if (it == interfaces_.end()) continue;
      // A failed send (link going down, no route for a family) is retried by the schedule.
      auto result =
          transport_->send(packet.data, {net::mdns_group(packet.family), net::kMdnsPort}, *it);
      if (result) {
        sent = true;
      } else {
        send_failure = it->name + ": " + result.error().message;
      }
    }
    note_sends(sent, send_failure);
    // One-shot queries are extra: their failures (no such socket, say) leave the client's own
    // sends to tell whether it can reach the network.
    for (const auto& packet : engine_.take_one_shot_packets()) {
      if (!transport_->has_one_shot(packet.family)) continue;
      auto it = std::find_if(interfaces_.begin(), interfaces_.end(),
                             [&](const auto& i) { return i.index == packet.interface_index; });
      if (it == interfaces_.end()) continue;
      // A follow-up goes by unicast to the one host it asks (RFC 6762 §5.5).
      const auto to = packet.to.value_or(net::mdns_group(packet.family));
      (void)transport_->send_one_shot(packet.data, {to, net::kMdnsPort}, *it);
    }
    for (auto& event : engine_.take_events()) {
      if (event.kind == EngineEvent::Kind::limit_reached) {
        ClientEvent notice;
        notice.kind = ClientEvent::Kind::limit_reached;
        notice.message = std::move(event.message);
        to_monitors(notice);
        continue;
      }
      if (event.kind == EngineEvent::Kind::multicast_blocked ||
          event.kind == EngineEvent::Kind::multicast_restored) {
        const bool blocked = event.kind == EngineEvent::Kind::multicast_blocked;
        std::lock_guard lock(mutex_);
        multicast_blocked_ = blocked;
        std::erase_if(monitors_,
                      [&](const auto& queue) { return !queue->push(door_event(blocked)); });
        continue;
      }
      auto it = browses_.find(event.browse);
      if (it == browses_.end()) continue;
      BrowseEvent out;
      out.service_type = it->second.service_type;
      out.full_name = std::move(event.full_name);
      switch (event.kind) {
        case EngineEvent::Kind::service_found:
          out.kind = BrowseEvent::Kind::service_found;
          break;
        case EngineEvent::Kind::service_resolved:
          out.kind = BrowseEvent::Kind::service_resolved;
          out.resolved = std::move(event.resolved);
          break;
        default:
          out.kind = BrowseEvent::Kind::service_removed;
          break;
      }
      if (!it->second.queue->push(std::move(out))) {
        // Nobody listens any more: stop browsing that type.
        engine_.remove_browse(it->first);
        browses_.erase(it);
      }
    }
  }

  // Every send failing for kSendFailureGrace is reported once; one that goes through ends it.
  void note_sends(bool sent, const std::optional<std::string>& failure) {
    if (sent) {
      failing_since_.reset();
      clear_error(Cause::send);
      return;
    }
    if (!failure) return;  // nothing was sent
    const auto now = clock_();
    if (!failing_since_) failing_since_ = now;
    if (now - *failing_since_ < kSendFailureGrace) return;
    report_error(Cause::send,
                 "could not send mDNS queries on any network interface (" + *failure + ")");
  }

  static ClientEvent door_event(bool blocked) {
    ClientEvent event;
    event.kind =
        blocked ? ClientEvent::Kind::multicast_blocked : ClientEvent::Kind::multicast_restored;
    return event;
  }

  static ClientEvent error_event(const ClientError& error) {
    ClientEvent event;
    event.kind = ClientEvent::Kind::error;
    event.error = error;
    return event;
  }

  // Once per failure until it clears: monitors hear it, later monitors too while it stands.
  void report_error(Cause cause, std::string text) {
    std::lock_guard lock(mutex_);
    if (standing_errors_.contains(cause)) return;
    const auto& error = standing_errors_[cause] = message_error(std::move(text));
    std::erase_if(monitors_, [&](const auto& queue) { return !queue->push(error_event(error)); });
  }

  void clear_error(Cause cause) {
    std::lock_guard lock(mutex_);
    standing_errors_.erase(cause);
  }

  void to_monitors(const ClientEvent& event) {
    std::lock_guard lock(mutex_);
    std::erase_if(monitors_, [&](const auto& queue) { return !queue->push(event); });
  }

  static void stop_browse(BrowseQueue& queue, const std::string& service_type) {
    BrowseEvent stopped;
    stopped.kind = BrowseEvent::Kind::search_stopped;
    stopped.service_type = service_type;
    queue.push(std::move(stopped));
    queue.close();
  }

  void finish() {
    for (const auto& interface : interfaces_) transport_->leave(interface);
    for (auto& [id, browse] : browses_) stop_browse(*browse.queue, browse.service_type);
    std::lock_guard lock(mutex_);
    // Asked for just before shutdown, never started.
    for (auto& request : requests_) stop_browse(*request.queue, request.service_type);
    for (auto& queue : monitors_) queue->close();
    if (status_) {
      ClientEvent done;
      done.kind = ClientEvent::Kind::shut_down;
      status_->push(done);
      status_->close();
    }
  }

  std::unique_ptr<net::Transport> transport_;
  detail::InterfaceLister lister_;
  MonotonicClock clock_;
  std::vector<net::NetworkInterface> interfaces_;  // I/O thread only
  Engine engine_;                                  // I/O thread only
  std::map<int, ActiveBrowse> browses_;            // I/O thread only
  std::optional<TimePoint> failing_since_;         // I/O thread only: first of the failed sends

  std::mutex mutex_;  // guards what follows
  bool stop_ = false;
  std::vector<Request> requests_;
  std::vector<Reconfirmation> reconfirmations_;
  std::vector<std::shared_ptr<ClientQueue>> monitors_;
  std::map<Cause, ClientError> standing_errors_;  // reported and not cleared yet
  bool multicast_blocked_ = false;                // as last reported to the monitors
  std::shared_ptr<ClientQueue> status_;

  std::thread thread_;  // last: starts after everything above exists
};

}  // namespace

namespace detail {

ClientResult<std::shared_ptr<Client>> start_client(std::unique_ptr<net::Transport> transport,
                                                   InterfaceLister list_interfaces,
                                                   EngineOptions options, MonotonicClock clock) {
  auto interfaces = list_interfaces();
  if (!interfaces) {
    return message_error("could not list network interfaces: " + interfaces.error().message);
  }
  try {
    return std::shared_ptr<Client>(
        std::make_shared<ClientImpl>(std::move(transport), std::move(list_interfaces),
                                     std::move(interfaces.value()), options, std::move(clock)));
  } catch (const std::system_error& failure) {
    // The I/O thread could not be started; nothing else in the constructor throws.
    return message_error(std::string("could not start the mDNS I/O thread: ") + failure.what());
  }
}

}  // namespace detail

ClientResult<std::shared_ptr<Client>> Client::create(const ClientOptions& options) {
  auto transport = net::Transport::open(options.port);
  if (!transport) {
    return message_error("could not open the mDNS port: " + transport.error().message);
  }
  EngineOptions engine_options;
  // One-shot answers are told from spoofed ones by the query ID they repeat: not guessable.
  engine_options.query_id_seed = std::random_device{}();
  return detail::start_client(
      std::move(transport.value()), [] { return net::list_interfaces(); }, engine_options);
}

}  // namespace nl::mdns
