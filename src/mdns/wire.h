// DNS message format for mDNS (RFC 1035 §4, RFC 6762 §18): parsing untrusted packets with every
// offset checked, and writing queries with name compression.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/result.h"
#include "net/net.h"

namespace nl::mdns {

namespace rr_type {
inline constexpr std::uint16_t a = 1;
inline constexpr std::uint16_t ptr = 12;
inline constexpr std::uint16_t txt = 16;
inline constexpr std::uint16_t aaaa = 28;
inline constexpr std::uint16_t srv = 33;
inline constexpr std::uint16_t nsec = 47;
inline constexpr std::uint16_t any = 255;
}  // namespace rr_type

inline constexpr std::uint16_t kClassIn = 1;
inline constexpr std::size_t kMaxNameLength = 255;  // octets on the wire, RFC 1035 §3.1
inline constexpr std::size_t kMaxLabelLength = 63;
inline constexpr int kMaxPointerHops = 128;

// A domain name as its labels, raw bytes each (mDNS labels may hold any byte, RFC 6762 §16).
struct Name {
  std::vector<std::string> labels;
  friend bool operator==(const Name&, const Name&) = default;  // exact bytes
};

// Names compare without regard to ASCII case (RFC 1035 §2.3.3, RFC 6762 §16).
bool same_name(const Name& a, const Name& b);

// A key for maps: the labels lower-cased (ASCII) with "." and "\" escaped, so equal keys mean
// same_name. Empty when default-made, and for the root name.
class NameKey {
 public:
  NameKey() = default;
  explicit NameKey(const Name& name);

  const std::string& text() const { return text_; }
  bool empty() const { return text_.empty(); }
  friend bool operator==(const NameKey&, const NameKey&) = default;
  friend auto operator<=>(const NameKey&, const NameKey&) = default;

 private:
  std::string text_;
};

// Labels joined by ".", with a "." or "\" inside a label written "\." / "\\", and a final ".".
std::string name_to_text(const Name& name);
// Reads the dotted form with the "\." / "\\" escapes; the final "." is optional. None when a label
// is empty or too long, or the whole name is too long.
std::optional<Name> name_from_text(std::string_view text);
// Octets the name takes uncompressed on the wire.
std::size_t wire_length(const Name& name);

struct Question {
  Name name;
  std::uint16_t type = 0;
  std::uint16_t qclass = kClassIn;
  bool unicast_response = false;  // the QU bit, RFC 6762 §5.4
  friend bool operator==(const Question&, const Question&) = default;
};

struct SrvData {
  std::uint16_t priority = 0;
  std::uint16_t weight = 0;
  std::uint16_t port = 0;
  Name target;
  friend bool operator==(const SrvData&, const SrvData&) = default;
};

struct TxtData {
  std::vector<std::string> strings;  // character-strings in wire order
  friend bool operator==(const TxtData&, const TxtData&) = default;
};

struct NsecData {
  Name next;
  std::vector<std::uint16_t> types;  // ascending
  friend bool operator==(const NsecData&, const NsecData&) = default;
};

struct OpaqueData {
  std::vector<std::uint8_t> bytes;
  friend bool operator==(const OpaqueData&, const OpaqueData&) = default;
};

// A and AAAA hold an address; PTR holds a name; other types, and data that does not match its
// type, are kept as bytes.
using RData = std::variant<OpaqueData, net::IpAddress, Name, SrvData, TxtData, NsecData>;

struct ResourceRecord {
  Name name;
  std::uint16_t type = 0;
  std::uint16_t rclass = kClassIn;  // without the cache-flush bit
  bool cache_flush = false;         // RFC 6762 §10.2
  std::uint32_t ttl = 0;
  RData data;
};

// Same record data, names compared without regard to case: the identity of a record in a cache.
bool same_rdata(const RData& a, const RData& b);

namespace flags {
inline constexpr std::uint16_t response = 0x8000;
inline constexpr std::uint16_t authoritative = 0x0400;
inline constexpr std::uint16_t truncated = 0x0200;
}  // namespace flags

struct Message {
  std::uint16_t id = 0;
  std::uint16_t flags = 0;
  std::vector<Question> questions;
  std::vector<ResourceRecord> answers;
  std::vector<ResourceRecord> authorities;
  std::vector<ResourceRecord> additionals;

  bool is_response() const { return (flags & flags::response) != 0; }
  bool truncated() const { return (flags & flags::truncated) != 0; }
  int opcode() const { return (flags >> 11) & 0xF; }
  int rcode() const { return flags & 0xF; }
};

// Parses a whole message. Fails on anything out of bounds or malformed; never reads past `data`.
Result<Message> parse_message(std::span<const std::uint8_t> data);

// Builds one message within a size limit. Each add either fits and is written whole, or leaves the
// message as it was and returns false. Names are compressed against earlier ones (RFC 1035 §4.1.4).
class MessageWriter {
 public:
  explicit MessageWriter(std::size_t max_size, std::uint16_t id = 0, std::uint16_t flags = 0);

  bool add_question(const Question& question);
  bool add_answer(const ResourceRecord& record);
  bool add_authority(const ResourceRecord& record);
  bool add_additional(const ResourceRecord& record);
  void set_flags(std::uint16_t flags);

  std::size_t size() const { return buffer_.size(); }
  std::size_t question_count() const { return counts_[0]; }
  std::size_t record_count() const { return counts_[1] + counts_[2] + counts_[3]; }
  std::vector<std::uint8_t> finish() const;  // the bytes with the header's counts filled in

 private:
  struct Suffix {
    std::string key;  // exact text of the suffix
    std::uint16_t offset;
  };
  bool add_record(const ResourceRecord& record, int section);
  void put_u16(std::uint16_t value);
  void put_u32(std::uint32_t value);
  void put_name(const Name& name, bool compress);
  bool put_rdata(const RData& data, std::uint16_t type);

  std::size_t max_size_;
  std::vector<std::uint8_t> buffer_;
  std::vector<Suffix> suffixes_;
  std::size_t counts_[4] = {0, 0, 0, 0};
};

// A whole message written without a size limit (tests, tools).
std::vector<std::uint8_t> write_message(const Message& message);

}  // namespace nl::mdns

template <>
struct std::hash<nl::mdns::NameKey> {
  std::size_t operator()(const nl::mdns::NameKey& key) const noexcept {
    return std::hash<std::string>{}(key.text());
  }
};
