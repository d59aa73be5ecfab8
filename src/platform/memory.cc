/*
 * Fixes glibc's mmap threshold; mallopt takes an int, so a larger `threshold` is clamped to
 * INT_MAX.
 */
#include "platform/memory.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <climits>

namespace core::platform {

void ReturnLargeBuffersToSystem(size_t threshold) {
#if defined(__GLIBC__)
  mallopt(M_MMAP_THRESHOLD, threshold > INT_MAX ? INT_MAX : static_cast<int>(threshold));
#else
  (void)threshold;
#endif
}

}  // namespace core::platform
