// The closed-door hint from firewall facts as the system would give them.
#include "tray/firewall.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nl::tray {
namespace {

// Stands for the running program's own path in the facts; the rules below either name it, name
// another program or leave the application empty.
constexpr char kProgram[] = "C:\\Program Files\\Netlantern\\netlantern.exe";

// The third flag tells allow from block. The profiles leave out Public, so this rule alone does
// not open the port there.
FirewallRule allow_mdns(std::string application = kProgram) {
  return {true,
          true,
          true,
          std::move(application),
          kProtocolUdp,
          "5353",
          kProfileDomain | kProfilePrivate};
}

// Takes the rule by value, so the base rule can be reused for the next case. The change is a plain
// function pointer, so only lambdas without captures fit.
FirewallRule with(FirewallRule rule, void (*change)(FirewallRule&)) {
  change(rule);
  return rule;
}

// The cases fix an order of precedence: unknown facts give the general hint even with a block rule
// present, then an enabled block rule naming the program wins, then a Public network without a
// matching allow rule. Port matching is tested closely around 5353: 5000-6000 contains it, while
// 5354 and 5300-5352 each miss it by one.
TEST(ClosedDoorHint, NamesTheCauseTheFirewallTellsOf) {
  // The path differs from kProgram in case only. The rule covers just the Public profile, yet a
  // case below expects its hint on a private network too.
  const FirewallRule block_us{
      true,         true, false,         "c:\\program files\\NETLANTERN\\netlantern.exe",
      kProtocolUdp, "",   kProfilePublic};
  // The one allow rule that matches on a Public network; the cases that miss change a single field
  // of it, so each shows that this field matters.
  const FirewallRule public_allow =
      with(allow_mdns(), [](FirewallRule& r) { r.profiles = kProfilePublic; });
  struct Case {
    const char* what;
    bool known, public_network;
    std::vector<FirewallRule> rules;
    std::string_view hint;
  };
  const std::vector<Case> cases = {
      {"nothing known (Wine, a failed call)", false, true, {block_us}, kHintFirewall},
      {"a private network, no rules", true, false, {}, kHintFirewall},
      {"Public, no rules", true, true, {}, kHintPublicNetwork},
      {"Public, the installer's rules (private and domain only)",
       true,
       true,
       {allow_mdns()},
       kHintPublicNetwork},
      {"Public, an allow rule for it", true, true, {allow_mdns(), public_allow}, kHintFirewall},
      {"Public, allowed for every program",
       true,
       true,
       {with(public_allow, [](FirewallRule& r) { r.application.clear(); })},
       kHintFirewall},
      {"Public, allowed for all profiles, any protocol and port",
       true,
       true,
       {with(public_allow,
             [](FirewallRule& r) {
               // All 31 low bits are set, so the Public bit is among them; the value need not
               // equal a single profile.
               r.profiles = 0x7FFFFFFF;
               r.protocol = kProtocolAny;
               r.local_ports = "*";
             })},
       kHintFirewall},
      {"Public, allowed in a port range",
       true,
       true,
       {with(public_allow, [](FirewallRule& r) { r.local_ports = "80, 5000-6000"; })},
       kHintFirewall},
      {"Public, the allow rule misses: disabled",
       true,
       true,
       {with(public_allow, [](FirewallRule& r) { r.enabled = false; })},
       kHintPublicNetwork},
      {"Public, the allow rule misses: outbound",
       true,
       true,
       {with(public_allow, [](FirewallRule& r) { r.inbound = false; })},
       kHintPublicNetwork},
      {"Public, the allow rule misses: TCP",
       true,
       true,
       {with(public_allow, [](FirewallRule& r) { r.protocol = 6; })},
       kHintPublicNetwork},
      {"Public, the allow rule misses: other ports",
       true,
       true,
       {with(public_allow, [](FirewallRule& r) { r.local_ports = "5354,53,RPC,5300-5352"; })},
       kHintPublicNetwork},
      {"Public, the allow rule misses: another program",
       true,
       true,
       {with(public_allow, [](FirewallRule& r) { r.application = "C:\\other.exe"; })},
       kHintPublicNetwork},
      {"a block rule names it (case aside), on any network",
       true,
       false,
       {block_us},
       kHintBlockRule},
      {"a block rule wins over an allow rule",
       true,
       true,
       {public_allow, block_us},
       kHintBlockRule},
      {"a disabled block rule does nothing",
       true,
       false,
       {with(block_us, [](FirewallRule& r) { r.enabled = false; })},
       kHintFirewall},
      {"a block rule for every program is not one that names it",
       true,
       false,
       {with(block_us, [](FirewallRule& r) { r.application.clear(); })},
       kHintFirewall},
  };
  for (const Case& c : cases) {
    // Every case asks about the same program, so only the network and the rules vary.
    const FirewallFacts facts{c.known, kProgram, c.public_network, c.rules};
    EXPECT_EQ(closed_door_hint(facts), c.hint) << c.what;
  }
}

}  // namespace
}  // namespace nl::tray
