// A responder's host on a simulated LAN, for engine tests and the engine benchmark: its services
// under _http._tcp and its addresses, answered as a typical responder answers a query.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "mdns/wire.h"
#include "test_helpers.h"

namespace nl::mdns::test_support {

// Host `index` ("host<index>.local.", 10.0.0.x and fe80::1:x) with services "Device <index>-<s>".
struct SimulatedHost {
  Name host;
  std::vector<ResourceRecord> ptrs;
  std::vector<ResourceRecord> records;  // SRV, TXT, A, AAAA

  static constexpr const char* kType = "_http._tcp.local.";

  SimulatedHost(int index, int services) : host(name("host" + std::to_string(index) + ".local.")) {
    const auto type = name(kType);
    for (int s = 0; s < services; ++s) {
      const auto instance = name(instance_name(index, s));
      ptrs.push_back(record(type, rr_type::ptr, instance, 4500, false));
      records.push_back(record(instance, rr_type::srv,
                               SrvData{0, 0, static_cast<std::uint16_t>(8000 + s), host}, 120,
                               true));
      records.push_back(
          record(instance, rr_type::txt, TxtData{{"path=/", "model=bench"}}, 4500, true));
    }
    const auto octet = static_cast<std::uint8_t>(index % 250 + 1);
    records.push_back(
        record(host, rr_type::a, net::IpAddress{net::Family::v4, {10, 0, 0, octet}}, 120, true));
    records.push_back(record(
        host, rr_type::aaaa,
        net::IpAddress{net::Family::v6, {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, octet}},
        120, true));
  }

  // The full name of service `s` of host `index`, as events give it.
  static std::string instance_name(int index, int s) {
    return "Device " + std::to_string(index) + "-" + std::to_string(s) + "." + kType;
  }

  // The answer to a query: what it asks for and does not list as known (RFC 6762 §7.1), with the
  // PTR's SRV, TXT and the addresses as additional records; nothing when there is nothing to say.
  std::vector<std::uint8_t> answer(const Message& query) const { return write_answer(query, true); }
  // The same without additional records, so that each answer counts for no more than it must.
  std::vector<std::uint8_t> answer_asked(const Message& query) const {
    return write_answer(query, false);
  }

 private:
  std::vector<std::uint8_t> write_answer(const Message& query, bool with_additionals) const {
    MessageWriter writer(9000, 0, flags::response | flags::authoritative);
    bool any = false;
    auto known = [&](const ResourceRecord& r) {
      return std::any_of(query.answers.begin(), query.answers.end(), [&](const auto& k) {
        return k.type == r.type && same_name(k.name, r.name) && same_rdata(k.data, r.data);
      });
    };
    for (const auto& q : query.questions) {
      for (const auto* set : {&ptrs, &records}) {
        for (const auto& r : *set) {
          if (r.type != q.type || !same_name(r.name, q.name) || known(r)) continue;
          any = writer.add_answer(r) || any;
        }
      }
    }
    if (!any) return {};
    if (with_additionals) {
      for (const auto& r : records) (void)writer.add_additional(r);
    }
    return writer.finish();
  }
};

}  // namespace nl::mdns::test_support
