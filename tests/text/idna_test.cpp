#include "text/idna.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "support/json.h"
#include "test_data.h"
#include "text/punycode.h"
#include "text/utf8.h"

namespace nl::text {
namespace {

using nl::testing::Json;
using nl::testing::parse_json;

std::string describe(const Result<std::string>& r) {
  return r ? "\"" + *r + "\"" : "failure (" + r.error().message + ")";
}

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Unicode 17.0 IdnaTestV2, as converted for the web-platform-tests: ToASCII with the URL Standard's
// flags; a null output means failure. The converter left out CheckBidi cases and the statuses of
// the checks that these flags turn off. Its outputs for ASCII inputs follow the URL Standard, which
// only lower-cases an ASCII domain, so only non-ASCII inputs are ToASCII cases.
TEST(DomainToAscii, IdnaTestV2) {
  bool read = false;
  const Json json = parse_json(testing::read_data_file("IdnaTestV2.json"), &read);
  ASSERT_TRUE(read && json.kind == Json::Kind::kArray) << "IdnaTestV2.json missing or unreadable";
  int checked = 0;
  int failures = 0;
  for (const Json& test : json.array) {
    if (test.kind != Json::Kind::kObject) continue;  // comment strings
    const std::string& input = test["input"].string;
    const Json& output = test["output"];
    if (is_ascii(input)) continue;
    const auto result = domain_to_ascii(input);
    const bool expect_failure = output.kind == Json::Kind::kNull;
    const bool ok = expect_failure ? !result : (result && *result == output.string);
    ++checked;
    if (!ok && ++failures <= 30) {
      ADD_FAILURE() << ::testing::PrintToString(input) << ": got " << describe(result) << ", want "
                    << (expect_failure ? "failure" : output.string);
    }
  }
  EXPECT_EQ(failures, 0) << "of " << checked;
  EXPECT_EQ(checked, 1677);  // the non-ASCII inputs
}

bool is_forbidden_domain_code_point(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u <= 0x20 || u == 0x7F ||
         std::string_view("#%/:<>?@[\\]^|").find(c) != std::string_view::npos;
}

// The WHATWG host parser's "ends in a number" test, which sends the host to the IPv4 parser.
bool ends_in_a_number(std::string host) {
  if (!host.empty() && host.back() == '.') host.pop_back();
  const std::string last =
      host.substr(host.rfind('.') == std::string::npos ? 0 : host.rfind('.') + 1);
  if (last.empty()) return false;
  if (last.find_first_not_of("0123456789") == std::string::npos) return true;
  return (last.rfind("0x", 0) == 0 || last.rfind("0X", 0) == 0) &&
         last.find_first_not_of("0123456789abcdefABCDEF", 2) == std::string::npos;
}

// The URL Standard's host cases (WPT toascii.json and IdnaTestV2 run through `new URL`), on the
// subset whose host reaches ToASCII unchanged: non-ASCII input without characters that end the host
// or start percent-decoding. The rest of the host parser (forbidden code points, the empty host,
// IPv4) is the URL parser's and is only allowed for here, not tested.
TEST(DomainToAscii, UrlStandardHostCases) {
  const auto cases = nl::testing::read_json_lines(NL_URL_TOASCII_CASES);
  ASSERT_FALSE(cases.empty()) << NL_URL_TOASCII_CASES << " missing or unreadable";
  int checked = 0;
  int failures = 0;
  for (const Json& test : cases) {
    ASSERT_EQ(test.kind, Json::Kind::kObject);
    const std::string& input = test["input"].string;
    if (is_ascii(input)) continue;
    if (input.find_first_of("/\\?#@:%[]\t\n\r") != std::string::npos) continue;
    const bool expect_failure = test["failure"].boolean;
    const auto result = domain_to_ascii(input);
    bool ok;
    if (expect_failure) {
      ok = !result || result->empty() || ends_in_a_number(*result) ||
           std::any_of(result->begin(), result->end(), is_forbidden_domain_code_point);
    } else {
      ok = result && (*result == test["output"].string || ends_in_a_number(*result));
    }
    ++checked;
    if (!ok && ++failures <= 30) {
      ADD_FAILURE() << ::testing::PrintToString(input) << ": got " << describe(result);
    }
  }
  EXPECT_EQ(failures, 0) << "of " << checked;
  EXPECT_GT(checked, 1500);
}

struct Case {
  std::string input;
  std::string expected;  // empty: must fail
};

void check_cases(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    const auto result = domain_to_ascii(c.input);
    if (c.expected.empty()) {
      EXPECT_FALSE(result) << ::testing::PrintToString(c.input) << " gave " << describe(result);
    } else {
      EXPECT_EQ(describe(result), "\"" + c.expected + "\"") << ::testing::PrintToString(c.input);
    }
  }
}

// RFC 5893 §2 applies to every label once the domain holds R, AL or AN (IdnaTestV2 has no such
// cases).
TEST(DomainToAscii, CheckBidi) {
  check_cases({
      {"\u05D0", "xn--4db"},
      {"\u05D01", "xn--1-zhc"},              // RTL label may end in EN (rule 3)
      {"a1.\u05D0", "a1.xn--4db"},           // LTR label may end in EN (rule 6)
      {"\u05D0\u05B0", "xn--7cb7d"},         // trailing NSM after R (rule 3)
      {"\u0627\u0661\u0662", "xn--mgb0jd"},  // AL then AN
      {"\u05D0\u05D1.com", "xn--4dbc.com"},
      {"\u05D0.", "xn--4db."},  // the empty root label is not checked
      {"1.a", "1.a"},           // no RTL character: no Bidi Rule
      {"a-", "a-"},
      {"0a.\u05D0", ""},  // rule 1: a label starts with EN
      {"1.\u064A", ""},
      {"0\u0627", ""},
      {"a\u05D0", ""},    // rule 5: R in an LTR label
      {"\u05D0a", ""},    // rule 2: L in an RTL label
      {"\u05D0-", ""},    // rule 3: RTL label ends in ES
      {"a-.\u05D0", ""},  // rule 6: LTR label ends in ES in a Bidi domain
      {"\u05D0\u0661"
       "2",
       ""},                // rule 4: AN and EN together
      {"xn--4db.0a", ""},  // decoded Punycode labels count too
  });
}

// RFC 5892 Appendix A.1/A.2 through UTS #46 CheckJoiners.
TEST(DomainToAscii, CheckJoiners) {
  check_cases({
      {"\u0915\u094D\u200C\u0937", "xn--11b2ezcs70k"},         // ZWNJ after a virama
      {"\u0915\u094D\u200D\u0937", "xn--11b2ezcw70k"},         // ZWJ after a virama
      {"\u0628\u200C\u0628", "xn--ngba799q"},                  // ZWNJ between dual-joining letters
      {"\u0628\u064B\u200C\u064B\u0628", "xn--ngba8ha8704a"},  // transparent marks skipped
      {"a\u200Cb", ""},
      {"a\u200Db", ""},
      {"\u0628\u200C", ""},
      {"\u200C\u0628", ""},
      {"\u0628\u200D\u0628", ""},  // ZWJ needs a virama
  });
}

TEST(DomainToAscii, MappingNormalizationAndPunycodeLabels) {
  check_cases({
      {"Fa\u00DF.de", "xn--fa-hia.de"},  // ß is a deviation: kept, not "ss"
      {"\u1E9E", "xn--zca"},             // ẞ maps to ß in Unicode 17
      {"A\u0300", "xn--0ca"},            // mapped, then composed
      {"a\u3002b\uFF0Ec", "a.b.c"},      // ideographic and fullwidth full stops
      {"a\u00ADb", "ab"},                // soft hyphen is ignored
      {"\U0002F868", "xn--snl"},         // NFC gives valid U+36FC: status after NFC
      {"XN--4DB", "xn--4db"},
      {"xn--a", ""},         // invalid Punycode
      {"xn--", ""},          // decodes to nothing
      {"xn--ab-", ""},       // decodes to ASCII only
      {"xn--\u00E0", ""},    // non-ASCII after the prefix
      {"xn--xn---epa", ""},  // decodes to a label that starts with "xn--"
      {"\u0301a", ""},       // starts with a combining mark
      {"a\u2488", ""},       // disallowed
      {"a\xFF", ""},         // invalid UTF-8 becomes disallowed U+FFFD
      {"xn--u-ccb", ""},     // decodes to u + U+0308, which is not NFC
  });
  // The empty domain is a valid ToASCII result; refusing it is the URL host parser's business.
  EXPECT_EQ(describe(domain_to_ascii("")), "\"\"");
}

TEST(Punycode, Rfc3492SamplesRoundTrip) {
  const std::vector<std::pair<std::u32string, std::string>> samples = {
      {U"\u0644\u064A\u0647\u0645\u0627\u0628\u062A\u0643\u0644\u0645\u0648\u0634\u0639\u0631\u0628"
       U"\u064A\u061F",
       "egbpdaj6bu4bxfgehfvwxn"},
      {U"\u4ED6\u4EEC\u4E3A\u4EC0\u4E48\u4E0D\u8BF4\u4E2D\u6587", "ihqwcrb4cv8a8dqg056pqjye"},
      {U"3\u5E74B\u7D44\u91D1\u516B\u5148\u751F", "3B-ww4c5e180e575a65lsy2b"},
      {U"-> $1.00 <-", "-> $1.00 <--"},
      {U"\U0001F512", "lv8h"},
      {U"", ""},
  };
  for (const auto& [unicode, ascii] : samples) {
    EXPECT_EQ(punycode_encode(unicode).value(), ascii);
    EXPECT_EQ(punycode_decode(ascii).value(), unicode) << ascii;
  }
}

TEST(Punycode, DecodeRefusesBadInput) {
  for (const char* bad :
       {"99999999999999", "zzzzzzzzzzzzzzzzzz", "-a", "ab-!", "\xC3\xA9-a", "a-99999999"}) {
    EXPECT_FALSE(punycode_decode(bad)) << bad;
  }
  // A code point that decodes beyond U+10FFFF without 32-bit overflow.
  EXPECT_FALSE(punycode_decode("u9999999")) << "u9999999";
}

}  // namespace
}  // namespace nl::text
