// The tray controller's update cycle on fakes: a fed discovery session, a recording facility, a
// fake clock, browser and launch-at-login setting. No thread sleeps and no socket opens.
#include "tray/tray_app.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fake_tray_facility.h"

namespace nl::tray {
namespace {

using namespace std::chrono_literals;
using discovery::DiscoveredSite;
using discovery::SiteReport;
using testing::FakeIconPixels;
using testing::FakeTrayFacility;
using testing::hint_row;
using testing::make_site;
using testing::menu_of;
using testing::site_row;
using testing::status_row;

const MenuRow kPlaceholder = testing::placeholder();

// The session's client as far as the controller reaches it: the hints that sites may be gone.
class HintRecorder final : public discovery::BrowseClient {
 public:
  // Reports reach the session through the harness's channel, so these two have no events to offer
  // and just fail.
  Result<discovery::BrowseEvents> browse(std::string_view) override { return make_error("none"); }
  Result<discovery::ClientEvents> monitor() override { return make_error("none"); }
  void reconfirm(std::vector<std::string> full_names) override {
    hints.push_back(std::move(full_names));
  }
  void reconfirm_all() override { hints.push_back({"*"}); }
  void shutdown() override {}

  std::vector<std::vector<std::string>> hints;  // "*" for every instance
};

// A TrayApp with every outside piece faked; `facility` stays owned by the app.
class Harness {
 public:
  Harness() = default;
  // The fakes hold `this`; in a copied or moved harness they would still point at the old one.
  Harness(const Harness&) = delete;
  Harness& operator=(const Harness&) = delete;

  // Queues the report without handling it: the menu can change once an event runs the next cycle.
  // The assertion fails if the receiving end is gone.
  void send(SiteReport report) { ASSERT_TRUE(reports.send(std::move(report))); }
  void send_site(const DiscoveredSite& site) { send({SiteReport::Site{site}}); }
  void refresh() { app.handle(TrayEvent{TrayEvent::Refresh{}}); }
  // Chooses through the installed handler and runs the cycle of what it posted.
  void choose(const std::string& id) {
    ASSERT_TRUE(facility->choice_handler);
    facility->choice_handler(id);
    // The queue is emptied before the events are handled, so the loop does not walk a vector that
    // grows under it, and an event posted meanwhile waits for a later turn.
    std::vector<TrayEvent> events = std::exchange(posted, {});
    for (const auto& event : events) app.handle(event);
  }
  std::vector<MenuRow> rows() const { return facility->rows(); }
  std::vector<std::string> site_ids() const { return testing::site_ids(facility->shown); }

  std::pair<discovery::ReportSender, discovery::ReportReceiver> channel =
      discovery::make_channel<SiteReport>();
  discovery::ReportSender reports = std::move(channel.first);
  // Set by make_platform while `app` is being built, so it must be declared before `app`; declared
  // after it, this initializer would put null over the pointer.
  FakeTrayFacility* facility = nullptr;
  // Moves just when a test adds to it, so time limits can be hit to the millisecond.
  std::chrono::steady_clock::time_point now{};
  bool launch_at_login = false;
  // While set, this and the next field make their operation fail with the given text.
  std::optional<std::string> launch_at_login_failure;
  std::optional<std::string> browser_failure;
  std::vector<std::string> opened;
  std::string errors;  // all that went to standard error
  std::vector<TrayEvent> posted;
  bool loop_gone = false;
  int exit_requests = 0;
  int tickers_started = 0;
  FirewallFacts firewall;  // what the system tells when asked
  int firewall_reads = 0;
  std::shared_ptr<HintRecorder> client = std::make_shared<HintRecorder>();
  // Last on purpose: members are built in order and destroyed in reverse, so the counters, strings
  // and clock the fakes use exist before the app and outlive it.
  TrayApp app{discovery::SiteDiscovery(std::move(channel.second), client), make_poster(),
              make_platform()};

 private:
  EventPoster make_poster() {
    return {[this](TrayEvent event) {
      // Refusing a post is how the poster tells its callers that the event loop has ended.
      if (loop_gone) return false;
      posted.push_back(std::move(event));
      return true;
    }};
  }
  TrayPlatform make_platform() {
    auto fake = std::make_unique<FakeTrayFacility>();
    // The plain pointer is taken before ownership moves away; it is valid as long as the app keeps
    // the facility.
    facility = fake.get();
    TrayPlatform platform;
    platform.facility = std::move(fake);
    platform.exit_loop = [this] { ++exit_requests; };
    platform.open_url = [this](const std::string& url) -> Result<Ok> {
      // Recorded before the failure is returned, so a failed opening still shows up as an attempt.
      opened.push_back(url);
      if (browser_failure) return make_error(*browser_failure);
      return Ok{};
    };
    platform.now = [this] { return now; };
    platform.launch_at_login.is_enabled = [this] { return launch_at_login; };
    platform.launch_at_login.set = [this](bool enabled) -> Result<Ok> {
      // A failure leaves the setting as it was, which lets a test see whether the menu shows the
      // real state or the wished one.
      if (launch_at_login_failure) return make_error(*launch_at_login_failure);
      launch_at_login = enabled;
      return Ok{};
    };
    platform.write_error = [this](std::string_view bytes) { errors += bytes; };
    // No thread is started. Tests send the refreshes themselves, and the count shows whether the
    // app asked for a ticker.
    platform.start_ticker = [this](const EventPoster&) -> Result<Ok> {
      ++tickers_started;
      return Ok{};
    };
    platform.firewall_facts = [this] {
      ++firewall_reads;
      return firewall;
    };
    return platform;
  }
};

TEST(TrayApp, StartedPutsUpOneIconWithThePlaceholderMenu) {
  Harness h;
  h.app.started();
  // The checks below read the icon and its image, so the test stops here if there is none.
  ASSERT_TRUE(h.app.tray);
  ASSERT_EQ(h.facility->built_icons.size(), 1u);
  const TrayIconOptions& icon = h.facility->built_icons[0];
  EXPECT_EQ(icon.tooltip, "Netlantern \u00B7 websites on your network");
  EXPECT_TRUE(icon.menu_on_left_click);
  const auto* image = dynamic_cast<const FakeIconPixels*>(icon.image.get());
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->width, 128);
  EXPECT_EQ(image->height, 128);
  EXPECT_EQ(h.rows(), menu_of({kPlaceholder}));
  EXPECT_TRUE(h.facility->choice_handler);
  EXPECT_TRUE(h.facility->opened_handler);
  EXPECT_EQ(h.tickers_started, 1);
  EXPECT_EQ(h.errors, "");

  // A second start must change nothing: still one icon, one rebuild and one ticker.
  h.app.started();
  EXPECT_EQ(h.facility->built_icons.size(), 1u);
  EXPECT_EQ(h.facility->live_icons, 1);
  EXPECT_EQ(h.facility->rebuilds, 1);
  EXPECT_EQ(h.tickers_started, 1);
}

TEST(TrayApp, FailedTrayCreationReportsAndExitsWithoutIconTickerOrHandler) {
  // Each row breaks another step of the start. Whatever the step, the outcome is the same: the
  // reason on standard error, one request to exit and nothing left behind.
  struct Case {
    void (*set_up)(Harness&);
    std::string reason;
  };
  const Case cases[] = {
      {[](Harness& h) { h.facility->build_icon_failure = "no tray host"; }, "no tray host"},
      {[](Harness& h) { h.facility->tray_image_failure = "bad image"; }, "bad image"},
      {[](Harness& h) {
         // The decoder is replaced before started() runs, as the icon is decoded during the start.
         h.app.platform.application_icon = []() -> Result<image::RgbaImage> {
           return make_error("PNG could not be decoded: truncated");
         };
       },
       "PNG could not be decoded: truncated"},
      // The icon was up already when the first rebuild failed: it must go again.
      {[](Harness& h) { h.facility->fail_row_number = 4; }, "menu is full"},
  };
  for (const auto& c : cases) {
    Harness h;
    c.set_up(h);
    h.app.started();
    EXPECT_EQ(h.errors, "Could not create the Netlantern tray icon: " + c.reason + "\n");
    EXPECT_TRUE(h.app.tray_failed) << c.reason;
    EXPECT_FALSE(h.app.tray) << c.reason;
    EXPECT_EQ(h.exit_requests, 1) << c.reason;
    EXPECT_EQ(h.facility->live_icons, 0) << c.reason;
    EXPECT_EQ(h.tickers_started, 0) << c.reason;
    EXPECT_FALSE(h.facility->choice_handler) << c.reason;
  }
}

TEST(TrayApp, ChoosingASiteOpensItsUrlWithoutARebuild) {
  Harness h;
  h.app.started();
  h.send_site(make_site("Printer", true, "https://printer.local/"));
  h.send_site(make_site("camera", false, "http://10.0.0.7/"));
  h.refresh();
  // "camera" was sent last yet stands first, so names are ordered without regard to case; by byte
  // value "P" would come before "c".
  EXPECT_EQ(h.rows(), menu_of({site_row("camera"), site_row("Printer \U0001F512")}));

  // Counted after the refresh, so any further rebuild must come from the choices themselves.
  const int rebuilds = h.facility->rebuilds;
  for (const auto& id : h.site_ids()) h.choose(id);
  EXPECT_EQ(h.opened, (std::vector<std::string>{"http://10.0.0.7/", "https://printer.local/"}));
  EXPECT_EQ(h.facility->rebuilds, rebuilds);
}

TEST(TrayApp, ChoicesOfItemsThatOpenNothingDoNothing) {
  Harness h;
  h.app.started();
  const std::string header_id = h.facility->shown.at(0).id;
  h.send_site(make_site("Old", false, "http://old/"));
  h.refresh();
  // This id belonged to a real site and is stale after the next refresh, when "New" has taken the
  // place of "Old" in a single cycle.
  const std::string stale_id = h.site_ids().at(0);
  h.send({SiteReport::Removed{"Old._http._tcp.local."}});
  h.send_site(make_site("New", false, "http://new/"));
  h.refresh();

  const int rebuilds = h.facility->rebuilds;
  // A stale id, one that is shown but opens nothing, one not in the menu and an empty one all go
  // the same way: no browser, rebuild, error, exit or hint.
  for (const auto& id : {stale_id, header_id, std::string("item-999999"), std::string("")}) {
    h.choose(id);
  }
  EXPECT_TRUE(h.opened.empty());
  EXPECT_EQ(h.facility->rebuilds, rebuilds);
  EXPECT_EQ(h.errors, "");
  EXPECT_EQ(h.exit_requests, 0);
  EXPECT_TRUE(h.client->hints.empty());
}

TEST(TrayApp, LaunchAtLoginChosenTwiceTurnsOnAndOffAndTheCheckMarkFollows) {
  Harness h;
  h.app.started();
  h.choose("autostart");
  EXPECT_TRUE(h.launch_at_login);
  EXPECT_EQ(h.rows(), menu_of({kPlaceholder}, true));
  h.choose("autostart");
  EXPECT_FALSE(h.launch_at_login);
  EXPECT_EQ(h.rows(), menu_of({kPlaceholder}, false));
  // One rebuild at the start and one for each choice. The check mark comes from asking for the
  // setting again at the rebuild.
  EXPECT_EQ(h.facility->rebuilds, 3);
}

TEST(TrayApp, FailedLaunchAtLoginSwitchShowsTheReasonAndTheRealSetting) {
  Harness h;
  h.app.started();
  // The fake leaves the setting off when it fails, so the unchecked mark in the expected menu is
  // the real state.
  h.launch_at_login_failure = "reg.exe exited with status 1";
  h.choose("autostart");
  EXPECT_EQ(h.errors, "Could not change launch at login: reg.exe exited with status 1\n");
  // Standard error gets the full text, while the menu shows 47 characters and an ellipsis, 48 in
  // all.
  EXPECT_EQ(
      h.rows(),
      menu_of({kPlaceholder, status_row("Could not change launch at login: reg.exe exite\u2026")}));
}

TEST(TrayApp, QuitWithAStatusLineShownExitsAtOnceWithoutARebuild) {
  Harness h;
  h.app.started();
  h.send({SiteReport::Error{"port 5353 busy"}});
  h.refresh();
  // Makes sure the status line is there before quitting. With the site queued next, a normal cycle
  // would have had a reason to rebuild, so an unchanged count shows that quitting skips it.
  ASSERT_TRUE(h.app.status);
  h.send_site(make_site("Late", false, "http://late/"));  // would change the menu
  const int rebuilds = h.facility->rebuilds;
  h.choose("quit");
  EXPECT_EQ(h.exit_requests, 1);
  EXPECT_EQ(h.facility->rebuilds, rebuilds);
}

TEST(TrayApp, BrowserFailureIsShownCutFor8SecondsThenGoneAtTheNextRefresh) {
  Harness h;
  h.app.started();
  h.send_site(make_site("Printer", false, "http://10.0.0.2/"));
  h.refresh();
  const int rebuilds = h.facility->rebuilds;
  h.browser_failure = "failed to get default browser for the http protocol";
  h.choose(h.site_ids().at(0));

  EXPECT_EQ(h.errors,
            "Could not open browser: failed to get default browser for the http protocol\n");
  const auto with_status = menu_of(
      {site_row("Printer"), status_row("Could not open browser: failed to get default b\u2026")});
  EXPECT_EQ(h.rows(), with_status);
  // The failure costs a single rebuild, which adds the status line below the site.
  EXPECT_EQ(h.facility->rebuilds, rebuilds + 1);

  // At 7.999 seconds the line still stands, and the refresh finds nothing to change.
  h.now += 8s - 1ms;
  h.refresh();
  EXPECT_EQ(h.rows(), with_status);
  EXPECT_EQ(h.facility->rebuilds, rebuilds + 1);

  // Exactly 8 seconds counts as over. The line goes with the refresh, as nothing else runs to take
  // it away.
  h.now += 1ms;
  h.refresh();
  EXPECT_EQ(h.rows(), menu_of({site_row("Printer")}));
  EXPECT_EQ(h.facility->rebuilds, rebuilds + 2);
  EXPECT_FALSE(h.app.status);
}

TEST(TrayApp, StatusLineTextIsOneLineOfAtMost48Characters) {
  const std::string e_acute = "\u00E9";  // two bytes, one character
  struct Case {
    std::string message;
    std::string shown;
  };
  // Characters are counted, not bytes: 47 letters and one accented letter make 48 characters in 49
  // bytes and stay whole. One more makes 49, so the first 47 are kept and the ellipsis is the
  // 48th. The third row cuts right behind a two-byte letter without splitting it.
  const Case cases[] = {
      {std::string(47, 'a') + e_acute, std::string(47, 'a') + e_acute},
      {std::string(48, 'a') + e_acute, std::string(47, 'a') + "\u2026"},
      {std::string(46, 'a') + e_acute + e_acute + e_acute,
       std::string(46, 'a') + e_acute + "\u2026"},
      {" \tCould  not\r\nopen\n\nbrowser: x  ", "Could not open browser: x"},
      {"a\u00A0\u2028\u3000b", "a b"},
      // Joined before it is counted: 48 characters once the run of spaces is one.
      {"a" + std::string(20, ' ') + std::string(46, 'b'), "a " + std::string(46, 'b')},
      {" \n ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(status_line_text(c.message), c.shown) << c.message;
}

TEST(TrayApp, DiscoveryErrorIsShownAsOneLineAndWrittenAsItCame) {
  Harness h;
  h.app.started();
  h.send({SiteReport::Error{"Socket  failed:\nport 5353\tin use "}});
  h.refresh();
  // Line break, tab, double space and trailing space all survive on standard error, and one
  // newline is added. The joining of white space is for the menu alone.
  EXPECT_EQ(h.errors, "Socket  failed:\nport 5353\tin use \n");
  EXPECT_EQ(h.rows(), menu_of({kPlaceholder, status_row("Socket failed: port 5353 in use")}));
}

TEST(TrayApp, ClosedDoorShowsItsHintUnderTheHeaderSaidOncePerClosing) {
  Harness h;
  h.app.started();
  h.send_site(make_site("Printer", false, "http://10.0.0.2/"));
  h.refresh();
  const std::string hint(kHintFirewall);

  // `true` reports the door as closed. The hint goes into the menu and, once, to standard error.
  h.send({SiteReport::Multicast{true}});
  h.refresh();
  EXPECT_EQ(h.rows(), menu_of({hint_row(hint), site_row("Printer")}));
  EXPECT_EQ(h.errors, hint + "\n");
  const int rebuilds = h.facility->rebuilds;
  // What counts is the change from open to closed, not the report. A repeated one therefore causes
  // no rebuild, no second message and no new look at the firewall.
  h.send({SiteReport::Multicast{true}});  // still closed: nothing new
  for (int tick = 0; tick < 8; ++tick) h.refresh();
  EXPECT_EQ(h.facility->rebuilds, rebuilds);
  EXPECT_EQ(h.firewall_reads, 1) << "the firewall is asked once per closing";

  h.send({SiteReport::Multicast{false}});
  h.refresh();
  EXPECT_EQ(h.rows(), menu_of({site_row("Printer")})) << "open again: the menu as before";

  // The opening in between makes this a new closing, so the message is written a second time.
  h.send({SiteReport::Multicast{true}});
  h.refresh();
  EXPECT_EQ(h.errors, hint + "\n" + hint + "\n") << "said again after it opened and closed";
  h.now += 1s;
  h.send({SiteReport::Error{"Bad"}});
  h.refresh();
  EXPECT_EQ(h.rows(), menu_of({hint_row(hint), site_row("Printer"), status_row("Bad")}))
      << "the hint under the header, the status line after the sites";
}

TEST(TrayApp, TheHintNamesWhatTheFirewallTells) {
  // The rule names the same program path as the facts in the last row, so it is about this
  // program.
  FirewallRule block_us{true,         true,   false,         "C:\\Netlantern\\netlantern.exe",
                        kProtocolUdp, "5353", kProfilePublic};
  struct Case {
    FirewallFacts facts;
    std::string_view hint;
  };
  // Without a program path the general hint is shown. With a path and no rules the second row
  // leads to the public-network hint, and the rule that names the program leads to the block-rule
  // hint.
  for (const Case& c : {
           Case{{false, "", true, {}}, kHintFirewall},
           Case{{true, "C:\\Netlantern\\netlantern.exe", true, {}}, kHintPublicNetwork},
           Case{{true, "C:\\Netlantern\\netlantern.exe", false, {block_us}}, kHintBlockRule},
       }) {
    Harness h;
    // Set before the report is handled, because the facts are read at the moment of closing. A new
    // harness for each row gives each its own first closing.
    h.firewall = c.facts;
    h.app.started();
    h.send({SiteReport::Multicast{true}});
    h.refresh();
    EXPECT_EQ(h.rows(), menu_of({hint_row(std::string(c.hint)), kPlaceholder}));
    EXPECT_EQ(h.errors, std::string(c.hint) + "\n");
  }
}

TEST(TrayApp, RefreshesWithNothingNewRebuildNothing) {
  Harness h;
  h.app.started();
  const DiscoveredSite site = make_site("Printer", false, "http://10.0.0.2/");
  h.send_site(site);
  h.refresh();
  const int rebuilds = h.facility->rebuilds;
  // 40 steps of 250 ms make 10 seconds, longer than a status line lasts, so no leftover time limit
  // may cause a rebuild either.
  for (int tick = 0; tick < 40; ++tick) {
    h.now += 250ms;
    h.refresh();
  }
  // The same site with the same values leaves the list equal to the one on show.
  h.send_site(site);  // resolved again, unchanged
  h.refresh();
  EXPECT_EQ(h.facility->rebuilds, rebuilds);
  EXPECT_TRUE(h.client->hints.empty());
}

TEST(TrayApp, StartErrorShowsFromTheFirstRefreshFor8SecondsThenIsGoneForGood) {
  Harness h;
  // Sent before the start, the report waits in the channel. The first menu is built without
  // reading it, so the placeholder stands alone until the first refresh.
  h.send({SiteReport::Error{"Could not bind UDP port 5353"}});
  h.app.started();
  EXPECT_EQ(h.rows(), menu_of({kPlaceholder}));

  h.now += 250ms;
  h.refresh();
  EXPECT_EQ(h.rows(), menu_of({kPlaceholder, status_row("Could not bind UDP port 5353")}));
  EXPECT_EQ(h.errors, "Could not bind UDP port 5353\n");

  // The 8 seconds run from the refresh that showed the error, at 250 ms. 32 steps of 250 ms are
  // exactly 8 seconds, so the last one removes it.
  for (int tick = 0; tick < 32; ++tick) {
    h.now += 250ms;
    h.refresh();
  }
  EXPECT_EQ(h.rows(), menu_of({kPlaceholder}));
  // One rebuild at the start, one to show the error and one to remove it.
  EXPECT_EQ(h.facility->rebuilds, 3);
  EXPECT_EQ(h.errors, "Could not bind UDP port 5353\n");
}

TEST(TrayApp, FailedMenuUpdateGoesToStandardErrorOnlyAndTheNextRebuildRepairs) {
  Harness h;
  h.app.started();
  // The header is row 1, so the site's row fails and the header is all that is left.
  h.facility->fail_row_number = 2;
  h.send_site(make_site("A", false, "http://a/"));
  h.refresh();
  EXPECT_EQ(h.errors, "Could not update tray menu: menu is full\n");
  // The failure sets no status line, since showing one would need the menu update that has just
  // failed.
  EXPECT_FALSE(h.app.status);
  EXPECT_EQ(h.rows(), std::vector<MenuRow>{testing::header()});

  // The new site brings on a full rebuild, which must show A as well, although A's row was the one
  // that failed.
  h.send_site(make_site("B", false, "http://b/"));
  h.refresh();
  EXPECT_EQ(h.rows(), menu_of({site_row("A"), site_row("B")}));
}

TEST(TrayApp, ForwardersPostChoicesOpeningsAndWakingAndDropThemOnceTheLoopIsGone) {
  Harness h;
  h.app.started();
  ASSERT_TRUE(h.facility->opened_handler);
  ASSERT_TRUE(h.facility->resumed_from_sleep_handler);
  // The handlers are called directly and nothing is handled here, so the test sees just what they
  // post, in which order.
  h.facility->choice_handler("item-1");
  h.facility->opened_handler();
  h.facility->resumed_from_sleep_handler();
  ASSERT_EQ(h.posted.size(), 3u);
  EXPECT_EQ(std::get<TrayEvent::MenuChosen>(h.posted[0].value).id, "item-1");
  EXPECT_TRUE(std::holds_alternative<TrayEvent::MenuOpened>(h.posted[1].value));
  EXPECT_TRUE(std::holds_alternative<TrayEvent::ResumedFromSleep>(h.posted[2].value));
  // From here the poster refuses events; the handlers must accept that quietly, as the desktop may
  // still call them while the program ends.
  h.loop_gone = true;
  h.facility->choice_handler("quit");
  h.facility->opened_handler();
  h.facility->resumed_from_sleep_handler();
  EXPECT_EQ(h.posted.size(), 3u);
}

TEST(TrayApp, AnOpeningRunsACycleThatShowsWhatIsNew) {
  Harness h;
  h.app.started();
  h.send_site(make_site("Printer", false, "http://10.0.0.2/"));
  // Opening the menu reads the waiting reports itself, so a new site does not have to wait for the
  // next refresh.
  h.app.handle(TrayEvent{TrayEvent::MenuOpened{}});
  EXPECT_EQ(h.rows(), menu_of({site_row("Printer")}));
  const int rebuilds = h.facility->rebuilds;
  h.app.handle(TrayEvent{TrayEvent::MenuOpened{}});
  EXPECT_EQ(h.facility->rebuilds, rebuilds) << "nothing new, nothing rebuilt";
}

// The hints that a site may be gone without a goodbye: every site an opening shows, the site
// chosen once its browser has started, every instance after sleep; nothing on a refresh.
TEST(TrayApp, AnOpeningAsksAboutEverySiteItShows) {
  Harness h;
  h.app.handle(TrayEvent{TrayEvent::MenuOpened{}});  // before the tray: nothing is shown
  h.app.started();
  h.app.handle(TrayEvent{TrayEvent::MenuOpened{}});  // the placeholder only
  EXPECT_TRUE(h.client->hints.empty());

  h.send_site(make_site("Printer", true, "https://printer.local/"));
  h.refresh();
  h.send_site(make_site("camera", false, "http://10.0.0.7/"));  // shown by the opening's cycle
  h.app.handle(TrayEvent{TrayEvent::MenuOpened{}});
  // One batch for the whole opening. It contains "camera", so the question is sent after the cycle
  // has updated the menu.
  ASSERT_EQ(h.client->hints.size(), 1u);
  // Sorted because the order within a batch does not matter here.
  std::vector<std::string> asked = h.client->hints[0];
  std::sort(asked.begin(), asked.end());
  EXPECT_EQ(asked,
            (std::vector<std::string>{"Printer._https._tcp.local.", "camera._http._tcp.local."}));
}

TEST(TrayApp, AChosenSiteIsAskedAboutOnceItsBrowserStarted) {
  for (const bool browser_fails : {false, true}) {
    SCOPED_TRACE(browser_fails);
    Harness h;
    h.app.started();
    h.send_site(make_site("Printer", false, "http://10.0.0.2/"));
    h.send_site(make_site("NAS", true, "https://nas.local/"));
    h.refresh();
    // A number the real count cannot be mistaken for: it stays 99 if the browser is not called at
    // all.
    std::size_t hints_at_start = 99;
    h.app.platform.open_url = [&](const std::string&) -> Result<Ok> {
      hints_at_start = h.client->hints.size();
      if (browser_fails) return make_error("failed to get default browser");
      return Ok{};
    };
    h.choose(h.site_ids().at(1));  // Printer, after NAS
    // No hint had been sent when the browser was called, so asking about the site cannot delay its
    // opening.
    EXPECT_EQ(hints_at_start, 0u);
    // Expected in both runs, so a browser that fails to start does not stop the question about the
    // site.
    EXPECT_EQ(h.client->hints,
              (std::vector<std::vector<std::string>>{{"Printer._http._tcp.local."}}));
  }
}

TEST(TrayApp, WakingFromSleepAsksAboutEveryInstance) {
  Harness h;
  h.app.started();
  h.send_site(make_site("Printer", false, "http://10.0.0.2/"));
  h.facility->resumed_from_sleep_handler();
  // The handler just posts; the event has to be handled here for the hint to go out.
  for (const auto& event : std::exchange(h.posted, {})) h.app.handle(event);
  // A single hint for everything, with no second one for the shown site by name.
  EXPECT_EQ(h.client->hints, (std::vector<std::vector<std::string>>{{"*"}}));
  EXPECT_EQ(h.rows(), menu_of({site_row("Printer")}));  // and the cycle ran as for any event
}

TEST(TrayApp, EndingStopsTheSessionBeforeTheIconIsRemoved) {
  // Built without the harness because the app must be destroyed in the middle of the test, with
  // the channel and the result still alive to be examined.
  auto channel = discovery::make_channel<SiteReport>();
  discovery::ReportSender& reports = channel.first;
  auto fake = std::make_unique<FakeTrayFacility>();
  // Still valid after the pointer is moved, since the object itself stays where it is, but not
  // after the app has ended.
  FakeTrayFacility& facility = *fake;
  std::optional<bool> session_listening_at_icon_removal;
  facility.on_icon_removed = [&] {
    // Runs while the app is being destroyed. Sending fails once the receiving end is gone, so the
    // answer tells whether the session was still listening.
    session_listening_at_icon_removal = reports.send({SiteReport::Removed{"x"}});
  };
  TrayPlatform platform;
  platform.facility = std::move(fake);
  platform.exit_loop = [] {};
  platform.launch_at_login = {[] { return false; }, [](bool) -> Result<Ok> { return Ok{}; }};
  platform.start_ticker = [](const EventPoster&) -> Result<Ok> { return Ok{}; };
  {
    TrayApp app(discovery::SiteDiscovery(std::move(channel.second)),
                EventPoster{[](TrayEvent) { return true; }}, std::move(platform));
    app.started();
    ASSERT_EQ(facility.live_icons, 1);
  }
  // Empty would mean the icon was not removed at all, which must not pass for the wanted `false`.
  ASSERT_TRUE(session_listening_at_icon_removal.has_value());
  EXPECT_FALSE(*session_listening_at_icon_removal);
}

TEST(RefreshTicker, PostsRefreshAfterEachWaitUntilAPostFails) {
  int waits = 0;
  std::vector<TrayEvent> posted;
  const EventPoster poster{[&](TrayEvent event) {
    // Accepts three events and refuses the fourth, which is the ticker's signal to return;
    // otherwise this call would not end.
    if (posted.size() == 3) return false;
    posted.push_back(std::move(event));
    return true;
  }};
  run_refresh_ticker(poster, [&] { ++waits; });
  // Waiting comes before posting, so the refused fourth post has had its wait too: four waits,
  // three events kept.
  EXPECT_EQ(waits, 4);
  ASSERT_EQ(posted.size(), 3u);
  for (const auto& event : posted) {
    EXPECT_TRUE(std::holds_alternative<TrayEvent::Refresh>(event.value));
  }
}

}  // namespace
}  // namespace nl::tray
