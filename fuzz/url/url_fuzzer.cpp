// libFuzzer target for the URL parser: no crash or sanitizer report on any bytes, and a parsed
// URL's serialisation parses again to the same URL (parse(serialise(parse(x))) is stable), also
// after the port setter has run with the input's tail as its value.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "url/url.h"

namespace {

void check_stable(const nl::url::Url& url) {
  const std::string href = url.href();
  const auto again = nl::url::parse(href);
  if (!again || again->href() != href || again->host() != url.host() ||
      again->port_or_default() != url.port_or_default() || again->path() != url.path()) {
    std::abort();
  }
  // A special URL always has a host and a path starting with "/".
  if (!url.host() || url.host()->empty() || url.path().empty() || url.path()[0] != '/')
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto url = nl::url::parse(input);
  if (!url) {
    if (url.error().message.empty()) std::abort();
    return 0;
  }
  check_stable(*url);
  const std::string before = url->href();
  const auto set = url->set_port(input.substr(input.size() - std::min<std::size_t>(size, 6)));
  if (!set && url->href() != before) std::abort();  // a refused port leaves the URL as it was
  check_stable(*url);
  return 0;
}
