// The engine's time: a steady clock passed in by the caller, never read inside the engine.
#pragma once

#include <chrono>
#include <cstdint>

namespace nl::mdns {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;

// A fraction of a TTL given in seconds, e.g. of_ttl(120, 0.8) for the first refresh point.
inline Clock::duration of_ttl(std::uint32_t ttl, double fraction) {
  return std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(static_cast<double>(ttl) * fraction));
}

}  // namespace nl::mdns
