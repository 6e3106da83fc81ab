// What the bench programs write and measure of themselves: JSON strings and their own peak RSS.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace nl::bench {

inline std::string json_text(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Peak RSS of this program (kB). Not getrusage: on Linux its maximum also counts the image that
// forked us before the exec.
inline long peak_rss_kb() {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return 0;
  char line[256];
  long kb = 0;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::sscanf(line, "VmHWM: %ld", &kb) == 1) break;
  }
  std::fclose(status);
  return kb;
}

}  // namespace nl::bench
