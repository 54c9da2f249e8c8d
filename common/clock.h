// The wall clock. Every time stamp the programs store or send counts milliseconds since
// 1970-01-01 00:00 UTC as a double, made from the current time in seconds times 1000. Code that
// stamps what it writes takes a WallClock from its program's record of seams, which main() fills
// and tests replace, so that a test can fix the time instead of bracketing it.
#pragma once

#include <chrono>
#include <cmath>
#include <ctime>

namespace tintdock {

// The current time in milliseconds since 1970, the fraction of a millisecond kept.
inline double currentTimeMillis() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count() * 1000.0;
}

// A source of the current time in milliseconds since 1970: currentTimeMillis outside tests.
using WallClock = double (*)();

// The whole seconds since 1970 at `millis` (rounded down, as the C library's time() counts).
inline std::time_t wholeSeconds(double millis) {
  return static_cast<std::time_t>(std::floor(millis / 1000.0));
}

}  // namespace tintdock
