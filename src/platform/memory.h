// Freed large buffers go back to the system. With glibc, every allocation of `threshold` bytes
// or more gets pages of its own, unmapped when it is freed: the adaptive threshold would rise
// after the first large buffer is freed and keep every later one in a heap, where freed memory
// stays with the process. Does nothing where the C library has no such setting. Call early,
// before the threads that allocate large buffers start.
#pragma once

#include <cstddef>

namespace core::platform {

void ReturnLargeBuffersToSystem(size_t threshold);

}  // namespace core::platform
