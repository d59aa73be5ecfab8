// Telling a running process from a later one that got the same process id: the kernel's start
// time of each process. Callable from any thread.
#pragma once

#include <cstdint>
#include <optional>

namespace core::platform {

// The start time of process `pid` in clock ticks after boot, or nothing when no such process
// runs (one that has ended but is not yet reaped counts as ended).
std::optional<uint64_t> ProcessStartTime(int pid);

// This process's id.
int CurrentProcessId();

}  // namespace core::platform
