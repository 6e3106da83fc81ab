#include "tray/win32/about_box.h"

#include <string>

#include "text/utf8.h"

namespace nl::tray {
namespace {

// RT_GROUP_ICON, which the headers give in the 8-bit form only without UNICODE.
constexpr WORD kGroupIconType = 14;

}  // namespace

void show_about_box(HWND owner, const AboutMetadata& about) {
  const std::wstring caption = text::utf8_to_wide("About " + about.name);
  const std::wstring body =
      text::utf8_to_wide(about.name + " " + about.version + "\n\n" + about.comments);
  HINSTANCE instance = ::GetModuleHandleW(nullptr);
  MSGBOXPARAMSW params{};
  params.cbSize = sizeof(params);
  params.hwndOwner = owner;
  params.hInstance = instance;
  params.lpszText = body.c_str();
  params.lpszCaption = caption.c_str();
  params.dwStyle = MB_OK | MB_SETFOREGROUND;
  // The message box takes its icon from the program's resources only: the first icon group.
  if (::FindResourceW(instance, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(kGroupIconType))) {
    params.dwStyle |= MB_USERICON;
    params.lpszIcon = MAKEINTRESOURCEW(1);
  } else {
    params.dwStyle |= MB_ICONINFORMATION;
  }
  ::MessageBoxIndirectW(&params);
}

}  // namespace nl::tray
