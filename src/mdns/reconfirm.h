// Reconfirming services that may have gone without a goodbye (RFC 6762 §10.4): on a hint (the menu
// was opened, the interfaces changed) the SRV and address records of each instance are asked for
// again, without listing them as known, and flushed when nothing answers within 10 s.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <span>
#include <vector>

#include "mdns/browse.h"
#include "mdns/cache.h"
#include "mdns/clock.h"
#include "mdns/engine_types.h"
#include "net/net.h"

namespace nl::mdns {

// Records heard this recently are not in doubt: their instance is left alone.
inline constexpr Clock::duration kReconfirmRecent = std::chrono::seconds(10);
// When the queries go, after the start. Losing all three, on both families, is what it takes to
// flush a live device.
inline constexpr std::array<Clock::duration, 3> kReconfirmQueries = {
    std::chrono::seconds(0), std::chrono::seconds(1), std::chrono::seconds(3)};
// Nothing heard this long after the start: the records go.
inline constexpr Clock::duration kReconfirmWait = std::chrono::seconds(10);
// However often the hints come, an instance is reconfirmed at most once in this time.
inline constexpr Clock::duration kReconfirmSpacing = std::chrono::seconds(30);

class Reconfirmer {
 public:
  // Starts on the resolved services `chosen` picks, except those whose SRV and address records
  // were all heard within kReconfirmRecent, or that started within kReconfirmSpacing.
  void start(const Browses& browses, const Cache& cache,
             const std::function<bool(const Service&)>& chosen, TimePoint now);
  // The queries due by `now` on each interface the records came in on, every family of it, with
  // no known answers; an instance whose records were heard since its start is done.
  std::vector<OutboundPacket> take_due(const Cache& cache,
                                       std::span<const net::NetworkInterface> interfaces,
                                       std::size_t max_packet_size, TimePoint now);
  // Removes the SRV and address records of the instances still unanswered kReconfirmWait after
  // their start; true when any went.
  bool flush_unanswered(Cache& cache, TimePoint now);
  TimePoint next_deadline() const;

 private:
  struct Pending {
    Name instance;
    Name target;  // the host whose addresses are asked for
    NameKey target_key;
    TimePoint started;
    std::size_t sent = 0;  // queries of kReconfirmQueries sent
  };

  bool answered(const Cache& cache, const NameKey& instance_key, const Pending& pending) const;

  std::map<NameKey, Pending> pending_;         // by instance
  std::map<NameKey, TimePoint> last_started_;  // by instance, those within kReconfirmSpacing
};

}  // namespace nl::mdns
