// A lanprobe run on a scripted session and clock: output lines, exit codes, the poll loop.
#include "probe/probe.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace nl::probe {
namespace {

using namespace std::chrono_literals;
using discovery::DiscoveredSite;
using discovery::SiteReport;
using Clock = std::chrono::steady_clock;

// Drives run_lanprobe in-process: each test queues reports on a channel, calls run, then compares
// the exit status and the text caught in out_ and err_. Discovery gets the receiving end when it
// starts, so reports queued earlier wait in the channel, while on_sleep_ sends later ones between
// polls. Time moves only inside the start and sleep callbacks, which makes the number of polls
// exact. A run uses up the receiver, so a test that runs again must first replace both channel_
// and sender_.
class ProbeRun : public ::testing::Test {
 protected:
  int run(std::vector<std::string> args) {
    const ProbeEnvironment env{
        .start_discovery =
            [&] {
              ++starts_;
              clock_ += 2s;  // starting takes time, which the duration does not count
              started_at_ = clock_;
              return discovery::SiteDiscovery(std::move(channel_.second));
            },
        .now = [&] { return clock_; },
        .sleep =
            [&](std::chrono::milliseconds duration) {
              // The poll step is fixed at 100 ms, and the sleep counts in the tests rest on it: a
              // 1 s run sleeps 10 times.
              EXPECT_EQ(duration, 100ms);
              ++sleeps_;
              // The hook gets a count that starts at 1 and runs before the clock moves, so what it
              // sends in sleep n is there for the poll after that sleep. The check matters because
              // calling an empty std::function throws.
              if (on_sleep_) on_sleep_(sleeps_);
              clock_ += duration;
            },
        .out = out_,
        .err = err_,
    };
    return run_lanprobe(args, env);
  }

  void add_site(std::string name, std::string url, bool https = false) {
    // The first field joins the name and the service type, as in "Printer._http._tcp.local."; a
    // Removed report must use this same text to hit the site.
    DiscoveredSite site{name + (https ? "._https._tcp.local." : "._http._tcp.local."), name,
                        "device.local", std::move(url), https};
    // A failed ASSERT leaves only this helper, not the test that called it, so the test would run
    // on without the report.
    ASSERT_TRUE(sender_.send({SiteReport::Site{std::move(site)}}));
  }
  void add_error(std::string text) {
    ASSERT_TRUE(sender_.send({SiteReport::Error{std::move(text)}}));
  }

  // Must stay declared before sender_, whose initializer moves the first half out of it; members
  // are initialized in declaration order.
  std::pair<discovery::ReportSender, discovery::ReportReceiver> channel_ =
      discovery::make_channel<SiteReport>();
  discovery::ReportSender sender_ = std::move(channel_.first);
  Clock::time_point clock_{};
  Clock::time_point started_at_{};
  int starts_ = 0;
  int sleeps_ = 0;
  std::function<void(int)> on_sleep_;
  std::ostringstream out_;
  std::ostringstream err_;
};

// Expected on standard output after the summary when a run without --expect finds nothing; such a
// run still exits with 0.
constexpr const char* kNote =
    "No advertisements received; this does not prove LAN multicast works. Use --expect with a "
    "known service.\n";

TEST_F(ProbeRun, NothingFoundBrowsesTheWholeDefaultDurationAndSucceeds) {
  EXPECT_EQ(run({}), 0);
  EXPECT_EQ(out_.str(), std::string("Discovery completed: 0 website(s).\n") + kNote);
  EXPECT_EQ(err_.str(), "");
  EXPECT_EQ(starts_, 1);
  // Polls every 100 ms from the end of starting until the deadline, not beyond.
  EXPECT_EQ(sleeps_, 100);
  EXPECT_EQ(clock_ - started_at_, 10s);
}

// The order expected is by name without regard to case: "camera" comes before "NAS", though a byte
// comparison would put the capital first. Of the two "NAS" entries the http one comes first,
// though it was added last.
TEST_F(ProbeRun, ListsTheFinalSitesInOrderAndFindsTheExpectedOne) {
  add_site("Printer", "http://10.0.0.3:631/");
  add_site("NAS", "https://nas.local/", true);
  add_site("NAS", "http://10.0.0.2/");
  on_sleep_ = [&](int n) {
    // The fifth sleep is half a second into the run, so a site that appears midway must be listed
    // too.
    if (n == 5) add_site("camera", "http://10.0.0.4/");
  };
  EXPECT_EQ(run({"--seconds", "2", "--expect", "NAS"}), 0);
  EXPECT_EQ(out_.str(),
            "camera\thttp://10.0.0.4/\n"
            "NAS\thttp://10.0.0.2/\n"
            "NAS\thttps://nas.local/\n"
            "Printer\thttp://10.0.0.3:631/\n"
            "Discovery completed: 4 website(s).\n");
  EXPECT_EQ(err_.str(), "");
  EXPECT_EQ(sleeps_, 20);
}

// Blocked multicast: one line on standard error when first known, however often it flips; the
// listing, the expected name and the exit status are as without it.
TEST_F(ProbeRun, BlockedMulticastIsSaidOnceAndChangesNoResult) {
  add_site("NAS", "http://10.0.0.2/");
  // Sends blocked, not blocked, blocked at sleeps 3, 6 and 9; the second true must not print the
  // line again.
  on_sleep_ = [&](int n) {
    if (n == 3 || n == 6 || n == 9) {
      ASSERT_TRUE(sender_.send({SiteReport::Multicast{n != 6}}));
    }
  };
  EXPECT_EQ(run({"--seconds", "1", "--expect", "NAS"}), 0);
  EXPECT_EQ(out_.str(), "NAS\thttp://10.0.0.2/\nDiscovery completed: 1 website(s).\n");
  EXPECT_EQ(err_.str(), std::string(kMulticastBlockedLine) + "\n");
  // Spells the text out as well, so that a change to the constant alone fails here.
  EXPECT_EQ(err_.str(),
            "Multicast DNS replies do not reach this computer (is a firewall blocking UDP port "
            "5353?); websites were found through unicast replies\n");

  // Known only at the last poll: said all the same, before a missing expected name.
  out_.str("");
  err_.str("");
  // The first run moved the old receiver away. The new channel starts empty, so "NAS" is missing
  // this time.
  channel_ = discovery::make_channel<SiteReport>();
  sender_ = std::move(channel_.first);
  // The hook compares against a count that the first run left at 10; without the reset, n == 10
  // would not come up again.
  sleeps_ = 0;
  on_sleep_ = [&](int n) {
    // A 1 s run sleeps ten times, so this report arrives as the deadline is reached and is seen
    // only if the channel is read once more after the last sleep.
    if (n == 10) {
      ASSERT_TRUE(sender_.send({SiteReport::Multicast{true}}));
    }
  };
  EXPECT_EQ(run({"--seconds", "1", "--expect", "NAS"}), 1);
  EXPECT_EQ(err_.str(), std::string(kMulticastBlockedLine) +
                            "\nExpected website \"NAS\" was not discovered in 1s\n");
}

// A site seen and then withdrawn satisfies neither --expect nor the listing. With the expected
// name missing, the summary and the note are left out too.
TEST_F(ProbeRun, OnlyTheFinalListCounts) {
  add_site("Printer", "http://10.0.0.3/");
  on_sleep_ = [&](int n) {
    if (n == 3) {
      ASSERT_TRUE(sender_.send({SiteReport::Removed{"Printer._http._tcp.local."}}));
    }
  };
  EXPECT_EQ(run({"--seconds", "1", "--expect", "Printer"}), 1);
  EXPECT_EQ(out_.str(), "");
  EXPECT_EQ(err_.str(), "Expected website \"Printer\" was not discovered in 1s\n");
}

TEST_F(ProbeRun, ExpectedNameMustMatchExactly) {
  // Differences in case, a leading or trailing space, and a mere prefix must each fail to match.
  for (const char* expect : {"kitchen nas", " Kitchen NAS", "Kitchen NAS ", "Kitchen"}) {
    out_.str("");
    err_.str("");
    channel_ = discovery::make_channel<SiteReport>();
    sender_ = std::move(channel_.first);
    add_site("Kitchen NAS", "http://10.0.0.2/");
    EXPECT_EQ(run({"--seconds", "1", "--expect", expect}), 1) << expect;
    // A missing expected name still lets the sites be listed, but the "Discovery completed" line
    // is not printed.
    EXPECT_EQ(out_.str(), "Kitchen NAS\thttp://10.0.0.2/\n") << expect;
    EXPECT_EQ(err_.str(),
              "Expected website \"" + std::string(expect) + "\" was not discovered in 1s\n");
  }
}

// Quotes, tabs and backslashes are escaped here because the name stands between quotes; the site
// listing leaves quotes and backslashes alone.
TEST_F(ProbeRun, ExpectLineQuotesTheName) {
  EXPECT_EQ(run({"--seconds", "3", "--expect", "say \"hi\"\tto\\me"}), 1);
  EXPECT_EQ(out_.str(), "");
  EXPECT_EQ(err_.str(),
            "Expected website \"say \\\"hi\\\"\\tto\\\\me\" was not discovered in 3s\n");
}

TEST_F(ProbeRun, ErrorHeldSinceStartFailsOnTheFirstPass) {
  add_site("NAS", "http://10.0.0.2/");
  add_error("try again");
  EXPECT_EQ(run({"--expect", "NAS"}), 1);
  EXPECT_EQ(out_.str(), "");
  EXPECT_EQ(err_.str(), "Discovery failed: try again\n");
  // No sleep at all: the waiting error ends the run before the default duration starts to pass,
  // and the site queued ahead of it is not listed.
  EXPECT_EQ(sleeps_, 0);
}

TEST_F(ProbeRun, ErrorDuringTheRunIsNoticedAtTheNextPoll) {
  add_site("NAS", "http://10.0.0.2/");
  on_sleep_ = [&](int n) {
    if (n == 4) add_error("The service has no usable port");
  };
  EXPECT_EQ(run({"--seconds", "5"}), 1);
  EXPECT_EQ(out_.str(), "");
  EXPECT_EQ(err_.str(), "Discovery failed: The service has no usable port\n");
  // The error sent in the fourth sleep ends the run before a fifth.
  EXPECT_EQ(sleeps_, 4);
}

TEST_F(ProbeRun, ErrorBeforeTheLastPollFailsTheRun) {
  on_sleep_ = [&](int n) {
    // The tenth sleep is the last of a 1 s run, so the error must win over a normal finish at the
    // deadline.
    if (n == 10) add_error("daemon has shut down");
  };
  EXPECT_EQ(run({"--seconds", "1"}), 1);
  EXPECT_EQ(err_.str(), "Discovery failed: daemon has shut down\n");
  EXPECT_EQ(out_.str(), "");
}

// A name cannot forge lines: line breaks and other controls are escaped, the raw name still counts
// for --expect.
TEST_F(ProbeRun, NamesCannotForgeLines) {
  const std::string forged = "Evil\nDiscovery completed: 9 website(s).\tx";
  add_site(forged, "http://10.0.0.6/");
  // CR, DEL, U+0085 (a C1 control), U+2028; quotes, backslashes and other text stay as they are.
  add_site("Odd\r\x7f\xc2\x85\xe2\x80\xa8 \"caf\xc3\xa9\" \\n", "http://10.0.0.7/");
  EXPECT_EQ(run({"--seconds", "1", "--expect", forged}), 0);
  // The tab inside the name is escaped, so the only raw tab on the line is the one between name
  // and address.
  EXPECT_EQ(out_.str(),
            "Evil\\nDiscovery completed: 9 website(s).\\tx\thttp://10.0.0.6/\n"
            "Odd\\r\\u{7f}\\u{85}\\u{2028} \"caf\xc3\xa9\" \\n\thttp://10.0.0.7/\n"
            "Discovery completed: 2 website(s).\n");
}

}  // namespace
}  // namespace nl::probe
