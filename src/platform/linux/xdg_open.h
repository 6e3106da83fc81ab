// The Linux launcher's own entry: xdg-open given by its full path.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace nl::browser {

// Runs `program` (a full path) with web_address(url) as its one argument, as
// open_in_default_browser does with the xdg-open it finds on PATH; the child is reaped.
Result<Ok> open_with_xdg_open(std::string program, std::string_view url);

}  // namespace nl::browser
