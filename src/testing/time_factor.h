// How long a test waits for something that should happen soon. Every such wait is a guard
// against a hang, never a measure of speed: it only decides the outcome when the awaited thing
// never happens. CORE_TEST_TIME_FACTOR (a number of at least 1; 1 when unset or unreadable)
// scales every guard at once, so a slow or busy machine can raise them all; the end-to-end
// tests read the same variable (e2e/lib/time.mjs). Callable from any thread.
#pragma once

#include <chrono>

namespace core::testing {

// The factor, read once.
double TimeFactor();

// `guard` times the factor.
std::chrono::milliseconds Scaled(std::chrono::milliseconds guard);

}  // namespace core::testing
