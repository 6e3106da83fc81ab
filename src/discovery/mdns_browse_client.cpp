// Binds the session's client interface to the mDNS/DNS-SD client.
#include <utility>

#include "discovery/browse_client.h"
#include "discovery/session.h"

namespace nl::discovery {
namespace {

// Adapts one client stream to the interface the workers read. receive() forwards unchanged, so
// waiting and the final empty result are the stream's own.
template <typename T>
class StreamSource final : public EventSource<T> {
 public:
  explicit StreamSource(mdns::EventStream<T> stream) : stream_(std::move(stream)) {}
  std::optional<T> receive() override { return stream_.receive(); }

 private:
  mdns::EventStream<T> stream_;  // safe to outlive the client
};

class MdnsBrowseClient final : public BrowseClient {
 public:
  explicit MdnsBrowseClient(std::shared_ptr<mdns::Client> client) : client_(std::move(client)) {}

  Result<BrowseEvents> browse(std::string_view service_type) override {
    auto stream = client_->browse(service_type);
    // The client's own error type stops here: only its text crosses into the session's Result.
    if (!stream) return make_error(stream.error().text());
    return BrowseEvents(
        std::make_unique<StreamSource<mdns::BrowseEvent>>(std::move(stream.value())));
  }

  Result<ClientEvents> monitor() override {
    auto stream = client_->monitor();
    if (!stream) return make_error(stream.error().text());
    return ClientEvents(
        std::make_unique<StreamSource<mdns::ClientEvent>>(std::move(stream.value())));
  }

  void reconfirm(std::vector<std::string> full_names) override {
    (void)client_->reconfirm(std::move(full_names));
  }
  void reconfirm_all() override { (void)client_->reconfirm_all(); }

  void shutdown() override { (void)client_->shutdown(); }

 private:
  // Shared with whoever made the client. Destroying this adapter sends no shutdown; that happens
  // only through shutdown(), which SiteDiscovery::end() calls.
  std::shared_ptr<mdns::Client> client_;
};

}  // namespace

std::shared_ptr<BrowseClient> browse_client_of(std::shared_ptr<mdns::Client> client) {
  return std::make_shared<MdnsBrowseClient>(std::move(client));
}

// Has the signature of ClientFactory, so start() can pass it as it is. A creation failure travels
// back as text, which the session then holds as its error.
Result<std::shared_ptr<BrowseClient>> create_mdns_client() {
  auto client = mdns::Client::create(mdns::ClientOptions{.port = net::kMdnsPort});
  if (!client) return make_error(client.error().text());
  return browse_client_of(std::move(client.value()));
}

// Only this overload names the real client; the one it calls works with whatever the factory
// returns.
SiteDiscovery SiteDiscovery::start() {
  return start(create_mdns_client);
}

}  // namespace nl::discovery
