// What an insert reports: the engine looks at a service again only when its records were touched,
// so a repeat must report nothing and every change that a service could see must report touched.
#include "mdns/cache.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "test_helpers.h"

namespace nl::mdns {
namespace {

using namespace std::chrono_literals;
using test_support::record;
using test_support::v4;

// Inserts records into a Cache and checks the two flags an insert returns, added and touched. Each
// row of the table gets a cache of its own, fills it with earlier records at offsets from kStart,
// and judges only the final insert. The second test puts a one-shot copy on top of a record that
// came through the ordinary insert.
const TimePoint kStart = TimePoint{} + 1h;

// A ttl of 0 turns the record into a goodbye. Flush is on by default, so a second address for the
// host replaces older ones instead of joining them.
ResourceRecord address(std::uint8_t last, std::uint32_t ttl = 120, bool flush = true) {
  return record("host.local.", rr_type::a, v4(10, 0, 0, last), ttl, flush);
}

// Flush is off by default, so "a=1" and "a=2" stay side by side under one name and type.
ResourceRecord txt(std::string text, bool flush = false) {
  return record("Cam._http._tcp.local.", rr_type::txt, TxtData{{std::move(text)}}, 4500, flush);
}

// Times are offsets from kStart and must not run backwards within a row, including from `before`
// to `at`.
struct StoreCase {
  const char* what;
  std::vector<std::pair<ResourceRecord, std::chrono::seconds>> before;  // record, when
  ResourceRecord record;
  std::chrono::seconds at;
  bool added;
  bool touched;
};

TEST(CacheInsert, ReportsWhatChangedForTheServicesBuiltFromIt) {
  // Equal to address(1) but for the case of its owner name, which is enough for the cache to
  // report it as added.
  const ResourceRecord upper =
      record("HOST.local.", rr_type::a, v4(10, 0, 0, 1), 120, /*flush=*/true);
  const std::vector<StoreCase> cases = {
      {"a new record", {}, address(1), 0s, true, true},
      {"a plain repeat", {{address(1), 0s}}, address(1), 0s, false, false},
      {"a repeat a minute later", {{address(1), 0s}}, address(1), 60s, false, false},
      {"the same record in other letter case", {{address(1), 0s}}, upper, 0s, true, true},
      {"a goodbye of a cached record", {{address(1), 0s}}, address(1, 0), 0s, false, true},
      {"a goodbye of an unknown record", {}, address(1, 0), 0s, false, false},
      {"a record back within its goodbye second",
       {{address(1), 0s}, {address(1, 0), 1s}},
       address(1),
       1s,
       false,
       true},
      {"a cache-flush that dooms an older record", {{address(1), 0s}}, address(2), 5s, true, true},
      {"a repeat of a flushed set's member within its second",
       {{address(1), 0s}, {address(2), 0s}},
       address(1),
       0s,
       false,
       true},
      {"a repeat among other records of its type, which may make it the newest",
       {{txt("a=1"), 0s}, {txt("a=2"), 1s}},
       txt("a=1"),
       2s,
       false,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Cache cache;
    for (const auto& [r, when] : c.before)
      (void)cache.insert(NameKey(r.name), r, 2, net::Family::v4, kStart + when, 0);
    const auto stored =
        cache.insert(NameKey(c.record.name), c.record, 2, net::Family::v4, kStart + c.at, 0);
    EXPECT_EQ(stored.added, c.added);
    EXPECT_EQ(stored.touched, c.touched);
  }
}

TEST(CacheInsert, OneShotCopyOfAMulticastRecordTouchesNothing) {
  Cache cache;
  const auto r = address(1);
  const NameKey key(r.name);
  ASSERT_TRUE(cache.insert(key, r, 2, net::Family::v4, kStart, 0).touched);
  // Only the TTL differs, 10 against the cached 120, so any change the insert reported would come
  // from the shorter lifetime.
  auto capped = r;
  capped.ttl = 10;
  const auto stored =
      cache.insert_one_shot(key, capped, 2, net::Family::v4, kStart + 10ms, 0, std::nullopt);
  EXPECT_FALSE(stored.added);
  EXPECT_FALSE(stored.touched);
  // Its multicast TTL stands.
  const auto entries = cache.find(key, rr_type::a);
  // One entry also shows that the copy was not stored beside the original.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries.front()->record.ttl, 120u);
}

}  // namespace
}  // namespace nl::mdns
