// Error texts shared by the per-platform child process implementations.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace nl::process {

// Uses seconds only when no fraction is lost: 1000 ms gives "1 second", 1500 ms "1500
// milliseconds" and 0 "0 seconds". The singular is chosen for exactly one unit.
inline std::string duration_text(std::chrono::milliseconds timeout) {
  const auto ms = timeout.count();
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + (ms == 1000 ? " second" : " seconds");
  return std::to_string(ms) + (ms == 1 ? " millisecond" : " milliseconds");
}

inline std::string timeout_text(std::string_view program, std::chrono::milliseconds timeout) {
  return std::string(program) + " did not finish within " + duration_text(timeout) +
         " and was ended";
}

}  // namespace nl::process
