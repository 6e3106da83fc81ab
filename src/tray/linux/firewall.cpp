#include "tray/firewall.h"

namespace nl::tray {

// Linux firewalls (nftables, iptables, firewalld) keep their rules from unprivileged programs, so
// nothing is known beyond the closed door itself.
FirewallFacts read_firewall_facts() {
  return {};
}

}  // namespace nl::tray
