#include "tray/linux/xdg_autostart.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

#include "platform/linux/file.h"
#include "platform/linux/unique_fd.h"

namespace nl::tray::xdg {
namespace {

std::string describe(int error) {
  return std::generic_category().message(error);
}

}  // namespace

Result<std::filesystem::path> autostart_entry_path(const char* config_home, const char* home) {
  std::filesystem::path base;
  if (config_home != nullptr && config_home[0] == '/') {
    base = config_home;
  } else if (home != nullptr && home[0] != '\0') {
    base = std::filesystem::path(home) / ".config";
  } else {
    return make_error("Neither XDG_CONFIG_HOME nor HOME names a folder");
  }
  return base / "autostart" / "netlantern.desktop";
}

Result<std::string> exec_value(std::string_view program) {
  // Desktop Entry Specification, "The Exec key": a quoted argument escapes ", `, $ and \ with a
  // backslash, and a literal % is written %%.
  std::string argument = "\"";
  // The two passes must run in this order. For /opt/a$b% this one gives "/opt/a\$b%%", and the
  // second doubles the backslash: "/opt/a\\$b%%".
  for (const char c : program) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') argument.push_back('\\');
    if (c == '%') argument.push_back('%');
    argument.push_back(c);
  }
  argument.push_back('"');
  // "Possible value types": a string value then escapes \, tab, newline and carriage return, so
  // a literal backslash in the path takes four.
  std::string value;
  for (const char c : argument) {
    switch (c) {
      case '\\':
        value += "\\\\";
        break;
      case '\t':
        value += "\\t";
        break;
      case '\n':
        value += "\\n";
        break;
      case '\r':
        value += "\\r";
        break;
      default:
        // Tab, newline and carriage return were handled above. The cast matters where char is
        // signed: UTF-8 bytes from 0x80 up would be negative and count as control characters.
        if ((static_cast<unsigned char>(c) < 0x20) || c == 0x7f) {
          return make_error("The program's path holds a control character a desktop entry cannot");
        }
        value.push_back(c);
    }
  }
  return value;
}

Result<std::string> desktop_entry(std::string_view program) {
  auto exec = exec_value(program);
  if (!exec) return exec.error();
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Netlantern\n"
         "Comment=Websites on your network\n"
         "Exec=" +
         *exec +
         "\n"
         "Terminal=false\n";
}

bool entry_exists(const std::filesystem::path& entry) {
  std::error_code error;
  // The link itself is looked at, not its target, so a dangling link counts as an entry, just as
  // unlink removes the link. A failed lookup reads as absent instead of throwing.
  return std::filesystem::exists(std::filesystem::symlink_status(entry, error));
}

Result<Ok> write_entry(const std::filesystem::path& entry, std::string_view contents) {
  const auto folder = entry.parent_path();
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return make_error("Could not create " + folder.string() + ": " + error.message());

  // Beside the entry, so the rename stays within one file system.
  auto temporary = entry;
  temporary += ".tmp-" + std::to_string(::getpid());
  platform::UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd) return make_error("Could not create " + temporary.string() + ": " + describe(errno));
  int write_error = file::write_all(
      fd.get(), {reinterpret_cast<const std::uint8_t*>(contents.data()), contents.size()});
  if (write_error == 0 && ::fsync(fd.get()) != 0) write_error = errno;
  // The write's error counts first; a failed close is reported only after a good write.
  if (fd.close() != 0 && write_error == 0) write_error = errno;
  if (write_error != 0) {
    ::unlink(temporary.c_str());
    return make_error("Could not write " + temporary.string() + ": " + describe(write_error));
  }
  if (::rename(temporary.c_str(), entry.c_str()) != 0) {
    const int failure = errno;
    ::unlink(temporary.c_str());
    return make_error("Could not write " + entry.string() + ": " + describe(failure));
  }
  return Ok{};
}

Result<Ok> remove_entry(const std::filesystem::path& entry) {
  // ENOTDIR: a plain file stands where a folder on the way should be, so no entry can exist.
  if (::unlink(entry.c_str()) != 0 && errno != ENOENT && errno != ENOTDIR) {
    return make_error("Could not remove " + entry.string() + ": " + describe(errno));
  }
  return Ok{};
}

}  // namespace nl::tray::xdg
