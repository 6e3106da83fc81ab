// One discovery session: browses _http._tcp and _https._tcp and keeps the websites present now.
// Workers report through a channel; the owner's thread applies the reports only in poll(), so
// everything the owner reads is the picture as of its last poll. Use on the owner's thread only.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "discovery/browse_client.h"
#include "discovery/report.h"
#include "discovery/site.h"

namespace nl::discovery {

class SiteDiscovery {
 public:
  // Starts browsing on the mDNS client. Never fails: a failure is held as the error text.
  static SiteDiscovery start();
  // The same on the client that `create_client` gives.
  static SiteDiscovery start(const ClientFactory& create_client);

  // A session fed by whoever holds the senders of `reports`; `client`, when given, takes its
  // commands (reconfirmations, the shutdown at the end).
  explicit SiteDiscovery(ReportReceiver reports, std::shared_ptr<BrowseClient> client = nullptr);

  SiteDiscovery(SiteDiscovery&& other) noexcept = default;
  SiteDiscovery& operator=(SiteDiscovery&& other) noexcept;
  SiteDiscovery(const SiteDiscovery&) = delete;
  SiteDiscovery& operator=(const SiteDiscovery&) = delete;
  // Asks the client to shut down without waiting; the workers then end by themselves.
  ~SiteDiscovery();

  // Applies every waiting report in arrival order, without waiting for more. True when the site
  // list, the error text or multicast_blocked() changed.
  bool poll();
  // A copy of the sites, by name without regard to case, http before https, then by full name.
  std::vector<DiscoveredSite> snapshot() const;
  const std::optional<std::string>& last_error() const { return error_; }
  std::optional<std::string> take_error();
  // Whether multicast answers do not reach this computer (a firewall, most likely): the sites then
  // come from unicast answers, renewed every 15 s at most. As of the last poll; not an error.
  bool multicast_blocked() const { return multicast_blocked_; }
  // Hints that these sites (by full name) may be gone without a goodbye, say because the user is
  // looking at them: the client asks for them again, and a site that does not answer within 10 s
  // comes as a removal to a later poll. Sites heard from in the last 10 s, or asked about in the
  // last 30 s, are left alone. Nothing happens without a client.
  void reconfirm(std::vector<std::string> full_names);
  // The same for every instance the client knows, whether it became a site or not.
  void reconfirm_all();

 private:
  void end();

  std::shared_ptr<BrowseClient> client_;  // none when creating or browsing failed, or ended
  ReportReceiver reports_;
  std::map<std::string, DiscoveredSite> sites_;  // by full name, byte-wise (unsigned) order
  std::optional<std::string> error_;             // the latest failure text
  bool multicast_blocked_ = false;
};

// The snapshot order: lower-cased name, then plain HTTP first (ties are left to a stable sort).
bool site_display_before(const DiscoveredSite& a, const DiscoveredSite& b);

}  // namespace nl::discovery
