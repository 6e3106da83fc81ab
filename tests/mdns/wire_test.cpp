/*
 * Checks the DNS message parser and writer against each other and against octets laid out by hand.
 * Well-formed messages go through write_message or MessageWriter and are then parsed back.
 * Malformed and unusual ones start from header, grow through append and go to the parser directly.
 * Parsing goes through parse_exact, so each input ends exactly where its heap block ends. Pointer
 * values in the handmade messages are absolute offsets that count on the 12-octet header, so the
 * first question or record starts at offset 12.
 */
#include "mdns/wire.h"
#include "test_helpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace nl::mdns {
namespace {

using test_support::name;
using test_support::numbered;
using test_support::record;

using Bytes = std::vector<std::uint8_t>;

// Parses from a heap block of exactly the message's size, so a sanitizer sees any overread.
Result<Message> parse_exact(const Bytes& bytes) {
  // The block is freed on return, so the checks made on the result also rely on the Message not
  // pointing into its input.
  auto block = std::make_unique<std::uint8_t[]>(bytes.size());
  std::copy(bytes.begin(), bytes.end(), block.get());
  return parse_message(std::span<const std::uint8_t>(block.get(), bytes.size()));
}

// Writes only the low octet of each count, so qd and an must stay below 256. The ID and the other
// two counts are zero; the default flags 0x8400 mark an authoritative response.
Bytes header(std::uint16_t qd, std::uint16_t an, std::uint16_t flags = 0x8400) {
  return {0,
          0,
          static_cast<std::uint8_t>(flags >> 8),
          static_cast<std::uint8_t>(flags),
          0,
          static_cast<std::uint8_t>(qd),
          0,
          static_cast<std::uint8_t>(an),
          0,
          0,
          0,
          0};
}

// Takes ints so that computed values such as rdlength >> 8 can stand in the braces without a
// narrowing error; each is cut to its low eight bits.
void append(Bytes& out, std::initializer_list<int> bytes) {
  for (int b : bytes) out.push_back(static_cast<std::uint8_t>(b));
}

TEST(WireTest, RoundTripsEveryRecordKindWithCompression) {
  Message message;
  message.flags = flags::response | flags::authoritative;
  message.questions.push_back({name("_http._tcp.local."), rr_type::ptr, kClassIn, true});
  message.answers.push_back(
      record("_http._tcp.local.", rr_type::ptr, name("Kitchen\\.NAS._http._tcp.local."), 4500));
  auto srv = record("Kitchen\\.NAS._http._tcp.local.", rr_type::srv,
                    SrvData{0, 0, 8080, name("nas.local.")}, 120);
  srv.cache_flush = true;
  message.additionals.push_back(srv);
  // The empty third string must survive as a string of its own, which the comparison of the data
  // below checks.
  message.additionals.push_back(record("Kitchen\\.NAS._http._tcp.local.", rr_type::txt,
                                       TxtData{{"path=/admin", "flag", ""}}, 4500));
  message.additionals.push_back(
      record("nas.local.", rr_type::a, net::IpAddress{net::Family::v4, {192, 168, 1, 20}}, 120));
  net::IpAddress v6{net::Family::v6, {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}};
  message.additionals.push_back(record("nas.local.", rr_type::aaaa, v6, 120));
  message.additionals.push_back(record(
      "nas.local.", rr_type::nsec, NsecData{name("nas.local."), {rr_type::a, rr_type::aaaa}}, 120));
  // Type 99 is given as raw octets and must come back as the same OpaqueData.
  message.additionals.push_back(record("nas.local.", 99, OpaqueData{{1, 2, 3}}, 7));

  const Bytes bytes = write_message(message);
  auto parsed = parse_exact(bytes);
  ASSERT_TRUE(parsed.ok()) << parsed.error().message;
  EXPECT_EQ(parsed->flags, message.flags);
  ASSERT_EQ(parsed->questions, message.questions);
  ASSERT_EQ(parsed->answers.size(), 1u);
  ASSERT_EQ(parsed->additionals.size(), message.additionals.size());
  for (std::size_t i = 0; i < message.additionals.size(); ++i) {
    const auto& want = message.additionals[i];
    const auto& got = parsed->additionals[i];
    EXPECT_EQ(got.name, want.name) << i;
    EXPECT_EQ(got.type, want.type) << i;
    EXPECT_EQ(got.cache_flush, want.cache_flush) << i;
    EXPECT_EQ(got.ttl, want.ttl) << i;
    EXPECT_TRUE(got.data == want.data) << i;
  }
  // The escaped dot belongs to the label, so the instance name stays one label instead of
  // splitting into "Kitchen" and "NAS".
  EXPECT_EQ(std::get<Name>(parsed->answers[0].data).labels[0], "Kitchen.NAS");
  // Written without compression the message would take 334 octets.
  EXPECT_LT(bytes.size(), 250u);
}

// The question's _HTTP and the answer's _http are equal as DNS names but differ in octets. A
// writer that matched suffixes without regard to case would point the answer at the question's
// name and hand back _HTTP.
TEST(WireTest, CompressionKeepsTheCaseOfEachName) {
  Message message;
  message.questions.push_back({name("_HTTP._tcp.local."), rr_type::ptr});
  message.answers.push_back(
      record("_http._tcp.local.", rr_type::ptr, name("a._http._tcp.local."), 10));
  auto parsed = parse_exact(write_message(message));
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed->answers[0].name.labels[0], "_http");
  EXPECT_EQ(std::get<Name>(parsed->answers[0].data).labels[1], "_http");
}

// Text without the final dot is accepted and written back with it. Comparison and NameKey ignore
// case, and NameKey keeps the escape, so a dot inside a label can't be confused with a separator.
// Empty text and "." are refused here, although the parser accepts a root name on the wire.
TEST(WireTest, NamesTextAndComparison) {
  const Name n = name("My\\.Printer\\\\x._ipp._tcp.local");
  ASSERT_EQ(n.labels.size(), 4u);
  EXPECT_EQ(n.labels[0], "My.Printer\\x");
  EXPECT_EQ(name_to_text(n), "My\\.Printer\\\\x._ipp._tcp.local.");
  EXPECT_TRUE(same_name(name("_HTTP._Tcp.LOCAL."), name("_http._tcp.local.")));
  EXPECT_FALSE(same_name(name("a.local."), name("a.b.local.")));
  EXPECT_EQ(NameKey(name("A\\.B.Local")).text(), "a\\.b.local.");
  for (const std::string& bad :
       std::vector<std::string>{"", ".", "a..b", ".a", std::string(64, 'x') + ".local"}) {
    EXPECT_FALSE(name_from_text(bad).has_value()) << bad;
  }
  std::string long_name;
  for (int i = 0; i < 4; ++i) long_name += std::string(63, 'x') + ".";
  EXPECT_FALSE(name_from_text(long_name).has_value());  // 257 octets on the wire
}

TEST(WireTest, RefusesMalformedMessages) {
  struct Case {
    const char* what;
    Bytes bytes;
  };
  std::vector<Case> cases;
  // Eleven octets, one fewer than a header needs.
  cases.push_back({"short header", {0, 0, 0x84, 0, 0, 0, 0, 0, 0, 0, 0}});
  {
    Bytes b = header(0, 200);  // 200 records cannot fit in 20 bytes
    b.resize(b.size() + 20);
    cases.push_back({"counts exceed bytes", b});
  }
  {
    Bytes b = header(1, 0);
    // Offset 14 holds a zero octet, which would read as a valid root name, so only the pointer's
    // direction makes this message wrong.
    append(b, {0xC0, 14, 0, 1, 0, 1, 0});  // points forward
    cases.push_back({"forward pointer", b});
  }
  {
    Bytes b = header(1, 0);
    append(b, {0xC0, 12, 0, 1, 0, 1});  // points at itself
    cases.push_back({"self pointer", b});
  }
  {
    Bytes b = header(1, 0);
    // The pointer sits at offset 14 and leads to 12, so it does point backward; comparing the
    // target with the pointer's own position would not catch the loop.
    append(b, {1, 'a', 0xC0, 12, 0, 1, 0, 1});  // back to the start of its own run: a loop
    cases.push_back({"pointer loop", b});
  }
  {
    Bytes b = header(1, 0);
    // 64 is 0x40, which already sets one of the two top bits that mark the kind of label; a plain
    // length has only six bits and ends at 63.
    b.push_back(64);
    b.insert(b.end(), 64, 'x');
    append(b, {0, 0, 1, 0, 1});
    cases.push_back({"label of 64", b});
  }
  {
    Bytes b = header(1, 0);
    // Each label is legal by itself; five of 51 octets with their length octets, plus the final
    // zero, make 5 * 51 + 1 = 256.
    for (int i = 0; i < 5; ++i) {
      b.push_back(50);
      b.insert(b.end(), 50, 'x');
    }
    append(b, {0, 0, 1, 0, 1});  // 256 octets
    cases.push_back({"name over 255", b});
  }
  {
    Bytes b = header(1, 0);
    append(b, {0x41, 'a', 0, 0, 1, 0, 1});
    cases.push_back({"extended label type", b});
  }
  {
    Bytes b = header(1, 0);
    append(b, {3, 'a', 'b'});
    cases.push_back({"label past the end", b});
  }
  {
    Bytes b = header(1, 0);
    append(b, {1, 'a', 0xC0});
    cases.push_back({"half a pointer", b});
  }
  {
    Bytes b = header(0, 1);
    append(b, {0, 0, 1, 0, 1, 0, 0, 0, 10, 0, 5, 1, 2, 3, 4});  // rdlength 5, 4 left
    cases.push_back({"rdlength past the end", b});
  }
  for (const auto& c : cases) {
    EXPECT_FALSE(parse_exact(c.bytes).ok()) << c.what;
  }
}

// Bad data inside a sound rdlength must not cost the whole message: the record keeps its raw
// octets, and parsing resumes where rdlength says. In the PTR case the next record begins with a
// zero octet, so a parser that read past rdlength would take it for the name's missing end.
TEST(WireTest, KeepsRecordsWithUnreadableDataAsOpaque) {
  struct Case {
    const char* what;
    Bytes record;  // owner, type, class, TTL, rdlength, data
  };
  const std::vector<Case> cases = {
      {"A of 5 octets", {0, 0, 1, 0, 1, 0, 0, 0, 10, 0, 5, 1, 2, 3, 4, 5}},
      {"SRV target past rdlength", {0, 0, 33, 0, 1, 0, 0, 0, 10, 0, 8, 0, 0, 0, 0, 0, 80, 3, 'a'}},
      {"TXT string past rdlength", {0, 0, 16, 0, 1, 0, 0, 0, 10, 0, 3, 5, 'a', 'b'}},
      {"PTR without its end", {0, 0, 12, 0, 1, 0, 0, 0, 10, 0, 2, 1, 'a'}},
      {"NSEC window of 0 octets", {0, 0, 47, 0, 1, 0, 0, 0, 10, 0, 5, 0xC0, 12, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    Bytes b = header(0, 2);
    b.insert(b.end(), c.record.begin(), c.record.end());
    append(b, {0, 0, 1, 0, 1, 0, 0, 0, 10, 0, 4, 10, 0, 0, 9});
    auto parsed = parse_exact(b);
    ASSERT_TRUE(parsed.ok()) << c.what;
    const auto* opaque = std::get_if<OpaqueData>(&parsed->answers[0].data);
    ASSERT_NE(opaque, nullptr) << c.what;
    // The root owner, type, class, TTL and rdlength take 1 + 2 + 2 + 4 + 2 = 11 octets, so the
    // data starts at index 11.
    EXPECT_EQ(opaque->bytes, Bytes(c.record.begin() + 11, c.record.end())) << c.what;
    EXPECT_TRUE(std::holds_alternative<net::IpAddress>(parsed->answers[1].data)) << c.what;
  }
}

// A chain of pointers each to the one before, inside an opaque record, and a name that starts at
// the last of them.
Bytes pointer_chain(int hops) {
  Bytes b = header(0, 2);
  // The second record's owner is itself a pointer and counts as one hop, so the opaque data holds
  // one fewer. For 128 hops that is 127 pointers and an rdlength of 3 + 254 = 257, which needs
  // both length octets.
  const int chain = hops - 1;
  const int rdlength = 3 + 2 * chain;
  append(b, {0, 0, 99, 0, 1, 0, 0, 0, 10, rdlength >> 8, rdlength & 0xFF});
  const std::size_t first = b.size();
  append(b, {1, 'a', 0});
  std::size_t previous = first;
  for (int i = 0; i < chain; ++i) {
    const std::size_t here = b.size();
    // A pointer has 14 bits for its offset; the upper six share an octet with the 0xC0 mark. Long
    // chains need them: with 128 hops the last chained pointer lies at 278, written as 0xC1 0x16.
    append(b, {0xC0 | static_cast<int>(previous >> 8), static_cast<int>(previous & 0xFF)});
    previous = here;
  }
  append(b, {0xC0 | static_cast<int>(previous >> 8), static_cast<int>(previous & 0xFF)});
  append(b, {0, 1, 0, 1, 0, 0, 0, 10, 0, 4, 10, 0, 0, 1});
  return b;
}

// Pins the limit from both sides: 128 hops still resolve to "a.", one more is refused. Every
// pointer leads backward, so direction alone can't be the reason.
TEST(WireTest, BoundsPointerHops) {
  auto ok = parse_exact(pointer_chain(128));
  ASSERT_TRUE(ok.ok()) << ok.error().message;
  EXPECT_EQ(ok->answers[1].name, name("a."));
  EXPECT_FALSE(parse_exact(pointer_chain(129)).ok());
}

TEST(WireTest, ReadsEdgeRecordShapes) {
  Bytes b = header(1, 2);
  append(b, {0, 0, 1, 0x80, 1});                     // root question, QU bit
  append(b, {0, 0, 16, 0x80, 1, 0, 0, 0, 0, 0, 0});  // TXT with no data, flush, TTL 0
  // A root next name, then two windows with one bitmap octet each. 0x40 sets bit 1, which is type
  // 1 in window 0 and type 256 + 1 = 257 in window 1.
  append(b, {0, 0, 47, 0, 1, 0, 0, 0, 1, 0, 7, 0, 0, 1, 0x40, 1, 1, 0x40});
  auto parsed = parse_exact(b);
  ASSERT_TRUE(parsed.ok()) << parsed.error().message;
  EXPECT_TRUE(parsed->questions[0].unicast_response);
  EXPECT_EQ(parsed->questions[0].qclass, kClassIn);
  EXPECT_TRUE(parsed->answers[0].cache_flush);
  EXPECT_EQ(parsed->answers[0].rclass, kClassIn);
  EXPECT_TRUE(std::get<TxtData>(parsed->answers[0].data).strings.empty());
  const auto& nsec = std::get<NsecData>(parsed->answers[1].data);
  EXPECT_EQ(nsec.types, (std::vector<std::uint16_t>{rr_type::a, 256 + rr_type::a}));
}

TEST(WireTest, WriterStaysWithinItsLimit) {
  MessageWriter writer(512);
  ASSERT_TRUE(writer.add_question({name("_http._tcp.local."), rr_type::ptr}));
  int added = 0;
  // The loop ends only when an answer is refused, so the checks below see the writer after a
  // failed add. The parsed count must equal added, which shows that the refused record was not
  // counted.
  while (writer.add_answer(record("_http._tcp.local.", rr_type::ptr,
                                  name(numbered("Service number ", added, "._http._tcp.local.")),
                                  4500))) {
    ++added;
  }
  const Bytes bytes = writer.finish();
  EXPECT_LE(bytes.size(), 512u);
  // At most 61 octets may stay unused, so a writer that gave up early would fail too.
  EXPECT_GT(bytes.size(), 450u);
  auto parsed = parse_exact(bytes);
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed->answers.size(), static_cast<std::size_t>(added));
  // A record that does not fit leaves the message as it was.
  EXPECT_EQ(writer.finish(), bytes);
}

TEST(WireTest, WriterRefusesInvalidNames) {
  MessageWriter writer(9000);
  Name bad;
  // The labels are set directly because name_from_text refuses a label of 64 octets.
  bad.labels = {std::string(64, 'x')};
  EXPECT_FALSE(writer.add_question({bad, rr_type::a}));
  // The owner is valid and only the name in the data is bad, so whatever was written before the
  // failure must be taken back; the size of 12 below is the bare header.
  EXPECT_FALSE(writer.add_answer(record("a.local.", rr_type::ptr, bad, 1)));
  EXPECT_EQ(writer.size(), 12u);
}

}  // namespace
}  // namespace nl::mdns
