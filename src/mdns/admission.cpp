#include "mdns/admission.h"

#include <algorithm>
#include <type_traits>
#include <variant>

#include "mdns/hash.h"

namespace nl::mdns {
namespace {

constexpr Clock::duration kEchoMemory = std::chrono::milliseconds(500);  // loopback is quick

bool is_multicast(const net::IpAddress& address) {
  return address.is_v4() ? (address.bytes[0] & 0xF0) == 0xE0 : address.bytes[0] == 0xFF;
}

bool same_prefix(const net::IpAddress& a, const net::IpAddress& b, int bits) {
  if (a.family != b.family) return false;
  bits = std::min(bits, a.is_v4() ? 32 : 128);
  for (int i = 0; i < bits / 8; ++i) {
    if (a.bytes[static_cast<std::size_t>(i)] != b.bytes[static_cast<std::size_t>(i)]) return false;
  }
  if (bits % 8 == 0) return true;
  const auto mask = static_cast<std::uint8_t>(0xFF << (8 - bits % 8));
  const auto i = static_cast<std::size_t>(bits / 8);
  return (a.bytes[i] & mask) == (b.bytes[i] & mask);
}

bool on_subnet(const net::NetworkInterface& interface, const net::IpAddress& address) {
  return std::any_of(interface.addresses.begin(), interface.addresses.end(), [&](const auto& a) {
    return same_prefix(a.address, address, a.prefix_length);
  });
}

// RFC 6762 §11: a response sent to the group, or with IP TTL 255, or from an address on this
// link, is from the local link; anything else addressed to us is not.
bool on_link(const InboundPacket& packet, const net::NetworkInterface& interface) {
  if (is_multicast(packet.destination) || packet.hop_limit == 255) return true;
  const auto& source = packet.source.address;
  return source.is_link_local() || on_subnet(interface, source);
}

// The interface a packet came in on; when the transport could not tell, the last one whose
// subnet holds the source.
const net::NetworkInterface* arrival_interface(const InboundPacket& packet,
                                               std::span<const net::NetworkInterface> interfaces) {
  const auto* interface = find_interface(interfaces, packet.interface_index);
  if (interface || packet.interface_index != 0) return interface;
  for (const auto& candidate : interfaces) {
    for (const auto& a : candidate.addresses) {
      if (same_prefix(a.address, packet.source.address, a.prefix_length)) interface = &candidate;
    }
  }
  return interface;
}

// Data the parser could not read as its type is of no use (and is never read as that type).
bool has_shape_of_type(const ResourceRecord& record) {
  return std::visit(
      [&](const auto& data) {
        using T = std::decay_t<decltype(data)>;
        switch (record.type) {
          case rr_type::a:
          case rr_type::aaaa:
            return std::is_same_v<T, net::IpAddress>;
          case rr_type::ptr:
            return std::is_same_v<T, Name>;
          case rr_type::srv:
            return std::is_same_v<T, SrvData>;
          case rr_type::txt:
            return std::is_same_v<T, TxtData>;
          default:
            return false;
        }
      },
      record.data);
}

// An instance of a browsed type (RFC 6763 §4.1): its name is one label under the type.
bool is_instance_of_browsed_type(const Name& name, const Browses& browses) {
  if (name.labels.size() < 2) return false;
  Name parent{{name.labels.begin() + 1, name.labels.end()}};
  return std::any_of(browses.begin(), browses.end(),
                     [&](const auto& b) { return same_name(b.second.type, parent); });
}

}  // namespace

const net::NetworkInterface* find_interface(std::span<const net::NetworkInterface> interfaces,
                                            std::uint32_t index) {
  for (const auto& interface : interfaces) {
    if (interface.index == index) return &interface;
  }
  return nullptr;
}

std::optional<Admitted> Admission::admit(const InboundPacket& packet,
                                         std::span<const net::NetworkInterface> interfaces,
                                         OneShotRounds& rounds, TimePoint now) {
  const auto* interface = arrival_interface(packet, interfaces);
  auto message = parse_message(packet.data);
  if (!interface || !message || message->opcode() != 0) {
    ++stats_.packets_dropped;
    return std::nullopt;
  }
  const net::Family family = packet.source.address.family;
  if (packet.one_shot) {
    // Only the answer to a round of ours, from a responder on the link (RFC 6762 §6.7): its ID,
    // one of its questions repeated (or the rest of such a reply), within the window a firewall
    // lets such replies in.
    const auto answered =
        message->is_response() && packet.source.port == net::kMdnsPort && message->rcode() == 0 &&
                on_link(packet, *interface)
            ? rounds.answers_round(*message, interface->index, family, packet.source.address, now)
            : Answered::nothing;
    if (answered == Answered::nothing) {
      ++stats_.packets_dropped;
      return std::nullopt;
    }
    ++stats_.packets_accepted;
    return Admitted{std::move(message.value()), interface->index, family, true,
                    answered == Answered::follow_up};
  }
  if (message->is_response()) {
    // RFC 6762 §6: responses must come from port 5353; §18.11: a non-zero rcode is ignored.
    if (packet.source.port != net::kMdnsPort || message->rcode() != 0 ||
        !on_link(packet, *interface)) {
      ++stats_.packets_dropped;
      return std::nullopt;
    }
  } else {
    // Queries serve only for POOF. One from another port is a one-shot query (RFC 6762 §6.7): its
    // answers go by unicast, so their absence here tells nothing. Our own queries loop back.
    if (packet.source.port != net::kMdnsPort) return std::nullopt;
    if (is_own_echo(packet, interfaces, now)) return std::nullopt;
  }
  ++stats_.packets_accepted;
  return Admitted{std::move(message.value()), interface->index, family};
}

std::optional<std::uint32_t> multicast_from_another_host(
    const InboundPacket& packet, std::span<const net::NetworkInterface> interfaces) {
  // Where the transport could not tell the destination, it may well have been the group.
  const bool unknown_destination = packet.destination == net::IpAddress{};
  if (packet.one_shot || !(unknown_destination || is_multicast(packet.destination))) {
    return std::nullopt;
  }
  // Our own packets loop back, and another stack on this host reaches us past any firewall.
  for (const auto& interface : interfaces) {
    for (const auto& a : interface.addresses) {
      if (a.address == packet.source.address) return std::nullopt;
    }
  }
  const auto* interface = arrival_interface(packet, interfaces);
  if (!interface) return std::nullopt;
  return interface->index;
}

void Admission::sent(std::span<const std::uint8_t> bytes, TimePoint now) {
  sent_.emplace_back(fnv1a(bytes), now);
}

bool Admission::is_own_echo(const InboundPacket& packet,
                            std::span<const net::NetworkInterface> interfaces, TimePoint now) {
  while (!sent_.empty() && now - sent_.front().second > kEchoMemory) sent_.pop_front();
  const bool from_us = std::any_of(interfaces.begin(), interfaces.end(), [&](const auto& i) {
    return std::any_of(i.addresses.begin(), i.addresses.end(),
                       [&](const auto& a) { return a.address == packet.source.address; });
  });
  if (!from_us) return false;
  const auto hash = fnv1a(packet.data);
  return std::any_of(sent_.begin(), sent_.end(), [&](const auto& s) { return s.first == hash; });
}

bool worth_caching(const ResourceRecord& record, const NameKey& key, const Refresher& refresher,
                   const Browses& browses) {
  if (!has_shape_of_type(record)) return false;
  switch (record.type) {
    case rr_type::a:
    case rr_type::aaaa:
      return true;
    case rr_type::ptr:
      return refresher.wants(key);
    case rr_type::srv:
    case rr_type::txt:
      return refresher.wants(key) || is_instance_of_browsed_type(record.name, browses);
    default:
      return false;
  }
}

}  // namespace nl::mdns
