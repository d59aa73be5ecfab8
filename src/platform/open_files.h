// The limit on open descriptors. Callable from any thread, but meant for start-up.
#pragma once

#include <cstdint>

namespace core::platform {

// Raises this process's soft limit on open descriptors to its hard limit and returns the
// soft limit now in force (the old one when raising fails; 0 when it cannot be read).
uint64_t RaiseOpenFileLimit();

}  // namespace core::platform
