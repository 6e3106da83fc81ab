// lanprobe: browse for a fixed time, print the websites present at the end, test an expected name.
#pragma once

#include <chrono>
#include <functional>
#include <iosfwd>
#include <span>
#include <string>

#include "discovery/session.h"

namespace nl::probe {

inline constexpr std::chrono::milliseconds kPollInterval{100};
// Said once on standard error when the session finds multicast answers blocked; the listing is the
// same either way.
inline constexpr const char* kMulticastBlockedLine =
    "Multicast DNS replies do not reach this computer (is a firewall blocking UDP port 5353?); "
    "websites were found through unicast replies";

// Everything a run touches outside itself, so that tests can script it.
struct ProbeEnvironment {
  std::function<discovery::SiteDiscovery()> start_discovery;
  std::function<std::chrono::steady_clock::time_point()> now;  // monotonic
  std::function<void(std::chrono::milliseconds)> sleep;
  std::ostream& out;
  std::ostream& err;
};

// The real session, clock and sleep, writing to `out` and `err`.
ProbeEnvironment system_environment(std::ostream& out, std::ostream& err);

// Runs lanprobe on the arguments after the program's name; gives the exit code (0, 1 or 2).
int run_lanprobe(std::span<const std::string> arguments, const ProbeEnvironment& env);

}  // namespace nl::probe
