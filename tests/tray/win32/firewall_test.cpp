// The firewall facts as Windows gives them, here under Wine, whose firewall and network objects are
// stubs (no rules, every network Public): nothing is known, so the hint is the general one.
#include "tray/firewall.h"

#include <gtest/gtest.h>

namespace nl::tray {
namespace {

TEST(Win32FirewallFacts, UnderWineNothingIsKnownAndTheHintIsTheGeneralOne) {
  const FirewallFacts facts = read_firewall_facts();
  EXPECT_FALSE(facts.known);
  EXPECT_EQ(closed_door_hint(facts), kHintFirewall);
}

}  // namespace
}  // namespace nl::tray
