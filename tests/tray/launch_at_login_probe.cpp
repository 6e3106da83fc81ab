// Drives launch at login as a program of its own: "on", "off" or "query" (prints true or false).
#include <cstdio>
#include <string_view>

#include "tray/launch_at_login.h"

int main(int argc, char** argv) {
  const std::string_view action = argc > 1 ? argv[1] : "";
  if (action == "query") {
    std::fputs(nl::tray::is_launch_at_login_enabled() ? "true" : "false", stdout);
    return 0;
  }
  if (action != "on" && action != "off") return 2;
  const auto result = nl::tray::set_launch_at_login(action == "on");
  if (result) return 0;
  std::fprintf(stderr, "%s\n", result.error().message.c_str());
  return 1;
}
