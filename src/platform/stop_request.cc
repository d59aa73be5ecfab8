/*
 * Handlers installed here record the first stop signal in one process-wide atomic that signal()
 * reads, and the number outlives the watch because nothing clears it.
 */
#include "platform/stop_request.h"

#include <signal.h>

#include <atomic>
#include <iterator>

namespace core::platform {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
std::atomic<int> g_signal{0};  // lock-free, so the handler may write it
struct sigaction g_previous[std::size(kSignals)];

void OnSignal(int sig) {
  // The exchange succeeds only while the value is still 0: SIGINT followed by SIGTERM leaves
  // SIGINT.
  int none = 0;
  g_signal.compare_exchange_strong(none, sig);
}

}  // namespace

StopRequestWatch::StopRequestWatch() {
  static_assert(std::atomic<int>::is_always_lock_free);
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  // Restartable system calls that a signal interrupts resume instead of failing with EINTR.
  action.sa_flags = SA_RESTART;
  for (size_t i = 0; i < std::size(kSignals); ++i) {
    ::sigaction(kSignals[i], &action, &g_previous[i]);
  }
}

StopRequestWatch::~StopRequestWatch() {
  for (size_t i = 0; i < std::size(kSignals); ++i) {
    ::sigaction(kSignals[i], &g_previous[i], nullptr);
  }
}

int StopRequestWatch::signal() { return g_signal.load(); }

}  // namespace core::platform
