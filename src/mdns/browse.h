// What the querier keeps per browse and per service instance; shared by the engine's parts.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>

#include "mdns/clock.h"
#include "mdns/service.h"
#include "mdns/wire.h"

namespace nl::mdns {

inline constexpr Clock::duration kFirstInterval = std::chrono::seconds(1);
// A host's A and AAAA records often travel apart (some responders send A over IPv4 only): when one
// family came and the other did not, it is asked for this many times before the host counts as
// single-family. Five asks (20 ms, 1, 3, 7 and 15 s) see a lone copy through heavy loss.
inline constexpr int kFamilyQueryLimit = 5;

// A query repeated at doubling intervals: due at `next`, then `interval` later.
struct Schedule {
  TimePoint next;
  Clock::duration interval{};
};

// What a service lacks and is asked for (RFC 6763 §12).
enum class Missing : std::uint8_t {
  none = 0,
  srv = 1,
  txt = 2,
  address = 4,  // the SRV target has no address at all
  ipv4 = 8,     // addresses of one family came, not of this one
  ipv6 = 16,
};

constexpr Missing operator|(Missing a, Missing b) {
  return static_cast<Missing>(static_cast<std::uint8_t>(a) | static_cast<std::uint8_t>(b));
}
constexpr Missing operator&(Missing a, Missing b) {
  return static_cast<Missing>(static_cast<std::uint8_t>(a) & static_cast<std::uint8_t>(b));
}
constexpr Missing without(Missing set, Missing flags) {
  return static_cast<Missing>(static_cast<std::uint8_t>(set) & ~static_cast<std::uint8_t>(flags));
}
// Any of `flags` is in `set`.
constexpr bool has(Missing set, Missing flags) {
  return (set & flags) != Missing::none;
}

struct Service {
  Name instance;
  std::uint64_t serial = 0;  // order of discovery: at the cap the oldest unresolved goes
  std::optional<ResolvedService> reported;
  std::uint64_t reported_from = 0;          // fingerprint of the records behind `reported`
  std::optional<TimePoint> complete_since;  // since when SRV and addresses are known
  std::optional<TimePoint> change_seen;     // the resolved data differs from the last report
  Missing missing = Missing::none;          // what is asked for
  int family_queries = 0;                   // asks for the address family not heard of yet
  Schedule resolve;
  Name target;  // of the SRV record, once known
  NameKey target_key;
  Name reported_target;  // the host of the last report
};

struct Browse {
  int id = 0;
  Name type;
  NameKey type_key;
  std::string type_text;
  std::map<std::uint32_t, Schedule> schedules;          // by interface
  std::map<NameKey, Service> services;                  // by instance
  std::unordered_multimap<NameKey, NameKey> by_target;  // SRV target -> instance
};

using Browses = std::map<int, Browse>;

}  // namespace nl::mdns
