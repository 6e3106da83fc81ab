// Why a firewall may keep multicast DNS answers from this program, as far as the system tells
// without administrator rights: the hint the tray menu shows while only unicast replies come in.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace nl::tray {

inline constexpr std::string_view kHintPublicNetwork =
    "Network set to Public: the list updates only every 15 s";
inline constexpr std::string_view kHintBlockRule =
    "Windows Firewall blocks Netlantern: the list updates only every 15 s";
inline constexpr std::string_view kHintFirewall =
    "A firewall blocks mDNS: the list updates only every 15 s";

// The firewall profiles a rule applies to (the NET_FW_PROFILE2_* bits).
inline constexpr long kProfileDomain = 1;
inline constexpr long kProfilePrivate = 2;
inline constexpr long kProfilePublic = 4;

inline constexpr int kProtocolUdp = 17;
inline constexpr int kProtocolAny = 256;

// One firewall rule as the system lists it.
struct FirewallRule {
  bool enabled = false;
  bool inbound = false;
  bool allow = false;       // else a block rule
  std::string application;  // full path, UTF-8; empty: every program
  int protocol = kProtocolAny;
  std::string local_ports;  // e.g. "5353", "5000-6000,7000", "*"; empty: any
  long profiles = 0;
};

struct FirewallFacts {
  bool known = false;           // false where the system does not tell (Wine, a failed call)
  std::string program;          // this program's full path, UTF-8
  bool public_network = false;  // a connected network's category is Public
  std::vector<FirewallRule> rules;
};

// The hint for these facts: a block rule naming this program first (block wins over allow), then
// a Public network without an allow rule for inbound UDP 5353 that applies to it, else the
// general text.
std::string_view closed_door_hint(const FirewallFacts& facts);

// What the system tells now.
FirewallFacts read_firewall_facts();

}  // namespace nl::tray
