// The tray menu's content and order, rebuilt on a facility that records the rows it is shown.
#include "tray/menu_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_tray_facility.h"

namespace nl::tray {
namespace {

using namespace std::string_literals;
using testing::FakeIconPixels;
using testing::FakeTrayFacility;
using testing::make_site;
using testing::menu_of;
using testing::placeholder;
using testing::site_row;
using testing::status_row;

// Facility and model live through a whole test, so several rebuilds in a row work on the same
// state, as they do in the running program.
class MenuModelTest : public ::testing::Test {
 protected:
  Result<Ok> rebuild(const std::vector<discovery::DiscoveredSite>& sites,
                     std::optional<std::string> status = std::nullopt) {
    return rebuild_menu(facility_, model_, sources_, sites, status);
  }
  std::vector<MenuRow> rows() const { return facility_.rows(); }
  std::vector<std::string> site_ids() const { return testing::site_ids(facility_.shown); }
  std::vector<std::string> site_urls_in_menu_order() const {
    std::vector<std::string> urls;
    for (const auto& id : site_ids()) {
      // An id without a URL gives a readable marker in the comparison, where `at` alone would
      // throw and hide which row was wrong.
      urls.push_back(model_.site_urls.count(id) ? model_.site_urls.at(id) : "(missing)");
    }
    return urls;
  }

  FakeTrayFacility facility_;
  bool launch_at_login_ = false;
  int launch_at_login_queries_ = 0;
  // The icon goes through the program's own decoder, while the launch-at-login answer comes from
  // the field above and is counted. The lambda reads the field when called, so a test can change
  // the setting between two rebuilds.
  MenuSources sources_{decode_application_icon, [this] {
                         ++launch_at_login_queries_;
                         return launch_at_login_;
                       }};
  TrayMenu model_;
};

TEST_F(MenuModelTest, WithoutSitesShowsThePlaceholderAndTheAboutBoxGetsItsMetadata) {
  ASSERT_TRUE(rebuild({}));
  EXPECT_EQ(rows(), menu_of({placeholder()}));
  EXPECT_TRUE(model_.site_urls.empty());

  ASSERT_EQ(facility_.abouts.size(), 1u);
  const AboutMetadata& about = facility_.abouts[0];
  EXPECT_EQ(about.name, "Netlantern");
  EXPECT_EQ(about.version, "0.1");
  EXPECT_EQ(about.comments,
            "Find local websites and open them in your default browser.\n\n" +
                std::string(kAboutRequirement) +
                "\n\nClick the Netlantern system tray icon to see websites on your network. Select "
                "a website to open it, or choose Quit Netlantern to exit.");
  // The cast checks that the about box got an image made by this facility; the assertion stops the
  // test before a null pointer is read.
  const auto* icon = dynamic_cast<const FakeIconPixels*>(about.icon.get());
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(icon->width, 128);
  EXPECT_EQ(icon->height, 128);
}

TEST_F(MenuModelTest, StatusLineComesAfterThePlaceholderOrTheSites) {
  ASSERT_TRUE(rebuild({}, "Could not open browser: no"));
  EXPECT_EQ(rows(), menu_of({placeholder(), status_row("Could not open browser: no")}));

  // The second rebuild replaces both the placeholder and the earlier status line; neither may
  // linger beside the new rows.
  ASSERT_TRUE(rebuild({make_site("Printer", false, "http://10.0.0.2/")}, "Bad"));
  EXPECT_EQ(rows(), menu_of({site_row("Printer"), status_row("Bad")}));
}

// Three sites share the name Printer, and the last two even share their full name, so nothing but
// the row's id can tell their URLs apart. Zeta comes first to show that the rebuild does not sort.
TEST_F(MenuModelTest, SitesKeepTheGivenOrderAndEachItemOpensItsOwnUrl) {
  ASSERT_TRUE(rebuild({make_site("Zeta", false, "http://10.0.0.9/"),
                       make_site("Printer", true, "https://printer.local/"),
                       make_site("Printer", false, "http://10.0.0.2/"),
                       make_site("Printer", false, "http://10.0.0.3:8080/")}));
  EXPECT_EQ(rows(), menu_of({site_row("Zeta"), site_row("Printer \U0001F512"), site_row("Printer"),
                             site_row("Printer")}));
  EXPECT_EQ(site_urls_in_menu_order(),
            (std::vector<std::string>{"http://10.0.0.9/", "https://printer.local/",
                                      "http://10.0.0.2/", "http://10.0.0.3:8080/"}));
  // A map keyed by label or by full name would end with three entries here, because the last two
  // sites would overwrite each other.
  EXPECT_EQ(model_.site_urls.size(), 4u);
  std::vector<std::string> full_names;
  for (const auto& id : site_ids()) {
    full_names.push_back(model_.site_full_names.count(id) ? model_.site_full_names.at(id) : "-");
  }
  EXPECT_EQ(full_names,
            (std::vector<std::string>{"Zeta._http._tcp.local.", "Printer._https._tcp.local.",
                                      "Printer._http._tcp.local.", "Printer._http._tcp.local."}));
}

TEST_F(MenuModelTest, EachRebuildStartsAfreshAndAsksLaunchAtLoginOnce) {
  ASSERT_TRUE(rebuild({make_site("A", false, "http://a/"), make_site("B", false, "http://b/")}));
  // A copy taken before the second rebuild changes what is shown, so that old and new ids can be
  // compared below.
  const std::vector<MenuRow> old_rows = facility_.shown;
  const auto old_ids = site_ids();

  launch_at_login_ = true;  // switched on from outside the program
  ASSERT_TRUE(rebuild({make_site("A", false, "http://a/")}));
  EXPECT_EQ(rows(), menu_of({site_row("A")}, true));
  // A click on a row of the old menu can still arrive after a rebuild. Its id must find no URL, or
  // it could open a site the user did not pick.
  for (const auto& id : old_ids) EXPECT_EQ(model_.site_urls.count(id), 0u) << id;
  EXPECT_EQ(model_.site_urls.size(), 1u);
  EXPECT_EQ(model_.site_full_names.size(), 1u);
  // One question for each of the two rebuilds.
  EXPECT_EQ(launch_at_login_queries_, 2);
  // The header is the one row made once and shown again; no other fresh id of the rows before
  // comes back.
  ASSERT_FALSE(model_.open_in_item.empty());
  EXPECT_EQ(old_rows.front().id, model_.open_in_item);
  EXPECT_EQ(facility_.shown.front().id, model_.open_in_item);
  // The model's own record of the menu must agree with the rows on show.
  EXPECT_EQ(model_.menu, facility_.shown);
  for (const MenuRow& old : old_rows) {
    // Rows with fixed ids, such as "autostart" and "quit", are skipped because they keep the same
    // id through rebuilds.
    if (!testing::is_fresh_id(old.id) || old.id == model_.open_in_item) continue;
    for (const MenuRow& now : facility_.shown) EXPECT_NE(now.id, old.id) << old;
  }
}

TEST_F(MenuModelTest, LabelsShowWhatWouldBreakTheLineEscaped) {
  struct Case {
    std::string name;
    bool https;
    std::string label;
  };
  // The `s` suffix keeps the text after the embedded nul, which a plain string literal would lose
  // on conversion. The last row shows what must stay as it is: ampersand, quotes, an accented
  // letter and a single backslash. Where a lock is added, it follows the escaped name.
  const Case cases[] = {
      {"Tab\there", false, "Tab\\there"},
      {"Two\nLines\r", false, "Two\\nLines\\r"},
      {"Nul\0Bell\a"s, false, "Nul\\0Bell\\u{7}"},
      {"Del\x7F", false, "Del\\u{7f}"},
      {"C1\u0085Next", true, "C1\\u{85}Next \U0001F512"},
      {"Line\u2028Sep", false, "Line\\u{2028}Sep"},
      {"Fish & Chips \"Caf\u00E9\" \\", false, "Fish & Chips \"Caf\u00E9\" \\"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(rebuild({make_site(c.name, c.https, "http://x/")}));
    // Row 0 is the header, so the site is at index 1.
    EXPECT_EQ(rows().at(1), site_row(c.label)) << c.label;
  }
}

TEST_F(MenuModelTest, AFailedRowEndsTheRebuildAndKeepsWhatCameBefore) {
  const std::vector<discovery::DiscoveredSite> sites = {make_site("A", false, "http://a/"),
                                                        make_site("B", true, "https://b/")};
  const auto full = menu_of({site_row("A"), site_row("B \U0001F512"), status_row("Status")});
  // Row numbers start at 1, and the rows before the failing one stay. With `failing` at 1 the menu
  // is empty; with 3 it holds the header and site A. Going up to full.size() also makes the very
  // last row fail.
  for (std::size_t failing = 1; failing <= full.size(); ++failing) {
    facility_.fail_row_number = failing;
    const auto result = rebuild(sites, "Status");
    ASSERT_FALSE(result) << failing;
    EXPECT_EQ(result.error().message, "menu is full");
    EXPECT_EQ(rows(), std::vector<MenuRow>(full.begin(), full.begin() + (failing - 1))) << failing;
  }
  // The rebuild is expected to succeed though `fail_row_number` is not reset, so this relies on
  // the fake failing once per setting. It also shows that a partial menu does not disturb the next
  // rebuild.
  ASSERT_TRUE(rebuild(sites, "Status"));
  EXPECT_EQ(rows(), full);
}

TEST_F(MenuModelTest, IconFailuresEndTheRebuildAfterTheSeparator) {
  facility_.menu_icon_failure = "icon too large";
  auto result = rebuild({});
  ASSERT_FALSE(result);
  // The facility's own text is passed on, whereas a decoder failure further down is replaced by a
  // fixed message: "truncated" does not appear in it.
  EXPECT_EQ(result.error().message, "icon too large");
  // The icon is made after the separator is in place and before the next row is added, so a
  // failure leaves exactly these three rows.
  const std::vector<MenuRow> up_to_separator = {testing::header(), placeholder(),
                                                testing::separator()};
  EXPECT_EQ(rows(), up_to_separator);

  // Cleared so that the second failure can come from the decoder alone.
  facility_.menu_icon_failure.reset();
  sources_.application_icon = []() -> Result<image::RgbaImage> { return make_error("truncated"); };
  result = rebuild({});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "internal error: bundled original icon");
  EXPECT_EQ(rows(), up_to_separator);
}

}  // namespace
}  // namespace nl::tray
