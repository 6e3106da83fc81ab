// The session's poll and snapshot, fed through the report channel directly (no client, no network).
#include "discovery/session.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace nl::discovery {
namespace {

// The full name defaults to the name plus the type suffix, so make_site("Printer") is stored under
// "Printer._http._tcp.local.", the name to pass to send_removed. An explicit full_name sets the
// key apart from the shown name, as the final sigma case needs.
DiscoveredSite make_site(std::string name, bool https = false, std::string url = "",
                         std::string full_name = "") {
  DiscoveredSite site;
  // Reads name, so it must come before the statement below that moves name away.
  site.full_name =
      full_name.empty() ? name + (https ? "._https._tcp.local." : "._http._tcp.local.") : full_name;
  site.name = std::move(name);
  site.host = "device.local";
  site.url = url.empty() ? (https ? "https://device.local/" : "http://10.0.0.1/") : std::move(url);
  site.https = https;
  return site;
}

// The sender and the session hold the two ends of one channel on one thread: what a test sends
// waits there until it calls poll(), whose answer tells whether the visible state changed.
class SessionTest : public ::testing::Test {
 protected:
  void send_site(const DiscoveredSite& site) {
    // A failed ASSERT leaves this helper, not the calling test.
    ASSERT_TRUE(sender_.send({SiteReport::Site{site}}));
  }
  void send_removed(std::string full_name) {
    ASSERT_TRUE(sender_.send({SiteReport::Removed{std::move(full_name)}}));
  }
  void send_error(std::string text) {
    ASSERT_TRUE(sender_.send({SiteReport::Error{std::move(text)}}));
  }

  std::vector<std::string> snapshot_names() const {
    std::vector<std::string> names;
    for (const auto& site : session_.snapshot()) {
      // The scheme mark keeps two sites of the same name apart in the expected lists.
      names.push_back(site.name + (site.https ? " (https)" : ""));
    }
    return names;
  }

  // Members are initialised in the order of declaration, so the pair must stand before the sender
  // and the session, which move its halves out.
  std::pair<ReportSender, ReportReceiver> channel_ = make_channel<SiteReport>();
  ReportSender sender_ = std::move(channel_.first);
  SiteDiscovery session_{std::move(channel_.second)};
};

TEST_F(SessionTest, ResolvingAgainChangesOnlyWhenAFieldDiffers) {
  const DiscoveredSite site = make_site("Printer", false, "http://10.0.0.1:8080/");
  send_site(site);
  EXPECT_TRUE(session_.poll());
  send_site(site);
  EXPECT_FALSE(session_.poll());

  // Keeps the full name and changes one field, so the stored site is replaced rather than joined
  // by a second one.
  DiscoveredSite moved = site;
  moved.url = "http://10.0.0.1:8081/";
  send_site(moved);
  EXPECT_TRUE(session_.poll());
  ASSERT_EQ(session_.snapshot().size(), 1u);
  EXPECT_EQ(session_.snapshot()[0], moved);
}

TEST_F(SessionTest, SnapshotShowsOnlyWhatPollApplied) {
  send_site(make_site("Printer"));
  EXPECT_TRUE(session_.snapshot().empty());
  EXPECT_TRUE(session_.poll());
  EXPECT_EQ(session_.snapshot().size(), 1u);
}

TEST_F(SessionTest, AppliesReportsInArrivalOrderWithinOnePoll) {
  const DiscoveredSite site = make_site("Printer");
  send_site(site);
  // Were the removal applied before the arrival, Printer would stay in the list.
  send_removed(site.full_name);
  send_site(make_site("Camera"));
  EXPECT_TRUE(session_.poll());
  EXPECT_EQ(snapshot_names(), std::vector<std::string>{"Camera"});
}

TEST_F(SessionTest, RemovingAnUnknownNameChangesNothing) {
  send_site(make_site("Printer"));
  ASSERT_TRUE(session_.poll());
  send_removed("Ghost._http._tcp.local.");
  EXPECT_FALSE(session_.poll());
  send_removed("Printer._http._tcp.local.");
  EXPECT_TRUE(session_.poll());
  EXPECT_TRUE(session_.snapshot().empty());
}

TEST_F(SessionTest, ErrorTextIsReplacedAndOnlyTakeErrorClearsIt) {
  send_error("The service has no usable port");
  EXPECT_TRUE(session_.poll());
  send_error("The service has no usable port");
  EXPECT_FALSE(session_.poll());

  // Sites come and go without touching the error text; reading it leaves it in place.
  send_site(make_site("Printer"));
  send_removed("Printer._http._tcp.local.");
  // The site list ends as it began, yet poll() answers true: an arrival followed by a removal
  // counts as a change.
  EXPECT_TRUE(session_.poll());
  EXPECT_EQ(session_.last_error(), "The service has no usable port");
  EXPECT_EQ(session_.last_error(), "The service has no usable port");

  send_error("Invalid service port");
  EXPECT_TRUE(session_.poll());
  EXPECT_EQ(session_.take_error(), "Invalid service port");
  EXPECT_EQ(session_.last_error(), std::nullopt);
  EXPECT_EQ(session_.take_error(), std::nullopt);

  // The same text as before, but take_error() has emptied the slot, so it counts as a change
  // again.
  send_error("Invalid service port");
  EXPECT_TRUE(session_.poll());
}

TEST_F(SessionTest, ARefusedInstanceLeavesItsEarlierSite) {
  const DiscoveredSite site = make_site("Printer");
  send_site(site);
  ASSERT_TRUE(session_.poll());
  // The report carries just a text and no full name, so the session cannot tie it to a site.
  send_error("The service has no usable port");  // the same instance re-resolved with port 0
  EXPECT_TRUE(session_.poll());
  ASSERT_EQ(session_.snapshot().size(), 1u);
  EXPECT_EQ(session_.snapshot()[0], site);
}

// Blocked multicast is a state of its own, not an error: it changes what poll answers only when
// it flips, and leaves the sites and the error text alone.
TEST_F(SessionTest, BlockedMulticastIsNoError) {
  EXPECT_FALSE(session_.multicast_blocked());
  send_site(make_site("Printer"));
  ASSERT_TRUE(sender_.send({SiteReport::Multicast{true}}));
  EXPECT_TRUE(session_.poll());
  EXPECT_TRUE(session_.multicast_blocked());
  ASSERT_TRUE(sender_.send({SiteReport::Multicast{true}}));
  EXPECT_FALSE(session_.poll());
  EXPECT_EQ(session_.last_error(), std::nullopt);
  EXPECT_EQ(session_.snapshot().size(), 1u);
  ASSERT_TRUE(sender_.send({SiteReport::Multicast{false}}));
  EXPECT_TRUE(session_.poll());
  EXPECT_FALSE(session_.multicast_blocked());
}

TEST_F(SessionTest, DisconnectedChannelIsNotAnError) {
  send_site(make_site("Printer"));
  // Drops the sending end while a report still waits. The first poll must deliver that report; the
  // second finds a closed, empty channel and answers that nothing changed.
  sender_.reset();
  EXPECT_TRUE(session_.poll());
  EXPECT_FALSE(session_.poll());
  EXPECT_EQ(session_.last_error(), std::nullopt);
  EXPECT_EQ(session_.snapshot().size(), 1u);
}

TEST_F(SessionTest, SitesAreKeyedByFullNameOnly) {
  // Same name and url under two full names: both are listed, nothing is merged.
  DiscoveredSite first = make_site("Printer");
  DiscoveredSite second = first;
  second.full_name = "Printer (2)._http._tcp.local.";
  send_site(first);
  send_site(second);
  ASSERT_TRUE(session_.poll());
  auto sites = session_.snapshot();
  ASSERT_EQ(sites.size(), 2u);
  // Name and scheme tie, so the full names decide: after "Printer", the space (0x20) of "Printer
  // (2)" sorts before the dot (0x2E).
  EXPECT_EQ(sites[0].full_name, "Printer (2)._http._tcp.local.");
  EXPECT_EQ(sites[1].full_name, "Printer._http._tcp.local.");
}

struct OrderCase {
  const char* what;
  std::vector<DiscoveredSite> sent;
  std::vector<std::string> expected;
};

void PrintTo(const OrderCase& c, std::ostream* os) {
  *os << c.what;
}

// SessionTest already derives from testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class SnapshotOrder : public SessionTest, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(SnapshotOrder, SortsByLowerCasedNameThenSchemeThenFullName) {
  for (const auto& site : GetParam().sent) send_site(site);
  ASSERT_TRUE(session_.poll());
  EXPECT_EQ(snapshot_names(), GetParam().expected);
}

// Several cases are built so that a weaker rule gives another order. "nas" and "NAS" tie once
// lower-cased; by full name the capital N (0x4E) would come before n (0x6E), so plain HTTP in
// front proves that the scheme is compared earlier. In the case beyond ASCII, the second letters a
// and m decide once both names start with U+00E9; with ASCII-only lower-casing U+00C9 would sort
// before U+00E9 and reverse the two.
INSTANTIATE_TEST_SUITE_P(
    Cases, SnapshotOrder,
    ::testing::Values(
        OrderCase{
            "case does not count; the tie goes to the full name, capital first",
            {make_site("apple"), make_site("Cherry"), make_site("banana"), make_site("Banana")},
            {"apple", "Banana", "banana", "Cherry"}},
        OrderCase{"one instance under both types: plain HTTP first",
                  {make_site("NAS", true), make_site("NAS", false)},
                  {"NAS", "NAS (https)"}},
        OrderCase{"the scheme counts before the full name",
                  {make_site("nas", false), make_site("NAS", true)},
                  {"nas", "NAS (https)"}},
        OrderCase{"a proper prefix first, after lower-casing",
                  {make_site("kitchen NAS"), make_site("KITCHEN")},
                  {"KITCHEN", "kitchen NAS"}},
        OrderCase{"letters beyond ASCII are lower-cased too",
                  {make_site("\u00c9mile"), make_site("\u00e9a")},
                  {"\u00e9a", "\u00c9mile"}},
        // Full lower-casing: U+0130 becomes "i" + U+0307, which sorts after "iz" (the simple
        // mapping to "i" alone would put it first).
        OrderCase{"full lower-casing of U+0130",
                  {make_site("\u0130"), make_site("iz")},
                  {"iz", "\u0130"}},
        // A capital sigma ending a word lower-cases to final sigma, which sorts before sigma; a
        // plain sigma would tie the two, and the full names would put the other one first.
        OrderCase{"final sigma",
                  {make_site("\u03b1\u03c3", false, "", "1._http._tcp.local."),
                   make_site("\u0391\u03a3", false, "", "2._http._tcp.local.")},
                  {"\u0391\u03a3", "\u03b1\u03c3"}}));

}  // namespace
}  // namespace nl::discovery
