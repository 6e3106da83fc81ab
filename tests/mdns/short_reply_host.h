// A responder's host that answers one-shot queries as common embedded responders do: one reply of
// at most 512 bytes for all questions, no TC bit, records that do not fit skipped and later ones
// still tried; per instance its PTR, TXT and SRV, then the host's AAAA and A, the last question's
// answers first and the oldest instance first; TTLs of 10 s, no cache-flush bit; a query that
// lists known answers or authority records is dropped whole.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "mdns/wire.h"
#include "test_helpers.h"

namespace nl::mdns::test_support {

struct ShortReplyHost {
  struct Site {
    std::string label;
    std::string type;  // "_http._tcp.local."
    std::string path;
  };

  Name host;
  std::vector<net::IpAddress> addresses;
  std::vector<Site> sites;  // oldest first

  static std::string full_name(const Site& site) { return site.label + "." + site.type; }

  // The reply bytes, or none when the host says nothing.
  std::vector<std::uint8_t> answer(const Message& query, std::size_t limit = 512) const {
    if (!query.answers.empty() || !query.authorities.empty()) return {};
    MessageWriter writer(limit, query.id, flags::response | flags::authoritative);
    for (const auto& q : query.questions) {
      if (!writer.add_question({q.name, q.type, kClassIn, false})) return {};
    }
    bool any = false;
    bool addresses_written = false;
    auto add = [&](const ResourceRecord& r) { any = writer.add_answer(r) || any; };
    auto add_addresses = [&] {
      if (addresses_written) return;
      addresses_written = true;
      for (const auto family : {net::Family::v6, net::Family::v4}) {
        for (const auto& a : addresses) {
          if (a.family == family)
            add(record(host, family == net::Family::v4 ? rr_type::a : rr_type::aaaa, a, 10));
        }
      }
    };
    for (auto q = query.questions.rbegin(); q != query.questions.rend(); ++q) {
      for (const auto& site : sites) {
        const Name instance = name(full_name(site));
        const bool browse = q->type == rr_type::ptr && same_name(q->name, name(site.type));
        const bool own = same_name(q->name, instance);
        if (browse) add(record(name(site.type), rr_type::ptr, instance, 10));
        if (browse || (own && (q->type == rr_type::txt || q->type == rr_type::any))) {
          add(txt(site, instance));
        }
        if (browse || (own && (q->type == rr_type::srv || q->type == rr_type::any))) {
          add(srv(instance));
          add_addresses();
        }
      }
      if (same_name(q->name, host) && (q->type == rr_type::a || q->type == rr_type::aaaa)) {
        for (const auto& a : addresses) {
          if ((q->type == rr_type::a) == a.is_v4()) add(record(host, q->type, a, 10));
        }
      }
    }
    if (!any) return {};
    return writer.finish();
  }

  ResourceRecord srv(const Name& instance) const {
    return record(instance, rr_type::srv, SrvData{0, 0, 80, host}, 10);
  }
  static ResourceRecord txt(const Site& site, const Name& instance) {
    return record(instance, rr_type::txt, TxtData{{"path=" + site.path}}, 10);
  }
};

}  // namespace nl::mdns::test_support
