// The Linux tray facility's parts that need no session bus; the bus side runs end to end in
// lab/tray_linux_lab_test.py.
#include "tray/linux/tray_facility.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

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
