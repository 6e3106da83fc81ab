// Any sequence of packets and clock steps: the engine never crashes, never reads out of bounds,
// and its deadline always lies ahead after advance(). Packets may come to the one-shot socket,
// where an ID of 0 stands for the ID of the latest round, so that answers get past admission.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "mdns/engine.h"

namespace {

nl::net::IpAddress v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  return nl::net::IpAddress{nl::net::Family::v4, {a, b, c, d}};
}

}  // namespace

// Input: records of [step (1 byte, tens of ms), flags (1 byte), length (2 bytes), packet].
// Flags: 1, 2 source address; 4 source port 5354; 8 interface 3; 16 unicast destination; 32 hop
// limit 64; 64 one-shot socket; 128 steps of seconds.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace std::chrono_literals;
  nl::mdns::EngineOptions options;
  options.max_records = 64;
  options.max_services_per_browse = 8;
  nl::mdns::Engine engine(options);
  auto now = nl::mdns::TimePoint{} + 1h;
  nl::net::NetworkInterface eth{2, "eth0", true, true, false, {{v4(192, 168, 1, 10), 24}}};
  engine.set_interfaces({eth}, now);
  (void)engine.add_browse("_http._tcp.local.", now);
  (void)engine.add_browse("_https._tcp.local.", now);
  engine.advance(now);  // the first queries, as the client sends them at once
  (void)engine.take_packets();
  std::uint16_t round_id = 0;  // of the latest one-shot round
  std::vector<std::uint8_t> bytes;
  std::size_t at = 0;
  while (size - at >= 4) {
    const std::uint8_t step = data[at];
    const std::uint8_t flags = data[at + 1];
    const std::size_t length =
        std::min<std::size_t>((data[at + 2] << 8) | data[at + 3], size - at - 4);
    at += 4;
    now += std::chrono::milliseconds(step) * (flags & 0x80 ? 1000 : 10);
    nl::mdns::InboundPacket packet;
    bytes.assign(data + at, data + at + length);
    packet.one_shot = (flags & 64) != 0;
    if (packet.one_shot && bytes.size() >= 2 && bytes[0] == 0 && bytes[1] == 0) {
      bytes[0] = static_cast<std::uint8_t>(round_id >> 8);
      bytes[1] = static_cast<std::uint8_t>(round_id & 0xFF);
    }
    packet.data = bytes;
    packet.source = {v4(192, 168, 1, static_cast<std::uint8_t>(20 + (flags & 3))),
                     static_cast<std::uint16_t>(flags & 4 ? 5354 : 5353)};
    packet.interface_index = flags & 8 ? 3 : 2;
    packet.destination = flags & 16 ? v4(192, 168, 1, 10) : v4(224, 0, 0, 251);
    packet.hop_limit = flags & 32 ? 64 : 255;
    engine.receive(packet, now);
    engine.advance(now);
    if (engine.next_deadline() <= now) std::abort();
    (void)engine.take_packets();
    for (const auto& query : engine.take_one_shot_packets()) {
      if (query.data.size() >= 2)
        round_id = static_cast<std::uint16_t>(query.data[0] << 8 | query.data[1]);
    }
    (void)engine.take_events();
    at += length;
  }
  // Run the clock on so that every timer fires once more.
  for (int i = 0; i < 50 && engine.next_deadline() != nl::mdns::TimePoint::max(); ++i) {
    now = std::max(now, engine.next_deadline());
    engine.advance(now);
    if (engine.next_deadline() <= now) std::abort();
  }
  return 0;
}
