// Opening a web address in the user's default web browser: the registered http command on Windows,
// xdg-open on Linux; never through a shell.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"
#include "text/quote.h"
#include "url/url.h"

namespace nl::browser {

// The text handed to the browser: the serialised form of an http or https URL, so whatever a device
// on the network advertises reaches the browser percent-encoded, without spaces or quotes. Any
// other input gives "not a web address: " and its quoted rendering.
inline Result<std::string> web_address(std::string_view url) {
  auto parsed = url::parse(url);
  if (!parsed || (parsed->scheme() != "http" && parsed->scheme() != "https")) {
    return make_error("not a web address: " + text::quote(url));
  }
  return parsed->href();
}

// Starts the default browser on web_address(url) and returns without waiting for it. The error is a
// reason meant to follow "Could not open browser: ": "failed to get default browser" when none is
// registered (Windows) or xdg-open is not on PATH (Linux), else the system's message with
// " (os error N)"; on Windows also "invalid command" and "The default web browser command contains
// invalid unicode characters" for a registered command that cannot be used.
Result<Ok> open_in_default_browser(std::string_view url);

}  // namespace nl::browser
