// FNV-1a, 64 bits: cheap identity hashes for equality tests within one run, never stored.
#pragma once

#include <cstdint>
#include <span>

namespace nl::mdns {

class Fnv1a {
 public:
  // One step per value: bytes mix as bytes, wider values as one word.
  void mix(std::uint64_t value) { hash_ = (hash_ ^ value) * 1099511628211ull; }
  void mix_bytes(std::span<const std::uint8_t> bytes) {
    for (auto byte : bytes) mix(byte);
  }
  std::uint64_t value() const { return hash_; }

 private:
  std::uint64_t hash_ = 14695981039346656037ull;
};

inline std::uint64_t fnv1a(std::span<const std::uint8_t> bytes) {
  Fnv1a hash;
  hash.mix_bytes(bytes);
  return hash.value();
}

}  // namespace nl::mdns
