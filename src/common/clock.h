// The one seam for time: code that waits or expires things takes a MonotonicClock, so that tests
// move time by hand instead of sleeping.
#pragma once

#include <chrono>
#include <functional>

namespace nl {

using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

}  // namespace nl
