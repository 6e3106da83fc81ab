/*
 * Chooses the tray's hint from a snapshot of firewall facts, without asking the system itself.
 * closed_door_hint goes over the rules twice: first for a block rule that names this program,
 * then, on a Public network, for an allow rule that lets inbound mDNS through. The helpers compare
 * paths and read port lists.
 */
#include "tray/firewall.h"

#include <charconv>

#include "text/case.h"

namespace nl::tray {

namespace {

constexpr unsigned kMdnsPort = 5353;

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// The whole text must be a number: "80x", "RPC" and an empty text all fail. On failure the value
// in port must not be used.
bool parse_port(std::string_view text, unsigned& port) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  return error == std::errc() && end == text.data() + text.size();
}

// A list of ports and ranges ("5353", "5000-6000,7000"); "*" or an empty list is every port.
// Keywords such as "RPC" name other ports.
bool ports_include(std::string_view list, unsigned wanted) {
  if (trimmed(list).empty()) return true;
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    const std::string_view item = trimmed(list.substr(0, comma));
    // Cut the item off before it is judged, so that an unreadable one is skipped and the loop
    // still ends. For "5000-6000,7000" and 5353, the first item already matches, as 5000 <= 5353
    // <= 6000.
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    if (item == "*") return true;
    const std::size_t dash = item.find('-');
    unsigned low = 0, high = 0;
    if (dash == std::string_view::npos) {
      if (parse_port(item, low) && low == wanted) return true;
    } else if (parse_port(trimmed(item.substr(0, dash)), low) &&
               parse_port(trimmed(item.substr(dash + 1)), high) && low <= wanted &&
               wanted <= high) {
      return true;
    }
  }
  return false;
}

// Windows compares paths without regard to case.
bool same_path(std::string_view a, std::string_view b) {
  return text::to_lower(a) == text::to_lower(b);
}

}  // namespace

std::string_view closed_door_hint(const FirewallFacts& facts) {
  if (!facts.known) return kHintFirewall;
  for (const FirewallRule& rule : facts.rules) {
    if (rule.enabled && rule.inbound && !rule.allow && !rule.application.empty() &&
        same_path(rule.application, facts.program)) {
      return kHintBlockRule;
    }
  }
  if (!facts.public_network) return kHintFirewall;
  for (const FirewallRule& rule : facts.rules) {
    // A rule without an application counts here, unlike in the block pass above, which needs the
    // program named.
    const bool for_us = rule.application.empty() || same_path(rule.application, facts.program);
    const bool udp = rule.protocol == kProtocolUdp || rule.protocol == kProtocolAny;
    // The profiles are bits: 6 (private and public) & 4 is not zero, so such a rule applies.
    if (rule.enabled && rule.inbound && rule.allow && for_us && udp &&
        (rule.profiles & kProfilePublic) != 0 && ports_include(rule.local_ports, kMdnsPort)) {
      // The Public category is not what keeps the answers out, so the general hint is given.
      return kHintFirewall;
    }
  }
  return kHintPublicNetwork;
}

}  // namespace nl::tray
