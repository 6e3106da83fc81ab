// The WPT URL data for http and https (tests/url/data/README.md), driven through the parser.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/json.h"
#include "url/url.h"
#include "wpt_components.h"

namespace nl::url {
namespace {

using nl::testing::Json;

// The build supplies the data directory through NL_URL_TEST_DATA. Each line must be a JSON object
// because the tests look fields up by key.
std::vector<Json> load(const char* name) {
  auto cases = nl::testing::read_json_lines(std::string(NL_URL_TEST_DATA) + "/" + name);
  for (const auto& c : cases) EXPECT_EQ(c.kind, Json::Kind::kObject) << name;
  return cases;
}

// Counts mismatching cases and keeps the first few, so one run shows what broke without a flood.
class Mismatches {
 public:
  void add(const std::string& description) {
    // The count goes up on every call, but text is kept while the old count is 0 to 24. The 26th
    // mismatch is therefore counted and not described.
    if (count_++ < 25) text_ << description << "\n";
  }
  int count() const { return count_; }
  std::string text() const { return text_.str(); }

 private:
  int count_ = 0;
  std::ostringstream text_;
};

// Maps a field name from the data to its component. Inside nl::url, plain `testing` means
// nl::url::testing, so the JSON helper's namespace is written as nl::testing.
std::string field(const testing::Components& c, const std::string& name) {
  if (name == "href") return c.href;
  if (name == "protocol") return c.protocol;
  if (name == "username") return c.username;
  if (name == "password") return c.password;
  if (name == "host") return c.host;
  if (name == "hostname") return c.hostname;
  if (name == "port") return c.port;
  if (name == "pathname") return c.pathname;
  if (name == "search") return c.search;
  if (name == "hash") return c.hash;
  if (name == "origin") return c.origin;
  // A name not handled above fails the test, so a misspelt or new field in the data can't go
  // unnoticed.
  ADD_FAILURE() << "unknown field " << name;
  return {};
}

const char* const kFields[] = {"href", "protocol", "username", "password", "host",  "hostname",
                               "port", "pathname", "search",   "hash",     "origin"};

TEST(UrlWpt, SpecialAbsoluteUrlsGiveEveryComponentOrFailure) {
  const auto cases = load("special-absolute.jsonl");
  // Pins the number of cases, so a missing or shortened data file fails here instead of passing
  // with little or nothing checked.
  ASSERT_EQ(cases.size(), 381u);
  Mismatches mismatches;
  for (const auto& c : cases) {
    const std::string& input = c["input"].string;
    const auto url = parse(input);
    if (c["failure"].boolean) {
      if (url) mismatches.add("accepted " + input + " as " + url->href());
      // A case expected to fail has no components to compare, whether or not the parser refused
      // it.
      continue;
    }
    if (!url) {
      mismatches.add("refused " + input + ": " + url.error().message);
      continue;
    }
    const auto got = testing::components_of(*url);
    // Every given field is compared even after one differs, so a single URL can add several
    // mismatches.
    for (const char* name : kFields) {
      // Some WPT cases leave out a field (origin, mostly); only the given ones are checked.
      if (c[name].kind == Json::Kind::kString && field(got, name) != c[name].string) {
        mismatches.add(input + ": " + name + " is " + field(got, name) + ", want " +
                       c[name].string);
      }
    }
  }
  EXPECT_EQ(mismatches.count(), 0) << mismatches.text();
}

TEST(UrlWpt, HostsGiveTheAsciiHostOrFailure) {
  const auto cases = load("toascii.jsonl");
  ASSERT_EQ(cases.size(), 2777u);
  Mismatches mismatches;
  for (const auto& c : cases) {
    const std::string& input = c["url"].string;
    const auto url = parse(input);
    if (c["failure"].boolean) {
      if (url) mismatches.add("accepted " + input + " as " + url->href());
      continue;
    }
    const std::string& want = c["output"].string;
    if (!url) {
      mismatches.add("refused " + input + ": " + url.error().message);
    } else if (url->host() != want || url->path() != "/x" ||
               url->href() != "https://" + want + "/x") {
      mismatches.add(input + " gives " + url->href() + ", want host " + want);
    }
  }
  EXPECT_EQ(mismatches.count(), 0) << mismatches.text();
}

TEST(UrlWpt, PortSetter) {
  const auto cases = load("port-setter.jsonl");
  ASSERT_EQ(cases.size(), 18u);
  Mismatches mismatches;
  for (const auto& c : cases) {
    // Not const, unlike in the other tests, because the setter changes the URL in place.
    auto url = parse(c["href"].string);
    if (!url) {
      mismatches.add("refused " + c["href"].string);
      continue;
    }
    // A refused value leaves the URL unchanged, which the expected values show.
    (void)url->set_port(c["new_value"].string);
    const auto got = testing::components_of(*url);
    const Json& expected = c["expected"];
    // `keys` and `values` run in parallel, so index i names a field and gives its wanted text.
    // Just the fields listed in the case are compared.
    for (std::size_t i = 0; i < expected.keys.size(); ++i) {
      const std::string& name = expected.keys[i];
      const Json& value = expected.values[i];
      if (field(got, name) != value.string) {
        mismatches.add(c["href"].string + " port=" + c["new_value"].string + ": " + name + " is " +
                       field(got, name) + ", want " + value.string);
      }
    }
  }
  EXPECT_EQ(mismatches.count(), 0) << mismatches.text();
}

}  // namespace
}  // namespace nl::url
