// The command line of lanprobe.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace nl::probe {

inline constexpr std::string_view kUsageLine =
    "Usage: lanprobe [--seconds 1..120] [--expect <exact service name>]";

struct ProbeOptions {
  std::uint64_t seconds = 10;         // always 1..120
  std::optional<std::string> expect;  // never empty when present
};

// Reads the arguments after the program's name; none when the command line is refused.
std::optional<ProbeOptions> parse_probe_arguments(std::span<const std::string> arguments);

// "+"? digits+ with any leading zeros, value 1..120; none otherwise (also beyond 64 bits).
std::optional<std::uint64_t> parse_seconds(std::string_view text);

}  // namespace nl::probe
