/*
 * Reads and raises the calling thread's nice value through getpriority and setpriority on Linux;
 * elsewhere both functions do nothing and report success or 0.
 */
#include "platform/thread_priority.h"

#include <cerrno>
#include <cstring>

#if defined(__linux__)
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace core::platform {

#if defined(__linux__)
namespace {
// PRIO_PROCESS with a thread id names that thread alone on Linux.
id_t ThreadId() { return static_cast<id_t>(syscall(SYS_gettid)); }
}  // namespace

std::string LowerThreadPriority(int increment) {
  // A nice value of -1 is legal and is also the error return, so errno is cleared first to tell
  // the two apart.
  errno = 0;
  const int now = getpriority(PRIO_PROCESS, ThreadId());
  if (now == -1 && errno != 0) return std::strerror(errno);
  if (setpriority(PRIO_PROCESS, ThreadId(), now + increment) != 0) return std::strerror(errno);
  return {};
}

int ThreadNiceness() {
  errno = 0;
  const int now = getpriority(PRIO_PROCESS, ThreadId());
  return now == -1 && errno != 0 ? 0 : now;
}
#else
std::string LowerThreadPriority(int) { return {}; }
int ThreadNiceness() { return 0; }
#endif

}  // namespace core::platform
