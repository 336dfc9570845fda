#pragma once

#include <functional>

namespace quelto::test {

// Spins the event loop until `predicate` holds or `timeoutMs` passes; returns the predicate's
// last value. Tests wait on outcomes with this, never on fixed sleeps. The default is generous
// because a loaded CI machine running sanitizer builds in parallel can be many times slower.
bool waitUntil(const std::function<bool()> &predicate, int timeoutMs = 20000);

// How long one step against a real server, pipeline or program may take on a loaded machine
// running sanitizer builds (a sign-in hashes its password at full cost there).
inline constexpr int kLiveWaitMs = 30'000;

// Runs the event loop for `ms` milliseconds (for checking that something does NOT happen).
void spinFor(int ms);

}  // namespace quelto::test
