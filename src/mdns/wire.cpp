/*
 * Turns DNS messages from octets into Message values and back, and converts names between labels,
 * dotted text and lookup keys. For reading, parse_message moves one Reader through the header, the
 * questions and the three record sections; parse_record hands the data part to parse_rdata and
 * falls back to raw octets. For writing, MessageWriter appends to one buffer and remembers where
 * name suffixes start, so that later names can point at them. Buffer and suffix list are cut back
 * together when an entry is refused. The header's counts stay zero in the buffer until finish()
 * fills them into a copy.
 */
#include "mdns/wire.h"

#include <algorithm>
#include <cstdint>

#include "text/case.h"

namespace nl::mdns {
namespace {

// The escapes keep label borders apart from dots inside a label: the single label "a.b" becomes
// "a\.b", while the two labels "a" and "b" become "a.b" once suffix_key has put its dot between
// them.
void append_escaped(std::string& out, std::string_view label, bool lower) {
  for (char c : label) {
    if (c == '.' || c == '\\') out.push_back('\\');
    out.push_back(lower ? text::ascii_lowercase(c) : c);
  }
}

// Text of the labels from `first` to the end, each followed by a dot. For the labels "x", "Tcp",
// "local" and first = 1 it gives "Tcp.local.", or "tcp.local." with `lower`. With no labels left
// the result is empty.
std::string suffix_key(const Name& name, std::size_t first, bool lower) {
  std::string key;
  for (std::size_t i = first; i < name.labels.size(); ++i) {
    append_escaped(key, name.labels[i], lower);
    key.push_back('.');
  }
  return key;
}

// Checked before a name is written. An empty label would put a zero length octet in the middle,
// which a reader takes as the end of the name, and a length above 63 would set the two top bits
// that mark pointers. The root name, without labels, passes with a wire length of 1.
bool valid_name(const Name& name) {
  for (const auto& label : name.labels) {
    if (label.empty() || label.size() > kMaxLabelLength) return false;
  }
  return wire_length(name) <= kMaxNameLength;
}

// Bounds-checked reading over one message.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> data) : data_(data) {}

  std::size_t pos() const { return pos_; }
  // Cannot wrap below zero, because pos_ moves forward only after a check that the octets are
  // there.
  std::size_t remaining() const { return data_.size() - pos_; }

  bool u8(std::uint8_t& out) {
    if (remaining() < 1) return false;
    out = data_[pos_++];
    return true;
  }
  bool u16(std::uint16_t& out) {
    if (remaining() < 2) return false;
    // Network order, high octet first: 0x01 0x02 gives 0x0102 = 258.
    out = static_cast<std::uint16_t>((data_[pos_] << 8) | data_[pos_ + 1]);
    pos_ += 2;
    return true;
  }
  bool u32(std::uint32_t& out) {
    std::uint16_t hi = 0;
    std::uint16_t lo = 0;
    if (!u16(hi) || !u16(lo)) return false;
    out = (static_cast<std::uint32_t>(hi) << 16) | lo;
    return true;
  }
  // Hands out a view into the message, not a copy, so the octets must be copied before the
  // message's memory goes away.
  bool bytes(std::size_t count, std::span<const std::uint8_t>& out) {
    if (remaining() < count) return false;
    out = data_.subspan(pos_, count);
    pos_ += count;
    return true;
  }

  // RFC 1035 §4.1.4 with the hardening of RFC 9267: every pointer must point before the start of
  // the label run that holds it (so pointers only go backwards and cannot loop), at most
  // kMaxPointerHops of them, labels <= 63 octets, the name <= 255 octets, the 0x40/0x80 label
  // types refused.
  bool name(Name& out) {
    out.labels.clear();
    out.labels.reserve(4);  // an instance name's; one allocation for most names
    std::size_t at = pos_;
    std::size_t run_start = pos_;
    // Where reading goes on after the name: just behind the first pointer, whatever further jumps
    // follow. pos_ itself changes only on success, so a failed call leaves the reader where it
    // was, though `out` may hold some labels.
    std::size_t resume = 0;
    bool jumped = false;
    int hops = 0;
    std::size_t length = 1;  // the root label
    for (;;) {
      if (at >= data_.size()) return false;
      const std::uint8_t len = data_[at];
      if ((len & 0xC0) == 0xC0) {
        if (at + 1 >= data_.size()) return false;
        // The low 14 bits are an offset from the start of the message: 0xC0 0x0C gives 12. That is
        // why the reader must cover the whole message and not just one record.
        const std::size_t target = (static_cast<std::size_t>(len & 0x3F) << 8) | data_[at + 1];
        // After each jump run_start is the old target, so the targets strictly fall. A run
        // starting at 40 may jump to 12, and the run at 12 may then only jump to 11 or lower.
        if (target >= run_start || ++hops > kMaxPointerHops) return false;
        if (!jumped) resume = at + 2;
        jumped = true;
        at = target;
        run_start = target;
        continue;
      }
      if ((len & 0xC0) != 0) return false;
      if (len == 0) {
        pos_ = jumped ? resume : at + 1;
        return true;
      }
      if (at + 1 + len > data_.size()) return false;
      // Counts the length octet with the label, as wire_length does: "local" adds 6. The total
      // includes labels reached through pointers, so a short message cannot unfold into a longer
      // name than allowed.
      length += len + 1u;
      if (length > kMaxNameLength) return false;
      out.labels.emplace_back(reinterpret_cast<const char*>(data_.data() + at + 1), len);
      at += 1 + len;
    }
  }

 private:
  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
};

// Reads the data of one record, which ends at `end`. The caller has checked that `end` lies within
// the message and not before the reader's position. The reader still sees the whole message, since
// names in the data may point back to earlier octets; each case therefore checks `end` itself. On
// success the reader stands exactly at `end`; on failure `out` is untouched.
bool parse_rdata(Reader& reader, std::uint16_t type, std::size_t end, RData& out) {
  auto exact_end = [&] { return reader.pos() == end; };
  switch (type) {
    case rr_type::a:
    case rr_type::aaaa: {
      const std::size_t size = type == rr_type::a ? 4 : 16;
      std::span<const std::uint8_t> raw;
      // An address must fill the data exactly, so an A record with 5 octets fails here instead of
      // leaving one over.
      if (end - reader.pos() != size || !reader.bytes(size, raw)) return false;
      net::IpAddress address;
      address.family = type == rr_type::a ? net::Family::v4 : net::Family::v6;
      std::copy(raw.begin(), raw.end(), address.bytes.begin());
      out = address;
      return true;
    }
    case rr_type::ptr: {
      Name target;
      // The name reader knows only the end of the message, so a name running past the record shows
      // up here as a position other than `end`.
      if (!reader.name(target) || !exact_end()) return false;
      out = std::move(target);
      return true;
    }
    case rr_type::srv: {
      SrvData srv;
      if (!reader.u16(srv.priority) || !reader.u16(srv.weight) || !reader.u16(srv.port) ||
          reader.pos() > end || !reader.name(srv.target) || !exact_end()) {
        return false;
      }
      out = std::move(srv);
      return true;
    }
    case rr_type::txt: {
      // RFC 6763 §6.1: character-strings filling the data exactly; empty data means no strings.
      TxtData txt;
      while (reader.pos() < end) {
        std::uint8_t len = 0;
        std::span<const std::uint8_t> raw;
        // The comparison with `end` stops a string that would run into the next record; bytes()
        // alone would only stop it at the end of the message.
        if (!reader.u8(len) || reader.pos() + len > end || !reader.bytes(len, raw)) return false;
        txt.strings.emplace_back(reinterpret_cast<const char*>(raw.data()), raw.size());
      }
      out = std::move(txt);
      return true;
    }
    case rr_type::nsec: {
      // RFC 4034 §4.1: next name, then window blocks of 1..32 bitmap octets in ascending order.
      NsecData nsec;
      if (!reader.name(nsec.next) || reader.pos() > end) return false;
      int last_window = -1;
      while (reader.pos() < end) {
        std::uint8_t window = 0;
        std::uint8_t len = 0;
        std::span<const std::uint8_t> bitmap;
        // Starting last_window at -1 lets window 0 through the ascending check. Strictly rising
        // windows also keep the resulting type list ascending and free of duplicates, which
        // same_rdata relies on when it compares lists in order.
        if (!reader.u8(window) || !reader.u8(len) || len == 0 || len > 32 ||
            window <= last_window || reader.pos() + len > end || !reader.bytes(len, bitmap)) {
          return false;
        }
        last_window = window;
        for (std::size_t i = 0; i < bitmap.size(); ++i) {
          for (int bit = 0; bit < 8; ++bit) {
            if (bitmap[i] & (0x80 >> bit)) {
              // The highest bit of an octet stands for the lowest type. In window 0, the bitmap 40
              // 00 00 08 has bit 1 of octet 0 set, giving type 1 (A), and bit 4 of octet 3, giving
              // 3 * 8 + 4 = 28 (AAAA).
              nsec.types.push_back(static_cast<std::uint16_t>(window * 256 + i * 8 + bit));
            }
          }
        }
      }
      out = std::move(nsec);
      return true;
    }
    default: {
      std::span<const std::uint8_t> raw;
      if (!reader.bytes(end - reader.pos(), raw)) return false;
      out = OpaqueData{{raw.begin(), raw.end()}};
      return true;
    }
  }
}

bool parse_record(Reader& reader, ResourceRecord& out) {
  std::uint16_t rclass = 0;
  std::uint16_t rdlength = 0;
  if (!reader.name(out.name) || !reader.u16(out.type) || !reader.u16(rclass) ||
      !reader.u32(out.ttl) || !reader.u16(rdlength) || reader.remaining() < rdlength) {
    return false;
  }
  // mDNS uses the top bit of the class as a flag. 0x8001 is split into cache_flush = true and
  // class 1, so that code comparing classes never meets the flag; add_record joins the two again.
  out.cache_flush = (rclass & 0x8000) != 0;
  out.rclass = rclass & 0x7FFF;
  // The record's bounds are sound, so data that does not match its type spoils only this record:
  // it is kept as opaque bytes and the rest of the message still counts. (Some responders write
  // NSEC bitmaps that RFC 4034 does not allow.)
  const std::size_t start = reader.pos();
  // A Reader is only a view and a position, so the copy is cheap. The original stays at the start
  // of the data, and the fallback below can take the same rdlength octets again after a failed
  // attempt.
  Reader data_reader = reader;
  if (parse_rdata(data_reader, out.type, start + rdlength, out.data)) {
    reader = data_reader;
    return true;
  }
  std::span<const std::uint8_t> raw;
  if (!reader.bytes(rdlength, raw)) return false;
  out.data = OpaqueData{{raw.begin(), raw.end()}};
  return true;
}

}  // namespace

// Labels are compared one by one, so names with different label counts differ even if their joined
// text would look alike.
bool same_name(const Name& a, const Name& b) {
  if (a.labels.size() != b.labels.size()) return false;
  for (std::size_t i = 0; i < a.labels.size(); ++i) {
    if (!text::equals_ignoring_ascii_case(a.labels[i], b.labels[i])) return false;
  }
  return true;
}

// Starts at label 0 with lower-casing, so "Printer.local" and "printer.LOCAL" give the same key,
// "printer.local.".
NameKey::NameKey(const Name& name) : text_(suffix_key(name, 0, true)) {}

std::string name_to_text(const Name& name) {
  // The root has no labels and suffix_key would return an empty string, so it gets its dot here.
  if (name.labels.empty()) return ".";
  return suffix_key(name, 0, false);
}

std::optional<Name> name_from_text(std::string_view text) {
  Name name;
  std::string label;
  bool pending = false;  // a label has started
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Only a dot or a backslash can be escaped. A backslash before another character, or at the
    // very end, stays in the label as it is.
    if (c == '\\' && i + 1 < text.size() && (text[i + 1] == '.' || text[i + 1] == '\\')) {
      label.push_back(text[++i]);
      pending = true;
    } else if (c == '.') {
      // Refuses a leading dot and two dots in a row; an empty label cannot be written on the wire.
      if (label.empty()) return std::nullopt;
      name.labels.push_back(std::move(label));
      label.clear();
      pending = false;
    } else {
      label.push_back(c);
      pending = true;
    }
  }
  // Takes the last label when the text has no final dot. "a.b" ends with "b" still pending, while
  // "a.b." has already stored it, so both give the same two labels.
  if (pending) name.labels.push_back(std::move(label));
  if (name.labels.empty() || !valid_name(name)) return std::nullopt;
  return name;
}

std::size_t wire_length(const Name& name) {
  // Starts at 1 for the zero octet that ends the name. "a.local" takes 1 + (1 + 1) + (5 + 1) = 9
  // octets.
  std::size_t length = 1;
  for (const auto& label : name.labels) length += label.size() + 1;
  return length;
}

bool same_rdata(const RData& a, const RData& b) {
  // Equal indexes mean that both hold the same alternative, which the std::get calls below depend
  // on; std::get would throw otherwise.
  if (a.index() != b.index()) return false;
  if (const auto* x = std::get_if<Name>(&a)) return same_name(*x, std::get<Name>(b));
  if (const auto* x = std::get_if<SrvData>(&a)) {
    const auto& y = std::get<SrvData>(b);
    return x->priority == y.priority && x->weight == y.weight && x->port == y.port &&
           same_name(x->target, y.target);
  }
  if (const auto* x = std::get_if<NsecData>(&a)) {
    const auto& y = std::get<NsecData>(b);
    return x->types == y.types && same_name(x->next, y.next);
  }
  // Addresses, TXT strings and opaque octets contain no names, so exact equality is right for
  // them.
  return a == b;
}

Result<Message> parse_message(std::span<const std::uint8_t> data) {
  Reader reader(data);
  Message message;
  std::uint16_t counts[4] = {0, 0, 0, 0};
  if (!reader.u16(message.id) || !reader.u16(message.flags)) return make_error("short header");
  for (auto& count : counts) {
    if (!reader.u16(count)) return make_error("short header");
  }
  // Each question takes at least 5 octets and each record 11: refuse counts the bytes cannot hold
  // before reserving anything for them.
  const std::size_t least =
      std::size_t{counts[0]} * 5 + (std::size_t{counts[1]} + counts[2] + counts[3]) * 11;
  if (least > reader.remaining()) return make_error("record counts exceed the message");

  // Resized up front and filled in place. A failure below returns an error, so callers never see
  // the half-filled message.
  message.questions.resize(counts[0]);
  for (auto& question : message.questions) {
    std::uint16_t qclass = 0;
    if (!reader.name(question.name) || !reader.u16(question.type) || !reader.u16(qclass)) {
      return make_error("malformed question");
    }
    question.unicast_response = (qclass & 0x8000) != 0;
    question.qclass = qclass & 0x7FFF;
  }
  std::vector<ResourceRecord>* sections[3] = {&message.answers, &message.authorities,
                                              &message.additionals};
  // counts[0] belongs to the questions, so section s takes counts[s + 1]. The sections must be
  // read in this order, because nothing but the records before it tells where a section starts.
  for (int s = 0; s < 3; ++s) {
    sections[s]->resize(counts[s + 1]);
    for (auto& record : *sections[s]) {
      if (!parse_record(reader, record)) return make_error("malformed resource record");
    }
  }
  return message;
}

MessageWriter::MessageWriter(std::size_t max_size, std::uint16_t id, std::uint16_t flags)
    : max_size_(max_size) {
  put_u16(id);
  put_u16(flags);
  // Extends the 4 octets written so far to the full 12-octet header. Offsets stored for
  // compression count from the start of the header, so the first name is at offset 12.
  buffer_.resize(12, 0);
}

// Overwrites octets 2 and 3 of the header in place, so it works at any time, also after entries
// were added.
void MessageWriter::set_flags(std::uint16_t flags) {
  buffer_[2] = static_cast<std::uint8_t>(flags >> 8);
  buffer_[3] = static_cast<std::uint8_t>(flags);
}

void MessageWriter::put_u16(std::uint16_t value) {
  buffer_.push_back(static_cast<std::uint8_t>(value >> 8));
  buffer_.push_back(static_cast<std::uint8_t>(value));
}

void MessageWriter::put_u32(std::uint32_t value) {
  put_u16(static_cast<std::uint16_t>(value >> 16));
  put_u16(static_cast<std::uint16_t>(value));
}

// Looks for the longest suffix already written, starting with the whole name. With
// "_http._tcp.local" at 12, its suffixes are stored at 12, 18 and 23; a later "_ipp._tcp.local"
// writes only the label "_ipp" and the pointer 0xC012. Names must have passed valid_name, as label
// sizes are cut to one octet here.
void MessageWriter::put_name(const Name& name, bool compress) {
  for (std::size_t i = 0; i < name.labels.size(); ++i) {
    // Exact bytes as the key: compression must not change the case a name is written in.
    std::string key = suffix_key(name, i, false);
    if (compress) {
      auto found = std::find_if(suffixes_.begin(), suffixes_.end(),
                                [&](const Suffix& s) { return s.key == key; });
      if (found != suffixes_.end()) {
        put_u16(static_cast<std::uint16_t>(0xC000 | found->offset));
        // A pointer ends the name, so no zero octet follows.
        return;
      }
    }
    // A pointer has 14 bits for the offset, so a suffix starting past 0x3FFF cannot be a target
    // and is not stored. Names written without compression are stored too, and later names may
    // point at them.
    if (buffer_.size() <= 0x3FFF) {
      suffixes_.push_back({std::move(key), static_cast<std::uint16_t>(buffer_.size())});
    }
    buffer_.push_back(static_cast<std::uint8_t>(name.labels[i].size()));
    buffer_.insert(buffer_.end(), name.labels[i].begin(), name.labels[i].end());
  }
  buffer_.push_back(0);
}

bool MessageWriter::add_question(const Question& question) {
  if (!valid_name(question.name)) return false;
  // Both sizes are kept for undoing. If only the buffer were cut back, suffixes_ would hold
  // offsets of octets that are gone, and later names would point at unrelated data.
  const std::size_t size = buffer_.size();
  const std::size_t suffixes = suffixes_.size();
  put_name(question.name, true);
  put_u16(question.type);
  put_u16(static_cast<std::uint16_t>(question.qclass | (question.unicast_response ? 0x8000 : 0)));
  if (buffer_.size() > max_size_) {
    buffer_.resize(size);
    suffixes_.resize(suffixes);
    return false;
  }
  ++counts_[0];
  return true;
}

// Appends the data without its length. A false return can leave part of it in the buffer;
// add_record then removes the whole record.
bool MessageWriter::put_rdata(const RData& data, std::uint16_t type) {
  if (const auto* address = std::get_if<net::IpAddress>(&data)) {
    const std::size_t size = address->is_v4() ? 4 : 16;
    // An IPv4 address is written only under type A and an IPv6 address only under AAAA, since the
    // variant holds both families in one alternative.
    if (type != (address->is_v4() ? rr_type::a : rr_type::aaaa)) return false;
    buffer_.insert(buffer_.end(), address->bytes.begin(),
                   address->bytes.begin() + static_cast<std::ptrdiff_t>(size));
  } else if (const auto* name = std::get_if<Name>(&data)) {
    if (!valid_name(*name)) return false;
    put_name(*name, true);
  } else if (const auto* srv = std::get_if<SrvData>(&data)) {
    if (!valid_name(srv->target)) return false;
    put_u16(srv->priority);
    put_u16(srv->weight);
    put_u16(srv->port);
    put_name(srv->target, true);  // allowed in mDNS, RFC 6762 §18.14
  } else if (const auto* txt = std::get_if<TxtData>(&data)) {
    for (const auto& s : txt->strings) {
      if (s.size() > 255) return false;
      buffer_.push_back(static_cast<std::uint8_t>(s.size()));
      buffer_.insert(buffer_.end(), s.begin(), s.end());
    }
  } else if (const auto* nsec = std::get_if<NsecData>(&data)) {
    if (!valid_name(nsec->next)) return false;
    put_name(nsec->next, false);  // never compressed, RFC 4034 §4.1.1
    std::vector<std::uint16_t> types = nsec->types;
    // Sorting a copy brings the types of one window together and the windows into ascending order,
    // as parse_rdata demands.
    std::sort(types.begin(), types.end());
    for (std::size_t i = 0; i < types.size();) {
      const int window = types[i] >> 8;
      std::uint8_t bitmap[32] = {};
      int len = 0;
      for (; i < types.size() && (types[i] >> 8) == window; ++i) {
        const int low = types[i] & 0xFF;
        bitmap[low / 8] |= static_cast<std::uint8_t>(0x80 >> (low % 8));
        // Keeps the bitmap just long enough for its highest type: types 1 and 28 need 28 / 8 + 1 =
        // 4 octets. A repeated type sets the same bit again.
        len = std::max(len, low / 8 + 1);
      }
      buffer_.push_back(static_cast<std::uint8_t>(window));
      buffer_.push_back(static_cast<std::uint8_t>(len));
      buffer_.insert(buffer_.end(), bitmap, bitmap + len);
    }
  } else {
    const auto& bytes = std::get<OpaqueData>(data).bytes;
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  }
  return true;
}

// `section` is the index into counts_: 1 for answers, 2 for authorities, 3 for additionals.
bool MessageWriter::add_record(const ResourceRecord& record, int section) {
  if (!valid_name(record.name)) return false;
  const std::size_t size = buffer_.size();
  const std::size_t suffixes = suffixes_.size();
  put_name(record.name, true);
  put_u16(record.type);
  put_u16(static_cast<std::uint16_t>(record.rclass | (record.cache_flush ? 0x8000 : 0)));
  put_u32(record.ttl);
  const std::size_t length_at = buffer_.size();
  // Holds the place of the data length, which is known only after compression has run. It is
  // filled in below, and the 2 octets of the field itself are not counted in it.
  put_u16(0);
  const bool written = put_rdata(record.data, record.type);
  const std::size_t rdlength = buffer_.size() - length_at - 2;
  if (!written || rdlength > 0xFFFF || buffer_.size() > max_size_) {
    buffer_.resize(size);
    suffixes_.resize(suffixes);
    return false;
  }
  buffer_[length_at] = static_cast<std::uint8_t>(rdlength >> 8);
  buffer_[length_at + 1] = static_cast<std::uint8_t>(rdlength);
  ++counts_[section];
  return true;
}

bool MessageWriter::add_answer(const ResourceRecord& record) {
  return add_record(record, 1);
}
bool MessageWriter::add_authority(const ResourceRecord& record) {
  return add_record(record, 2);
}
bool MessageWriter::add_additional(const ResourceRecord& record) {
  return add_record(record, 3);
}

std::vector<std::uint8_t> MessageWriter::finish() const {
  // Works on a copy, so the writer can take more entries afterwards and finish() can be called
  // again. Count i goes to octets 4 + 2i and 5 + 2i, the last to 10 and 11.
  std::vector<std::uint8_t> out = buffer_;
  for (int i = 0; i < 4; ++i) {
    out[4 + 2 * i] = static_cast<std::uint8_t>(counts_[i] >> 8);
    out[5 + 2 * i] = static_cast<std::uint8_t>(counts_[i]);
  }
  return out;
}

std::vector<std::uint8_t> write_message(const Message& message) {
  // With SIZE_MAX the size check never refuses an entry; the checks on names and data still apply.
  MessageWriter writer(SIZE_MAX, message.id, message.flags);
  for (const auto& q : message.questions) (void)writer.add_question(q);
  for (const auto& r : message.answers) (void)writer.add_answer(r);
  for (const auto& r : message.authorities) (void)writer.add_authority(r);
  for (const auto& r : message.additionals) (void)writer.add_additional(r);
  return writer.finish();
}

}  // namespace nl::mdns
