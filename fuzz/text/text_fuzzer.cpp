// Properties of the text layer on arbitrary bytes: nothing crashes, conversions round-trip, the
// quoted rendering can be read back and ToASCII is stable on its own output.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "text/case.h"
#include "text/idna.h"
#include "text/normalize.h"
#include "text/punycode.h"
#include "text/quote.h"
#include "text/utf8.h"

namespace {

using namespace nl::text;

void require(bool condition) {
  if (!condition) std::abort();
}

// Reads back the quoted rendering; nullopt for anything it could not have written.
std::optional<std::string> unquote(std::string_view q) {
  if (q.size() < 2 || q.front() != '"' || q.back() != '"') return std::nullopt;
  std::string out;
  for (std::size_t i = 1; i + 1 < q.size(); ++i) {
    if (q[i] != '\\') {
      out.push_back(q[i]);
      continue;
    }
    if (++i + 1 >= q.size()) return std::nullopt;
    switch (q[i]) {
      case '"':
        out.push_back('"');
        break;
      case '\\':
        out.push_back('\\');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case '0':
        out.push_back('\0');
        break;
      case 'u': {
        const std::size_t close = q.find('}', i);
        if (q[++i] != '{' || close == std::string_view::npos || close == i + 1) return std::nullopt;
        const std::string digits(q.substr(i + 1, close - i - 1));
        if (digits.size() > 6 || digits[0] == '0' ||
            digits.find_first_not_of("0123456789abcdef") != std::string::npos) {
          return std::nullopt;
        }
        append_utf8(out, static_cast<char32_t>(std::strtoul(digits.c_str(), nullptr, 16)));
        i = close;
        break;
      }
      default:
        return std::nullopt;
    }
  }
  return out;
}

bool is_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  // UTF-8 and UTF-16: decoding yields scalar values only; valid input survives unchanged.
  const std::u32string decoded = decode_utf8(bytes);
  for (char32_t cp : decoded) require(cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF));
  const std::string clean = sanitize_utf8(bytes);
  require(is_valid_utf8(clean));
  require(encode_utf8(decoded) == clean);
  require(is_valid_utf8(bytes) == (clean == bytes));
  require(utf16_to_utf8(utf8_to_utf16(bytes)) == clean);

  // The quoted rendering is one line of valid UTF-8 that reads back to the (sanitized) text.
  const std::string q = quote(bytes);
  require(is_valid_utf8(q));
  for (char c : q) require(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
  const auto back = unquote(q);
  require(back.has_value() && *back == clean);
  const std::string line = escape_line_breaking(bytes);
  for (char32_t cp : decode_utf8(line)) {
    require(cp >= 0x20 && (cp < 0x7F || cp > 0x9F) && cp != 0x2028 && cp != 0x2029);
  }

  // NFC is idempotent; lower-casing does not crash.
  const std::u32string nfc = to_nfc(decoded);
  require(to_nfc(nfc) == nfc);
  (void)to_lower(std::string_view(bytes));

  // Punycode round-trips every short label.
  if (decoded.size() < 256) {
    const auto encoded = punycode_encode(decoded);
    require(encoded.ok());
    const auto decoded_again = punycode_decode(*encoded);
    require(decoded_again.ok() && *decoded_again == decoded);
  }
  (void)punycode_decode(bytes);

  // ToASCII gives ASCII, and running it again on its own result changes nothing.
  const auto ascii = domain_to_ascii(bytes);
  if (ascii) {
    require(is_ascii(*ascii));
    const auto again = domain_to_ascii(*ascii);
    require(again.ok() && *again == *ascii);
  }
  return 0;
}
