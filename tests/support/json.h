// A small JSON reader for the test data files (whole documents, or one case per line): objects,
// arrays, strings, numbers, booleans, null.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace nl::testing {

struct Json {
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };
  Kind kind = Kind::kNull;
  bool boolean = false;
  double number = 0;
  std::string string;  // UTF-8; a lone surrogate escape becomes U+FFFD
  std::vector<Json> array;
  // Object members as two parallel lists: std::pair<std::string, Json> would need Json complete
  // here.
  std::vector<std::string> keys;
  std::vector<Json> values;

  // The member's value, or a null value when there is no such member.
  const Json& operator[](std::string_view key) const;
};

// Parses one JSON text; a malformed one gives a null value and sets `ok` to false.
Json parse_json(std::string_view text, bool* ok = nullptr);

// Every non-empty line of the file, parsed; an unreadable file gives no lines.
std::vector<Json> read_json_lines(const std::string& path);

}  // namespace nl::testing
