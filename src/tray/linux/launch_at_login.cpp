// Launch at login on Linux: the XDG autostart entry.
#include <cstdlib>

#include "platform/process.h"
#include "text/utf8.h"
#include "tray/launch_at_login.h"
#include "tray/linux/xdg_autostart.h"

namespace nl::tray {
namespace {

Result<std::filesystem::path> entry_path() {
  return xdg::autostart_entry_path(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
}

}  // namespace

bool is_launch_at_login_enabled() {
  const auto entry = entry_path();
  return entry.ok() && xdg::entry_exists(*entry);
}

Result<Ok> set_launch_at_login(bool enabled) {
  const auto entry = entry_path();
  // Where no entry can be, none is there: off holds already.
  if (!entry) return enabled ? Result<Ok>(entry.error()) : Result<Ok>(Ok{});
  if (!enabled) return xdg::remove_entry(*entry);
  const auto program = process::executable_path();
  if (!program) return program.error();
  // A desktop entry is UTF-8: bytes of the path that are not become U+FFFD.
  const auto contents = xdg::desktop_entry(text::sanitize_utf8(program->native()));
  if (!contents) return contents.error();
  return xdg::write_entry(*entry, *contents);
}

}  // namespace nl::tray
