// Launch at login on Windows: the Run key through the system's own reg.exe.
#include <windows.h>

#include <string>

#include "platform/process.h"
#include "text/utf8.h"
#include "tray/launch_at_login.h"
#include "tray/reg_launch_at_login.h"

namespace nl::tray {
namespace {

// reg.exe from the system folder by full path: a search would look in the program's own folder
// and the current directory first and could run a planted reg.exe.
Result<RegTool> system_reg_tool() {
  std::wstring folder(MAX_PATH, L'\0');
  UINT length = ::GetSystemDirectoryW(folder.data(), static_cast<UINT>(folder.size()));
  if (length >= folder.size()) {
    folder.resize(length);
    length = ::GetSystemDirectoryW(folder.data(), static_cast<UINT>(folder.size()));
  }
  if (length == 0 || length >= folder.size()) {
    return make_error("Could not find the system folder (error " +
                      std::to_string(::GetLastError()) + ")");
  }
  folder.resize(length);
  return RegTool{std::filesystem::path(folder) / L"reg.exe"};
}

// The path as UTF-8; unpaired surrogates become U+FFFD.
Result<std::string> executable_path_text() {
  auto path = process::executable_path();
  if (!path) return path.error();
  return text::wide_to_utf8(path->native());
}

}  // namespace

bool is_launch_at_login_enabled() {
  const auto tool = system_reg_tool();
  return tool.ok() && reg_launch_at_login_enabled(*tool);
}

Result<Ok> set_launch_at_login(bool enabled) {
  const auto tool = system_reg_tool();
  if (!tool) return enabled ? Result<Ok>(tool.error()) : Result<Ok>(Ok{});
  return reg_set_launch_at_login(*tool, enabled, executable_path_text);
}

}  // namespace nl::tray
