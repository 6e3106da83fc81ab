// Any bytes: parsing never reads out of bounds, and whatever parses writes back to a message that
// parses to the same counts and names.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <variant>

#include "mdns/wire.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto parsed = nl::mdns::parse_message(std::span<const std::uint8_t>(data, size));
  if (!parsed.ok()) return 0;
  const auto bytes = nl::mdns::write_message(*parsed);
  auto again = nl::mdns::parse_message(bytes);
  if (!again.ok() || again->questions != parsed->questions ||
      again->answers.size() != parsed->answers.size() ||
      again->additionals.size() != parsed->additionals.size()) {
    std::abort();
  }
  for (std::size_t i = 0; i < parsed->answers.size(); ++i) {
    const auto& a = parsed->answers[i];
    const auto& b = again->answers[i];
    if (a.name != b.name || a.type != b.type) std::abort();
    // Opaque data may hold compression pointers that mean something else at a new offset.
    const bool opaque = std::holds_alternative<nl::mdns::OpaqueData>(a.data);
    if (!opaque && !nl::mdns::same_rdata(a.data, b.data)) std::abort();
    // The text form must read back as the same name.
    if (!a.name.labels.empty()) {
      auto round = nl::mdns::name_from_text(nl::mdns::name_to_text(a.name));
      if (!round || *round != a.name) std::abort();
    }
  }
  return 0;
}
