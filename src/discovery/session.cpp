/*
 * Turns the workers' queued reports into the owner's picture of the sites. poll() drains the
 * channel into a map keyed by full name, the latest error text and the multicast flag; snapshot()
 * copies the map out in display order. Commands go the other way, straight to the client, and are
 * dropped when there is none.
 */
#include "discovery/session.h"

#include <algorithm>
#include <type_traits>
#include <utility>

#include "text/case.h"

namespace nl::discovery {

SiteDiscovery::SiteDiscovery(ReportReceiver reports, std::shared_ptr<BrowseClient> client)
    : client_(std::move(client)), reports_(std::move(reports)) {}

SiteDiscovery& SiteDiscovery::operator=(SiteDiscovery&& other) noexcept {
  if (this != &other) {
    // Must come before the assignments: they would drop the old client without the shutdown that
    // ends its workers' sources.
    end();
    client_ = std::move(other.client_);
    reports_ = std::move(other.reports_);
    sites_ = std::move(other.sites_);
    error_ = std::move(other.error_);
    multicast_blocked_ = other.multicast_blocked_;
  }
  return *this;
}

SiteDiscovery::~SiteDiscovery() {
  end();
}

void SiteDiscovery::end() {
  // client_ is emptied first, so a second call does nothing, and neither does the destructor of a
  // moved-from session.
  if (auto client = std::exchange(client_, nullptr)) client->shutdown();
}

bool SiteDiscovery::poll() {
  bool changed = false;
  for (;;) {
    auto next = reports_.try_receive();
    if (!next) return changed;  // empty, or every sender gone: neither is an error
    std::visit(
        [&](auto& report) {
          using Kind = std::decay_t<decltype(report)>;
          if constexpr (std::is_same_v<Kind, SiteReport::Site>) {
            auto found = sites_.find(report.site.full_name);
            if (found == sites_.end()) {
              std::string key = report.site.full_name;
              sites_.emplace(std::move(key), std::move(report.site));
              changed = true;
            } else {
              // Compared before the move below empties the report. A service resolved again with
              // the same five fields does not count as a change.
              if (!(found->second == report.site)) changed = true;
              found->second = std::move(report.site);
            }
          } else if constexpr (std::is_same_v<Kind, SiteReport::Removed>) {
            if (sites_.erase(report.full_name) > 0) changed = true;
          } else if constexpr (std::is_same_v<Kind, SiteReport::Multicast>) {
            if (multicast_blocked_ != report.blocked) changed = true;
            multicast_blocked_ = report.blocked;
          } else {
            // A repeated text is no change, unless take_error() emptied error_ in between.
            if (error_ != report.text) changed = true;
            error_ = std::move(report.text);
          }
        },
        next.value().value);
  }
}

bool site_display_before(const DiscoveredSite& a, const DiscoveredSite& b) {
  // Lower-cased afresh on each comparison; std::string compares bytes as unsigned char.
  const std::string lower_a = text::to_lower(a.name);
  const std::string lower_b = text::to_lower(b.name);
  if (lower_a != lower_b) return lower_a < lower_b;
  // With "Printer" on http and "printer" on https, the http site comes first. Equal schemes give
  // false both ways, as a strict ordering requires.
  return !a.https && b.https;
}

std::vector<DiscoveredSite> SiteDiscovery::snapshot() const {
  std::vector<DiscoveredSite> sites;
  sites.reserve(sites_.size());
  for (const auto& [key, site] : sites_) sites.push_back(site);
  // Stable, so equal names of equal scheme stay in full-name order.
  std::stable_sort(sites.begin(), sites.end(), site_display_before);
  return sites;
}

std::optional<std::string> SiteDiscovery::take_error() {
  return std::exchange(error_, std::nullopt);
}

void SiteDiscovery::reconfirm(std::vector<std::string> full_names) {
  if (client_ && !full_names.empty()) client_->reconfirm(std::move(full_names));
}

void SiteDiscovery::reconfirm_all() {
  if (client_) client_->reconfirm_all();
}

}  // namespace nl::discovery
