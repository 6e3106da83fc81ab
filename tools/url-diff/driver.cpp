// Differential-testing driver: reads one case per line, parses it with nl::url, writes one JSON
// line.
//
// Input line: the URL text in hex (its UTF-8 bytes), optionally a space and a port-setter value in
// hex. Output line: {"href":...,"protocol":...,...,"origin":...} as the JavaScript URL API would
// read the URL (after the port setter when one was given), or {"failure":true,"error":"..."}.
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "url/url.h"

namespace {

std::optional<std::string> from_hex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(hex.size() / 2);
  const auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = nibble(hex[i]);
    const int low = nibble(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
  }
  return out;
}

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      out += "\\u00";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    } else {
      out += c;  // UTF-8 passes through; JSON allows it
    }
  }
  out += '"';
}

void add_field(std::string& out, const char* name, std::string_view value) {
  if (out.size() > 1) out += ',';
  append_json_string(out, name);
  out += ':';
  append_json_string(out, value);
}

std::string describe(const nl::url::Url& url) {
  const std::string hostname(url.host().value_or(""));
  const std::string port = url.port() ? std::to_string(*url.port()) : "";
  const std::string host = port.empty() ? hostname : hostname + ":" + port;
  const auto query = url.query().value_or("");
  const auto fragment = url.fragment().value_or("");
  std::string out = "{";
  add_field(out, "href", url.href());
  add_field(out, "protocol", url.scheme() + ":");
  add_field(out, "username", url.username());
  add_field(out, "password", url.password());
  add_field(out, "host", host);
  add_field(out, "hostname", hostname);
  add_field(out, "port", port);
  add_field(out, "pathname", url.path());
  add_field(out, "search", query.empty() ? std::string() : std::string("?").append(query));
  add_field(out, "hash", fragment.empty() ? std::string() : std::string("#").append(fragment));
  add_field(out, "origin", url.scheme() + "://" + host);
  out += '}';
  return out;
}

}  // namespace

int main() {
  std::ios::sync_with_stdio(false);
  std::string line;
  while (std::getline(std::cin, line)) {
    const std::size_t space = line.find(' ');
    const auto input = from_hex(std::string_view(line).substr(0, space));
    std::optional<std::string> port_value;
    if (space != std::string::npos) port_value = from_hex(std::string_view(line).substr(space + 1));
    if (!input || (space != std::string::npos && !port_value)) {
      std::cerr << "malformed line: " << line << "\n";
      return 2;
    }
    auto url = nl::url::parse(*input);
    if (!url) {
      std::string out = "{\"failure\":true";
      out += ",\"error\":";
      append_json_string(out, url.error().message);
      std::cout << out << "}\n";
      continue;
    }
    // The setter's failure leaves the URL unchanged, as `url.port = value` does.
    if (port_value) (void)url->set_port(*port_value);
    std::cout << describe(*url) << '\n';
  }
  return 0;
}
