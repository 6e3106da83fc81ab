// A minimal JSON reader for the test data files: objects, arrays, strings, numbers,
// true/false/null.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/hex.h"
#include "text/utf8.h"

namespace nl::text::testing {

// Holds one value of any JSON type: kind tells which field carries the data, and the others keep
// their defaults. JsonReader builds a tree of these in one forward pass by recursive descent. Its
// helpers share the position pos_ and move it past what they accept, and a nullopt from an inner
// value or string is handed up through the callers, so no partial tree comes out.
struct JsonValue {
  enum class Kind { null, boolean, number, string, array, object } kind = Kind::null;
  bool boolean = false;
  double number = 0;
  std::string string;  // UTF-8; a lone surrogate escape becomes U+FFFD
  std::vector<JsonValue> array;
  std::map<std::string, JsonValue> object;

  // A missing member reads as null.
  const JsonValue& operator[](const std::string& key) const {
    // The static object outlives the call, so the returned reference stays valid. A value that is
    // not an object has an empty map and lands here too, which lets lookups be chained through
    // missing members.
    static const JsonValue kMissing;
    auto it = object.find(key);
    return it == object.end() ? kMissing : it->second;
  }
};

// Keeps only a view, so the text must outlive the reader. pos_ is not reset, so one reader serves
// one parse() call.
class JsonReader {
 public:
  explicit JsonReader(std::string_view text) : text_(text) {}

  std::optional<JsonValue> parse() {
    auto value = parse_value();
    skip_space();
    // Only white space may follow the value: "1 2" stops at position 2 of 3 and fails.
    if (!value || pos_ != text_.size()) return std::nullopt;
    return value;
  }

 private:
  void skip_space() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\n' ||
                                   text_[pos_] == '\r' || text_[pos_] == '\t')) {
      ++pos_;
    }
  }

  // White space is skipped even when c does not follow, so this fits between tokens but not inside
  // a string.
  bool take(char c) {
    skip_space();
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  bool take_word(std::string_view word) {
    // substr clips at the end of the text, so a cut-off word such as "nul" compares unequal
    // instead of reading past the end.
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  std::optional<JsonValue> parse_value() {
    skip_space();
    if (pos_ >= text_.size()) return std::nullopt;
    JsonValue v;
    const char c = text_[pos_];
    if (c == '{') {
      v.kind = JsonValue::Kind::object;
      ++pos_;
      // The empty object is handled first because the loop demands a key after '{' and after each
      // comma; {"a":1,} therefore fails.
      if (take('}')) return v;
      do {
        skip_space();
        auto key = parse_string();
        if (!key || !take(':')) return std::nullopt;
        auto item = parse_value();
        if (!item) return std::nullopt;
        // A repeated key overwrites the earlier value.
        v.object[*key] = std::move(*item);
      } while (take(','));
      return take('}') ? std::optional(std::move(v)) : std::nullopt;
    }
    if (c == '[') {
      v.kind = JsonValue::Kind::array;
      ++pos_;
      if (take(']')) return v;
      do {
        auto item = parse_value();
        if (!item) return std::nullopt;
        v.array.push_back(std::move(*item));
      } while (take(','));
      return take(']') ? std::optional(std::move(v)) : std::nullopt;
    }
    if (c == '"') {
      auto s = parse_string();
      if (!s) return std::nullopt;
      v.kind = JsonValue::Kind::string;
      v.string = std::move(*s);
      return v;
    }
    if (take_word("null")) return v;
    if (take_word("true") || take_word("false")) {
      v.kind = JsonValue::Kind::boolean;
      // pos_ is already past the word, so the four characters before it are "true" or, for false,
      // "alse".
      v.boolean = text_.substr(pos_ - 4, 4) == "true";
      return v;
    }
    const std::size_t start = pos_;
    while (pos_ < text_.size() &&
           std::string_view("+-.0123456789eE").find(text_[pos_]) != std::string_view::npos) {
      ++pos_;
    }
    // Nothing numeric here means that no value starts at this point. This also refuses the
    // trailing comma in [1,].
    if (pos_ == start) return std::nullopt;
    v.kind = JsonValue::Kind::number;
    v.number = std::stod(std::string(text_.substr(start, pos_ - start)));
    return v;
  }

  std::optional<std::uint32_t> hex4() {
    if (pos_ + 4 > text_.size()) return std::nullopt;
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      const int digit = hex_digit_value(text_[pos_++]);
      if (digit < 0) return std::nullopt;
      // The first digit ends up highest: 00E9 goes 0, 0, 0xE, 0xE9.
      value = value << 4 | static_cast<std::uint32_t>(digit);
    }
    return value;
  }

  // Escapes are gathered as UTF-16 and converted at the end, so pairs join and lone halves become
  // U+FFFD.
  std::optional<std::string> parse_string() {
    // White space is not skipped here; the caller must have moved pos_ to the opening quote.
    if (pos_ >= text_.size() || text_[pos_] != '"') return std::nullopt;
    ++pos_;
    std::string out;
    std::u16string units;
    auto flush = [&] {
      out += utf16_to_utf8(units);
      units.clear();
    };
    while (pos_ < text_.size()) {
      const char c = text_[pos_++];
      if (c == '"') {
        flush();
        return out;
      }
      if (c != '\\') {
        flush();
        out.push_back(c);
        continue;
      }
      if (pos_ >= text_.size()) return std::nullopt;
      const char e = text_[pos_++];
      if (e == 'u') {
        auto unit = hex4();
        if (!unit) return std::nullopt;
        units.push_back(static_cast<char16_t>(*unit));
        continue;
      }
      flush();
      switch (e) {
        case 'n':
          out.push_back('\n');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        default:
          out.push_back(e);
          break;
      }
    }
    return std::nullopt;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace nl::text::testing
