// Lowering the calling thread's scheduling priority, so that background work (scoring) leaves
// the processors to compressions. On Linux a thread has a nice value of its own; elsewhere
// this is a no-op until a platform needs it. Callable from any thread; affects that thread only.
#pragma once

#include <string>

namespace core::platform {

// Adds `increment` to the calling thread's nice value. Returns the error text, or empty.
std::string LowerThreadPriority(int increment);

// The calling thread's nice value (0 where unknown).
int ThreadNiceness();

}  // namespace core::platform
