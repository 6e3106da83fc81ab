// The Win32 tray facility under Wine: native menus read back item by item, the icon's bitmaps, and
// the notification-area registration through its life.
#include "tray/win32/tray_facility.h"
#include "tray_facility_access.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <shellapi.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "discovery/site.h"
#include "text/utf8.h"
#include "tray/menu_model.h"

namespace nl::tray {
namespace {

// All OwnerWindow instances share this class name, so the class stays registered between tests and
// later constructors reuse it.
constexpr wchar_t kOwnerClass[] = L"NetlanternTrayTestOwner";

// The event loop's hidden top-level window, as the facility finds it.
class OwnerWindow {
 public:
  // Creates the window in two steps, class first, because CreateWindowExW looks the class up by
  // name. When an earlier instance has already registered it, creation goes on with that
  // registration.
  OwnerWindow() {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof(window_class);
    window_class.lpfnWndProc = ::DefWindowProcW;
    window_class.hInstance = ::GetModuleHandleW(nullptr);
    window_class.lpszClassName = kOwnerClass;
    ::RegisterClassExW(&window_class);  // a second registration fails harmlessly
    // WS_VISIBLE is left out, so the window exists and takes messages without ever being shown. A
    // null parent makes it top-level rather than a child or message-only window.
    hwnd_ = ::CreateWindowExW(0, kOwnerClass, L"owner", WS_OVERLAPPED, 0, 0, 1, 1, nullptr, nullptr,
                              ::GetModuleHandleW(nullptr), nullptr);
  }
  ~OwnerWindow() { ::DestroyWindow(hwnd_); }
  // The destructor destroys the window, so a copy would destroy the same handle twice.
  OwnerWindow(const OwnerWindow&) = delete;
  OwnerWindow& operator=(const OwnerWindow&) = delete;
  HWND hwnd() const { return hwnd_; }

 private:
  HWND hwnd_ = nullptr;
};

// Builds a site as discovery would report it. The full name must be put together before `name` is
// moved from: "Camera" without https gives "Camera._http._tcp.local." and then the display name
// "Camera". The host is the same for every site; the tests tell sites apart by name and URL.
discovery::DiscoveredSite site(std::string name, bool https, std::string url) {
  discovery::DiscoveredSite result;
  result.full_name = name + (https ? "._https._tcp.local." : "._http._tcp.local.");
  result.name = std::move(name);
  result.host = "device.local";
  result.url = std::move(url);
  result.https = https;
  return result;
}

// One native menu entry as GetMenuItemInfoW gives it.
struct NativeItem {
  std::string text;
  bool separator = false;
  bool grayed = false;
  bool checked = false;
  UINT command = 0;
  bool has_bitmap = false;
};

// Reads the items by position, not by command id, so separators are included and the result keeps
// the menu's order. The tests rely on this when they pick an item by its index.
std::vector<NativeItem> read_menu(HMENU menu) {
  std::vector<NativeItem> items;
  const int count = ::GetMenuItemCount(menu);
  for (int i = 0; i < count; ++i) {
    wchar_t buffer[256] = {};
    MENUITEMINFOW info{};
    info.cbSize = sizeof(info);
    info.fMask = MIIM_FTYPE | MIIM_STATE | MIIM_ID | MIIM_STRING | MIIM_BITMAP;
    // GetMenuItemInfoW copies the text into this buffer. `cch` goes in as the room available, 255
    // characters plus the terminator, and comes back as the length copied, which is why the text
    // is later cut with `info.cch`.
    info.dwTypeData = buffer;
    info.cch = 255;
    // EXPECT rather than ASSERT, since ASSERT needs a function that returns void. TRUE makes the
    // second argument a position instead of a command id.
    EXPECT_TRUE(::GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info)) << "item " << i;
    items.push_back({text::wide_to_utf8(std::wstring_view(buffer, info.cch)),
                     (info.fType & MFT_SEPARATOR) != 0, (info.fState & MFS_GRAYED) != 0,
                     (info.fState & MFS_CHECKED) != 0, info.wID, info.hbmpItem != nullptr});
  }
  return items;
}

// The shell identifies an icon by the pair of window and id, so both must match what the facility
// registered. `uFlags` stays zero, which marks no other field as valid.
NOTIFYICONDATAW icon_data(HWND owner) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof(data);
  data.hWnd = owner;
  data.uID = kWin32TrayIconId;
  return data;
}

// Asks the shell itself rather than the facility. A modify request with no flags set changes
// nothing, yet it fails when the shell has no icon under this window and id, so its result answers
// the question.
bool icon_is_registered(HWND owner) {
  NOTIFYICONDATAW data = icon_data(owner);
  return ::Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
}

// Every Shell_NotifyIconW call of this program while it lives, with the size of the icon each one
// handed over: the executable's import of the function points at a recorder that passes it on.
class NotifyIconCalls {
 public:
  struct Call {
    DWORD message;
    bool sets_icon;                // NIF_ICON
    LONG icon_width, icon_height;  // of the icon's colour bitmap, 0 without one
    bool succeeded;
  };

  NotifyIconCalls() : slot_(import_slot("shell32.dll", "Shell_NotifyIconW")) {
    if (!slot_) return;
    passed_on_ = reinterpret_cast<Function>(*slot_);
    live_ = this;
    point_slot_at(reinterpret_cast<ULONG_PTR>(&record));
  }
  ~NotifyIconCalls() {
    if (!slot_) return;
    point_slot_at(reinterpret_cast<ULONG_PTR>(passed_on_));
    live_ = nullptr;
  }
  NotifyIconCalls(const NotifyIconCalls&) = delete;
  NotifyIconCalls& operator=(const NotifyIconCalls&) = delete;

  bool recording() const { return slot_ != nullptr; }
  const std::vector<Call>& calls() const { return calls_; }

 private:
  using Function = BOOL(WINAPI*)(DWORD, PNOTIFYICONDATAW);

  // The import address table entry of `function` from `dll` in the executable, else null.
  static ULONG_PTR* import_slot(const char* dll, const char* function) {
    auto* base = reinterpret_cast<std::uint8_t*>(::GetModuleHandleW(nullptr));
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& table =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (table.VirtualAddress == 0) return nullptr;
    for (auto* module =
             reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + table.VirtualAddress);
         module->Name != 0; ++module) {
      if (::lstrcmpiA(reinterpret_cast<const char*>(base + module->Name), dll) != 0) continue;
      if (module->OriginalFirstThunk == 0) return nullptr;  // names already overwritten
      const auto* names =
          reinterpret_cast<const IMAGE_THUNK_DATA*>(base + module->OriginalFirstThunk);
      auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + module->FirstThunk);
      for (; names->u1.AddressOfData != 0; ++names, ++slots) {
        if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
        const auto* named =
            reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
        if (std::strcmp(reinterpret_cast<const char*>(named->Name), function) == 0) {
          return reinterpret_cast<ULONG_PTR*>(&slots->u1.Function);
        }
      }
    }
    return nullptr;
  }

  void point_slot_at(ULONG_PTR function) {
    DWORD protection = 0;
    ::VirtualProtect(slot_, sizeof *slot_, PAGE_READWRITE, &protection);
    *slot_ = function;
    ::VirtualProtect(slot_, sizeof *slot_, protection, &protection);
  }

  static BOOL WINAPI record(DWORD message, PNOTIFYICONDATAW data) {
    const BOOL succeeded = live_->passed_on_(message, data);
    Call call{message, (data->uFlags & NIF_ICON) != 0, 0, 0, succeeded != FALSE};
    ICONINFO info{};
    if (call.sets_icon && data->hIcon && ::GetIconInfo(data->hIcon, &info)) {
      win32::UniqueBitmap colour(info.hbmColor), mask(info.hbmMask);
      BITMAP bitmap{};
      if (::GetObjectW(colour.get(), sizeof(bitmap), &bitmap)) {
        call.icon_width = bitmap.bmWidth;
        call.icon_height = bitmap.bmHeight;
      }
    }
    live_->calls_.push_back(call);
    return succeeded;
  }

  // The recorder a call reaches, as a bare function cannot carry it.
  static inline NotifyIconCalls* live_ = nullptr;
  ULONG_PTR* slot_;
  Function passed_on_ = nullptr;
  std::vector<Call> calls_;
};

// RGBA needs four bytes a pixel, so a size of 32 gives 32 * 32 * 4 = 4096 bytes. All 0xff means
// white and fully opaque. The cast comes first so that the whole product is computed as size_t.
std::vector<std::uint8_t> opaque_square(int size) {
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(size) * size * 4, 0xff);
  return rgba;
}

// Polls `condition` until it holds, for at most 10 s; whether it held.
template <typename Condition>
bool wait_until(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Sends the icon's callback message for `event` and tells whether a menu opened; a helper thread
// answers an open menu by pressing `keys` in it, or ends menu mode if it never finds it.
bool menu_opens(HWND owner, UINT event, const std::vector<WPARAM>& keys) {
  std::atomic<bool> done = false, seen = false;
  std::thread answer([&] {
    HWND menu = nullptr;
    const bool found = wait_until([&] {
      menu = ::FindWindowW(L"#32768", nullptr);
      return done || (menu && ::IsWindowVisible(menu));
    });
    if (done) return;
    if (!found) {
      ::PostMessageW(owner, WM_CANCELMODE, 0, 0);
      return;
    }
    seen = true;
    for (WPARAM key : keys) ::PostMessageW(menu, WM_KEYDOWN, key, 0);
  });
  ::SendMessageW(owner, ::RegisterWindowMessageW(kWin32TrayCallbackMessage), MAKEWPARAM(200, 300),
                 MAKELPARAM(event, kWin32TrayIconId));
  done = true;
  answer.join();
  return seen;
}

class Win32TrayFacilityTest : public ::testing::Test {
 protected:
  Result<Ok> rebuild(const std::vector<discovery::DiscoveredSite>& sites,
                     std::optional<std::string> status = std::nullopt) {
    return rebuild_menu(*facility_, model_, sources_, sites, status);
  }
  HMENU menu() const { return win32_menu_handle(*facility_); }
  std::string text_id(UINT command) const {
    return win32_command_text_id(*facility_, command).value_or("(none)");
  }
  Result<TrayIconHandle> build_icon(bool menu_on_left_click = true) {
    auto image = facility_->make_tray_icon_image(opaque_square(32), 32, 32);
    if (!image) return image.error();
    return facility_->build_tray_icon({"Netlantern", std::move(image).value(), menu_on_left_click});
  }

  OwnerWindow owner_;
  std::unique_ptr<TrayFacility> facility_ = make_win32_tray_facility(owner_.hwnd());
  bool launch_at_login_ = false;
  MenuSources sources_{decode_application_icon, [this] { return launch_at_login_; }};
  TrayMenu model_;
};

TEST_F(Win32TrayFacilityTest, BuildsTheWholeMenuWithEscapedTextsStatesAndCommandIds) {
  ASSERT_NE(facility_, nullptr);
  ASSERT_TRUE(rebuild(
      {site("R&D", false, "http://rnd.local/"), site("Printer", true, "https://printer.local/"),
       site("Tab\tName", false, "http://tab.local:8080/")},
      "Could not open http://x/"));

  struct Expected {
    std::string text;
    bool separator, grayed, checked;
    std::string id;  // "site:<url>" for site items, "fresh" for other generated ids
  };
  // An ampersand is doubled because a single one in Win32 menu text marks the next letter as the
  // access key. The tab is spelled out as a backslash and a "t" because a real tab would start the
  // right-hand shortcut column. An https site gets a lock after its name.
  const std::vector<Expected> expected = {
      {"Open in default browser:", false, true, false, "fresh"},
      {"R&&D", false, false, false, "site:http://rnd.local/"},
      {"Printer \U0001F512", false, false, false, "site:https://printer.local/"},
      {"Tab\\tName", false, false, false, "site:http://tab.local:8080/"},
      {"Could not open http://x/", false, true, false, "fresh"},
      {"", true, false, false, ""},
      {"About Netlantern\u2026", false, false, false, "fresh"},
      {"Launch at login", false, false, false, "autostart"},
      {"Quit Netlantern", false, false, false, "quit"},
  };
  const std::vector<NativeItem> items = read_menu(menu());
  ASSERT_EQ(items.size(), expected.size());
  std::vector<UINT> commands;
  for (std::size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE("item " + std::to_string(i) + " " + expected[i].text);
    const NativeItem& item = items[i];
    EXPECT_EQ(item.text, expected[i].text);
    EXPECT_EQ(item.separator, expected[i].separator);
    EXPECT_EQ(item.grayed, expected[i].grayed);
    EXPECT_EQ(item.checked, expected[i].checked);
    EXPECT_EQ(item.has_bitmap, i == 6) << "only About has a picture";
    // A separator has no command to look up, so the id checks below are skipped for it.
    if (expected[i].separator) continue;
    ASSERT_NE(item.command, 0u);
    commands.push_back(item.command);
    const std::string id = text_id(item.command);
    // A site's text id is generated, so it can't be compared directly. It is looked up in
    // `site_urls` instead, which also proves that choosing the item leads to the right URL.
    if (expected[i].id.starts_with("site:")) {
      ASSERT_TRUE(model_.site_urls.contains(id)) << id;
      EXPECT_EQ("site:" + model_.site_urls.at(id), expected[i].id);
    } else if (expected[i].id == "fresh") {
      EXPECT_TRUE(id.starts_with("item-")) << id;
    } else {
      EXPECT_EQ(id, expected[i].id);
    }
  }
  // Sorting puts equal ids side by side, where adjacent_find sees them. Two items sharing a
  // command would make a choice ambiguous.
  std::sort(commands.begin(), commands.end());
  EXPECT_EQ(std::adjacent_find(commands.begin(), commands.end()), commands.end())
      << "command ids are distinct";
}

// A name may not reorder its label: bidi controls are escaped, right-to-left letters stay, the
// lock stays last.
TEST_F(Win32TrayFacilityTest, SiteLabelsEscapeBidiControlsAndKeepRightToLeftLetters) {
  struct Case {
    std::string name;
    bool https;
    std::string label;
  };
  for (const Case& c : {
           Case{"Kamera \u202Egnp.exe", true, "Kamera \\u{202e}gnp.exe \U0001F512"},
           Case{"\u05E9\u05E8\u05EA", true, "\u05E9\u05E8\u05EA \U0001F512"},
           Case{"\u0637\u0627\u0628\u0639\u0629 & co", false,
                "\u0637\u0627\u0628\u0639\u0629 && co"},
           Case{"a\u061Cb\u200Ec\u200Fd", false, "a\\u{61c}b\\u{200e}c\\u{200f}d"},
           Case{"\u202A\u202B\u202C\u202D", false, "\\u{202a}\\u{202b}\\u{202c}\\u{202d}"},
           Case{"\u2066\u2067\u2068\u2069", true,
                "\\u{2066}\\u{2067}\\u{2068}\\u{2069} \U0001F512"},
           Case{"Tab\there_x", false, "Tab\\there_x"},
       }) {
    ASSERT_TRUE(rebuild({site(c.name, c.https, "http://x.local/")}));
    EXPECT_EQ(read_menu(menu()).at(1).text, c.label) << c.name;
  }
}

TEST(Win32TrayAbout, NamesTheWindowsItNeeds) {
  EXPECT_EQ(kAboutRequirement, "Requires Windows 10 or later (64-bit).");
}

TEST_F(Win32TrayFacilityTest, RebuildReplacesEveryItemAndForgetsTheOldCommands) {
  ASSERT_TRUE(rebuild({site("Old", false, "http://old.local/")}));
  // Position 0 is the heading, so the only site is at 1. The command is saved now because the
  // rebuild drops the item it belongs to.
  const UINT old_site = read_menu(menu()).at(1).command;
  ASSERT_NE(text_id(old_site), "(none)");

  launch_at_login_ = true;
  ASSERT_TRUE(rebuild({}));
  const std::vector<NativeItem> items = read_menu(menu());
  std::vector<std::string> texts;
  for (const auto& item : items) texts.push_back(item.text);
  EXPECT_EQ(texts, (std::vector<std::string>{
                       "Open in default browser:", "Looking for local websites\u2026", "",
                       "About Netlantern\u2026", "Launch at login", "Quit Netlantern"}));
  EXPECT_TRUE(items.at(4).checked);
  EXPECT_TRUE(model_.site_urls.empty());
  EXPECT_EQ(text_id(old_site), "(none)") << "the dropped site's command is released";
}

TEST_F(Win32TrayFacilityTest, ChoicesGoToTheHandlerExceptAboutWhichShowsItsBox) {
  ASSERT_TRUE(rebuild({site("Camera", false, "http://camera.local/")}));
  std::vector<std::string> chosen;
  facility_->set_menu_choice_handler([&](std::string id) { chosen.push_back(std::move(id)); });
  const std::vector<NativeItem> items = read_menu(menu());
  const UINT camera = items.at(1).command, about = items.at(3).command, quit = items.at(5).command;

  win32_choose_command(*facility_, camera);
  win32_choose_command(*facility_, quit);
  win32_choose_command(*facility_, 0x7000);  // no such item

  // The about box is modal: a helper thread presses its button once it shows.
  std::atomic<bool> box_seen = false, chosen_returned = false;
  std::thread closer([&] {
    HWND box = nullptr;
    wait_until([&] {
      box = ::FindWindowW(L"#32770", L"About Netlantern");
      return box || chosen_returned;
    });
    if (box) {
      box_seen = true;
    } else if (!chosen_returned) {
      box = ::FindWindowW(L"#32770", nullptr);  // some other box: close it rather than hang
    }
    if (box) ::PostMessageW(box, WM_COMMAND, IDOK, 0);
  });
  win32_choose_command(*facility_, about);
  chosen_returned = true;
  closer.join();

  EXPECT_TRUE(box_seen);
  ASSERT_EQ(chosen.size(), 2u) << "About is not forwarded";
  EXPECT_EQ(model_.site_urls.at(chosen[0]), "http://camera.local/");
  EXPECT_EQ(chosen[1], "quit");
}

TEST_F(Win32TrayFacilityTest, IconEventsOpenTheMenuOnceAndItsChoiceReachesTheHandler) {
  ASSERT_TRUE(rebuild({}));
  std::vector<std::string> chosen;
  int openings = 0;
  facility_->set_menu_choice_handler([&](std::string id) { chosen.push_back(std::move(id)); });
  facility_->set_menu_opened_handler([&] { ++openings; });
  for (bool left_click : {true, false}) {
    auto icon = build_icon(left_click);
    ASSERT_TRUE(icon) << icon.error().message;
    struct Case {
      UINT event;
      bool opens;
    };
    for (const Case& c :
         {Case{WM_CONTEXTMENU, true}, Case{NIN_KEYSELECT, true}, Case{NIN_SELECT, left_click},
          Case{WM_RBUTTONUP, false}, Case{WM_LBUTTONUP, false}, Case{WM_MOUSEMOVE, false}}) {
      SCOPED_TRACE("event " + std::to_string(c.event) + (left_click ? " left click opens" : ""));
      const int openings_before = openings;
      EXPECT_EQ(menu_opens(owner_.hwnd(), c.event, {VK_ESCAPE}), c.opens);
      EXPECT_EQ(openings - openings_before, c.opens ? 1 : 0) << "the handler hears each opening";
    }
  }
  EXPECT_TRUE(chosen.empty()) << "Escape chooses nothing";

  auto icon = build_icon();
  ASSERT_TRUE(icon) << icon.error().message;
  // Up from nothing selected wraps to the last item.
  ASSERT_TRUE(menu_opens(owner_.hwnd(), WM_CONTEXTMENU, {VK_UP, VK_RETURN}));
  EXPECT_EQ(chosen, std::vector<std::string>{"quit"});
}

// Windows tells every top-level window of a resume; only the one after any sleep counts as waking.
TEST_F(Win32TrayFacilityTest, WakingFromSleepReachesItsHandlerWithOrWithoutAnIcon) {
  int wakings = 0;
  facility_->set_resumed_from_sleep_handler([&] { ++wakings; });
  auto tell = [&](WPARAM event) {
    const int before = wakings;
    ::SendMessageW(owner_.hwnd(), WM_POWERBROADCAST, event, 0);
    return wakings - before;
  };
  for (WPARAM other : {PBT_APMSUSPEND, PBT_APMRESUMESUSPEND, PBT_APMPOWERSTATUSCHANGE}) {
    EXPECT_EQ(tell(other), 0) << other;
  }
  EXPECT_EQ(tell(PBT_APMRESUMEAUTOMATIC), 1);
  auto icon = build_icon();
  ASSERT_TRUE(icon) << icon.error().message;
  EXPECT_EQ(tell(PBT_APMRESUMEAUTOMATIC), 1);
}

TEST_F(Win32TrayFacilityTest, IconPixelsMustMatchTheirSize) {
  struct Case {
    std::size_t bytes;
    int width, height;
    bool ok;
  };
  // 2 x 2 pixels need 16 bytes. With -2 x -2 the product is also 16, and 0 x 0 matches an empty
  // buffer, so comparing the byte count alone would accept both; the sign and zero have to be
  // checked separately.
  for (const Case& c : {Case{16, 2, 2, true}, Case{15, 2, 2, false}, Case{17, 2, 2, false},
                        Case{32, 2, 2, false}, Case{16, -2, -2, false}, Case{0, 0, 0, false}}) {
    SCOPED_TRACE(std::to_string(c.bytes) + " bytes " + std::to_string(c.width) + "x" +
                 std::to_string(c.height));
    std::vector<std::uint8_t> rgba(c.bytes, 0x80);
    EXPECT_EQ(facility_->make_menu_icon(rgba, c.width, c.height).ok(), c.ok);
    EXPECT_EQ(facility_->make_tray_icon_image(rgba, c.width, c.height).ok(), c.ok);
  }
}

// WM_DPICHANGED makes the icon again at the new small-icon size and hands it to the notification
// area, which is told nothing else.
TEST_F(Win32TrayFacilityTest, IconFollowsTheDpi) {
  NotifyIconCalls notify;
  ASSERT_TRUE(notify.recording());
  auto icon = build_icon();
  ASSERT_TRUE(icon) << icon.error().message;
  for (const auto& [dpi, size] : {std::pair<UINT, LONG>{144, 24}, {192, 32}, {96, 16}}) {
    SCOPED_TRACE(dpi);
    const std::size_t before = notify.calls().size();
    ::SendMessageW(owner_.hwnd(), WM_DPICHANGED, MAKEWPARAM(dpi, dpi), 0);
    ASSERT_EQ(notify.calls().size(), before + 1) << "one call for the new icon";
    const NotifyIconCalls::Call& call = notify.calls().back();
    EXPECT_EQ(call.message, static_cast<DWORD>(NIM_MODIFY));
    EXPECT_TRUE(call.sets_icon);
    EXPECT_TRUE(call.succeeded);
    EXPECT_EQ(call.icon_width, size);
    EXPECT_EQ(call.icon_height, size);
  }
}

TEST_F(Win32TrayFacilityTest, TheIconIsRegisteredWhileItsHandleLives) {
  ASSERT_TRUE(rebuild({}));
  {
    auto icon = build_icon();
    ASSERT_TRUE(icon) << icon.error().message;
    EXPECT_TRUE(icon_is_registered(owner_.hwnd()));
    EXPECT_FALSE(build_icon()) << "one icon at a time";
  }
  // The handle went away with the block above, and that alone must have removed the icon.
  EXPECT_FALSE(icon_is_registered(owner_.hwnd()));
  NOTIFYICONDATAW data = icon_data(owner_.hwnd());
  EXPECT_FALSE(::Shell_NotifyIconW(NIM_DELETE, &data)) << "already deleted";

  auto again = build_icon();
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_TRUE(icon_is_registered(owner_.hwnd()));
}

TEST_F(Win32TrayFacilityTest, ComesBackWhenTheTaskbarRestartsAndLeavesAtSessionEnd) {
  auto icon = build_icon();
  ASSERT_TRUE(icon) << icon.error().message;

  // A restarted taskbar knows no icons: take it away behind the facility's back.
  NOTIFYICONDATAW data = icon_data(owner_.hwnd());
  // Deletes directly through the shell, so the facility isn't told and its handle still lives. The
  // next assertion makes sure the icon is really gone, or its return would prove nothing.
  ASSERT_TRUE(::Shell_NotifyIconW(NIM_DELETE, &data));
  ASSERT_FALSE(icon_is_registered(owner_.hwnd()));
  ::SendMessageW(owner_.hwnd(), ::RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  EXPECT_TRUE(icon_is_registered(owner_.hwnd()));

  ::SendMessageW(owner_.hwnd(), WM_DPICHANGED, MAKEWPARAM(144, 144), 0);
  EXPECT_TRUE(icon_is_registered(owner_.hwnd())) << "still there with the new icon";

  ::SendMessageW(owner_.hwnd(), WM_ENDSESSION, TRUE, 0);
  // `icon` is still in scope here, so the removal comes from the session-end message and not from
  // the handle's destructor.
  EXPECT_FALSE(icon_is_registered(owner_.hwnd()));
}

TEST(Win32TrayFactoryTest, NeedsAWindow) {
  EXPECT_EQ(make_win32_tray_facility(nullptr), nullptr);
  HWND gone = nullptr;
  {
    OwnerWindow owner;
    gone = owner.hwnd();
  }
  // The handle isn't null but its window has been destroyed, so a null check alone would not be
  // enough to refuse it.
  EXPECT_EQ(make_win32_tray_facility(gone), nullptr);
}

}  // namespace
}  // namespace nl::tray
