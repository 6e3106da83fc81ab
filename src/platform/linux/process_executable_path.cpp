// The running executable's path on Linux, from the /proc/self/exe link.
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/process.h"

namespace nl::process {

Result<std::filesystem::path> executable_path() {
  std::string buffer(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) {
      return make_error("Could not read /proc/self/exe: " + std::generic_category().message(errno));
    }
    // readlink truncates silently; a full buffer may mean a longer link.
    if (static_cast<std::size_t>(n) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(n));
      return std::filesystem::path(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace nl::process
