/*
 * Parses JSON text into Json trees by recursive descent and looks up members by key. value() picks
 * a branch from the first character, and array() and object() call it again for their items. They
 * share one position, pos_, and a failure passes up as false until parse_json swaps the partial
 * tree for a null value. read_json_lines does this line by line.
 */
#include "support/json.h"

#include <fstream>
#include <utility>

#include "text/hex.h"
#include "text/utf8.h"

namespace nl::testing {
namespace {

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  bool value(Json& out) {
    skip_space();
    if (pos_ >= text_.size()) return false;
    const char c = text_[pos_];
    if (c == '{') return object(out);
    if (c == '[') return array(out);
    if (c == '"') {
      out.kind = Json::Kind::kString;
      return string(out.string);
    }
    if (literal("true") || literal("false")) {
      out.kind = Json::Kind::kBool;
      // `c` was read before literal() moved on, so it still tells "true" from "false".
      out.boolean = c == 't';
      return true;
    }
    // Leaves `out` untouched, so the caller must pass a fresh Json, whose kind is already null.
    if (literal("null")) return true;
    return number(out);
  }

  bool at_end() {
    skip_space();
    return pos_ == text_.size();
  }

 private:
  void skip_space() {
    while (pos_ < text_.size() &&
           std::string_view(" \t\r\n").find(text_[pos_]) != std::string_view::npos) {
      ++pos_;
    }
  }

  bool literal(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  bool number(Json& out) {
    const std::size_t start = pos_;
    while (pos_ < text_.size() &&
           std::string_view("+-.0123456789eE").find(text_[pos_]) != std::string_view::npos) {
      ++pos_;
    }
    // No number character means no value at all; an unknown word such as "nope" fails here.
    if (pos_ == start) return false;
    out.kind = Json::Kind::kNumber;
    out.number = std::stod(std::string(text_.substr(start, pos_ - start)));
    return true;
  }

  bool hex4(char32_t& unit) {
    if (pos_ + 4 > text_.size()) return false;
    unit = 0;
    for (int i = 0; i < 4; ++i) {
      const int digit = text::hex_digit_value(text_[pos_++]);
      if (digit < 0) return false;
      unit = unit << 4 | static_cast<char32_t>(digit);
    }
    return true;
  }

  // "\uXXXX": a surrogate pair is one code point; a lone surrogate becomes U+FFFD.
  bool unicode_escape(std::string& out) {
    char32_t unit = 0;
    if (!hex4(unit)) return false;
    if (unit >= 0xD800 && unit <= 0xDBFF && text_.substr(pos_, 2) == "\\u") {
      const std::size_t save = pos_;
      pos_ += 2;
      char32_t low = 0;
      if (hex4(low) && low >= 0xDC00 && low <= 0xDFFF) {
        // Each half carries ten bits: D83C and DF10 give 0x10000 + 0xF000 + 0x310 = 0x1F310.
        text::append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        return true;
      }
      pos_ = save;
    }
    const bool surrogate = unit >= 0xD800 && unit <= 0xDFFF;
    text::append_utf8(out, surrogate ? text::kReplacementCharacter : unit);
    return true;
  }

  bool string(std::string& out) {
    ++pos_;  // opening quote
    while (pos_ < text_.size()) {
      const char c = text_[pos_++];
      if (c == '"') return true;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (pos_ >= text_.size()) return false;
      const char escape = text_[pos_++];
      // The two tables go by the same index: 'n' is at 5 in `from`, and the line feed is at 5 in
      // `to`.
      const std::string_view from = "\"\\/bfnrt";
      const std::string_view to = "\"\\/\b\f\n\r\t";
      if (escape == 'u') {
        if (!unicode_escape(out)) return false;
      } else if (const std::size_t i = from.find(escape); i != std::string_view::npos) {
        out += to[i];
      } else {
        return false;
      }
    }
    return false;
  }

  // After an item: ',' continues, `close` ends; anything else is malformed.
  bool next_or_close(char close, bool& done) {
    skip_space();
    if (pos_ >= text_.size()) return false;
    const char c = text_[pos_++];
    done = c == close;
    return done || c == ',';
  }

  // Called only before the first item. After a comma the loops demand another item, so "[1,]" is
  // refused.
  bool empty_container(char close) {
    skip_space();
    if (pos_ < text_.size() && text_[pos_] == close) {
      ++pos_;
      return true;
    }
    return false;
  }

  bool array(Json& out) {
    out.kind = Json::Kind::kArray;
    ++pos_;
    if (empty_container(']')) return true;
    for (bool done = false; !done;) {
      Json item;
      if (!value(item)) return false;
      out.array.push_back(std::move(item));
      if (!next_or_close(']', done)) return false;
    }
    return true;
  }

  bool object(Json& out) {
    out.kind = Json::Kind::kObject;
    ++pos_;
    if (empty_container('}')) return true;
    for (bool done = false; !done;) {
      skip_space();
      std::string key;
      if (pos_ >= text_.size() || text_[pos_] != '"' || !string(key)) return false;
      skip_space();
      if (pos_ >= text_.size() || text_[pos_++] != ':') return false;
      Json item;
      if (!value(item)) return false;
      // Key and value are added together, and only once the value has parsed, so keys[i] always
      // belongs to values[i].
      out.keys.push_back(std::move(key));
      out.values.push_back(std::move(item));
      if (!next_or_close('}', done)) return false;
    }
    return true;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

// With duplicate keys the first one wins: {"a":1,"a":2} gives 1. The null value is static, so the
// reference stays valid and lookups can be chained through a missing member.
const Json& Json::operator[](std::string_view key) const {
  static const Json kNull;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] == key) return values[i];
  }
  return kNull;
}

Json parse_json(std::string_view text, bool* ok) {
  Json out;
  Reader reader(text);
  // Text left after the value, as in "1 2", makes the whole input malformed.
  const bool good = reader.value(out) && reader.at_end();
  if (ok) *ok = good;
  return good ? out : Json{};
}

std::vector<Json> read_json_lines(const std::string& path) {
  std::vector<Json> lines;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    // Binary mode keeps the '\r' of a CRLF ending, and getline removes only the '\n'.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A malformed line still adds an entry, a null value, so it is not dropped from the count.
    if (!line.empty()) lines.push_back(parse_json(line));
  }
  return lines;
}

}  // namespace nl::testing
