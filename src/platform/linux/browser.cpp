// Opening a web address on Linux: xdg-open, found on PATH here and started directly through the
// process facility, the address as its one argument.
#include "platform/browser.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include "platform/linux/xdg_open.h"
#include "platform/process.h"

namespace nl::browser {
namespace {

// Only absolute PATH entries count: an empty or relative one would run whatever the current
// directory holds.
std::optional<std::string> find_xdg_open() {
  const char* variable = std::getenv("PATH");
  const std::string_view path = variable != nullptr ? variable : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(':', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view directory = path.substr(start, end - start);
    start = end + 1;
    if (directory.empty() || directory.front() != '/') continue;
    std::string candidate(directory);
    if (candidate.back() != '/') candidate.push_back('/');
    candidate += "xdg-open";
    struct stat status {};
    if (::stat(candidate.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return std::nullopt;
}

}  // namespace

Result<Ok> open_with_xdg_open(std::string program, std::string_view url) {
  auto address = web_address(url);
  if (!address) return address.error();
  return process::start(program, {std::move(*address)});
}

Result<Ok> open_in_default_browser(std::string_view url) {
  auto address = web_address(url);
  if (!address) return address.error();
  auto program = find_xdg_open();
  if (!program) return make_error("failed to get default browser");
  return process::start(*program, {std::move(*address)});
}

}  // namespace nl::browser
