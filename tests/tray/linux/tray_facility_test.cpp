// The Linux tray facility's parts that need no session bus; the bus side runs end to end in
// lab/tray_linux_lab_test.py.
#include "tray/linux/tray_facility.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "discovery/site.h"
#include "tray/menu_model.h"
#include "tray/tray_facility_common.h"

namespace nl::tray {
namespace {

using namespace std::string_literals;

TEST(DbusmenuLabel, DoublesUnderscoresAndEscapesWhatBreaksALine) {
  struct Case {
    std::string text, label;
  };
  for (const Case& c : {
           Case{"Printer", "Printer"},
           Case{"a_b__c", "a__b____c"},
           Case{"R&D", "R&D"},  // only Win32 menus give `&` a meaning
           Case{"tab\there\r\n", "tab\\there\\r\\n"},
           Case{"nul\0x"s, "nul\\0x"},
           Case{"\u202eevil", "\u202eevil"},
           Case{"bad \xff byte", "bad \uFFFD byte"},
           Case{"Vault \U0001F512", "Vault \U0001F512"},
       }) {
    EXPECT_EQ(dbusmenu_label(c.text), c.label) << c.text;
  }
}

// What a site's label becomes on the bus: bidi controls escaped by the half both facilities
// share, `_` doubled; right-to-left letters stay and the lock stays last.
TEST(LinuxTrayFacility, SiteLabelsEscapeBidiControlsAndKeepRightToLeftLetters) {
  struct Case {
    std::string name;
    bool https;
    std::string label;
  };
  for (const Case& c : {
           Case{"Kamera \u202Egnp.exe", true, "Kamera \\u{202e}gnp.exe \U0001F512"},
           Case{"\u05E9\u05E8\u05EA", true, "\u05E9\u05E8\u05EA \U0001F512"},
           Case{"\u0637\u0627\u0628\u0639\u0629_1 & co", false,
                "\u0637\u0627\u0628\u0639\u0629__1 & co"},
           Case{"a\u061Cb\u200Ec\u200Fd", false, "a\\u{61c}b\\u{200e}c\\u{200f}d"},
           Case{"\u202A\u202B\u202C\u202D", false, "\\u{202a}\\u{202b}\\u{202c}\\u{202d}"},
           Case{"\u2066\u2067\u2068\u2069", true,
                "\\u{2066}\\u{2067}\\u{2068}\\u{2069} \U0001F512"},
           Case{"Tab\there", false, "Tab\\there"},
       }) {
    discovery::DiscoveredSite site;
    site.name = c.name;
    site.https = c.https;
    EXPECT_EQ(dbusmenu_label(native_menu_text(menu_site_label(site))), c.label) << c.name;
  }
}

TEST(LinuxTrayFacility, AboutNamesTheDesktopItNeeds) {
  EXPECT_EQ(kAboutRequirement, "Requires a desktop with a system tray (StatusNotifierItem host).");
}

TEST(LinuxTrayFacility, IconPixelsMustMatchTheirSize) {
  auto facility = make_linux_tray_facility({});
  struct Case {
    std::size_t bytes;
    int width, height;
    bool ok;
  };
  for (const Case& c : {Case{16, 2, 2, true}, Case{15, 2, 2, false}, Case{32, 2, 2, false},
                        Case{16, -2, -2, false}, Case{0, 0, 0, false}}) {
    std::vector<std::uint8_t> rgba(c.bytes, 0x80);
    EXPECT_EQ(facility->make_menu_icon(rgba, c.width, c.height).ok(), c.ok) << c.bytes;
    EXPECT_EQ(facility->make_tray_icon_image(rgba, c.width, c.height).ok(), c.ok) << c.bytes;
  }
}

}  // namespace
}  // namespace nl::tray
