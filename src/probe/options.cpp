#include "probe/options.h"

#include <algorithm>

namespace nl::probe {

std::optional<std::uint64_t> parse_seconds(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  // Leading zeros do not count; what is left must fit three digits to be at most 120, which also
  // refuses every number too large for 64 bits.
  text.remove_prefix(std::min(text.find_first_not_of('0'), text.size()));
  if (text.size() > 3) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) value = value * 10 + static_cast<std::uint64_t>(c - '0');
  if (value < 1 || value > 120) return std::nullopt;
  return value;
}

std::optional<ProbeOptions> parse_probe_arguments(std::span<const std::string> arguments) {
  ProbeOptions options;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    const bool has_value = i + 1 < arguments.size();
    if (argument == "--seconds") {
      if (!has_value) return std::nullopt;
      auto seconds = parse_seconds(arguments[++i]);
      if (!seconds) return std::nullopt;
      options.seconds = *seconds;
    } else if (argument == "--expect") {
      // The value is taken whatever it looks like, "--seconds" included.
      if (!has_value || arguments[i + 1].empty()) return std::nullopt;
      options.expect = arguments[++i];
    } else {
      return std::nullopt;
    }
  }
  return options;
}

}  // namespace nl::probe
