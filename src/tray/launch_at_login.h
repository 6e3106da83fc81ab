// Launch at login: whether netlantern starts by itself when the user logs in, and turning it on or
// off. Windows keeps it as a value under the user's Run key, changed only through reg.exe; Linux
// keeps it as an XDG autostart entry. Both block the calling thread; nothing is cached.
#pragma once

#include "common/result.h"

namespace nl::tray {

// True when launch at login is on. Anything that cannot be read counts as off.
bool is_launch_at_login_enabled();

// Turns launch at login on or off; an error is one line of UTF-8 text (possibly empty, when the
// tool failed without a word).
Result<Ok> set_launch_at_login(bool enabled);

}  // namespace nl::tray
