// Ctrl-C (SIGINT), SIGTERM and SIGHUP turned into a request to stop that the program polls,
// instead of ending the process at once, so work in progress can end cleanly. One watch per
// process, made on the main thread.
#pragma once

namespace core::platform {

class StopRequestWatch {
 public:
  // Installs the handlers; the destructor puts the previous ones back.
  StopRequestWatch();
  ~StopRequestWatch();
  StopRequestWatch(const StopRequestWatch&) = delete;
  StopRequestWatch& operator=(const StopRequestWatch&) = delete;

  // The first signal that asked to stop, or 0. Callable from any thread.
  static int signal();
};

}  // namespace core::platform
