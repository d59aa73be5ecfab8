// Running a child process: an argument vector (never a shell), an optional working folder,
// standard input at end of file, and both output streams captured in full. Blocks until the
// child has exited and both streams are drained, or until its wall-clock limit has passed.
// The child runs with umask 077 and the resource limits it is given. It dies with the thread
// that started it: when that thread or the whole process ends, even by SIGKILL, the kernel
// sends the child SIGKILL, so no tool outlives the process.
// Callable from any number of threads at once; calls share nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace core::platform {

// How often a running child's `stopWhen` is asked.
inline constexpr int kStopCheckPeriodMs = 50;

// What a child may use; 0 leaves a limit off.
struct ProcessLimits {
  uint64_t addressSpaceBytes = 0;  // RLIMIT_AS: allocations beyond it fail in the child
  uint64_t cpuSeconds = 0;         // RLIMIT_CPU: SIGXCPU at the limit, SIGKILL a second later
  std::chrono::milliseconds wallClock{0};  // killed (SIGKILL) once it has run this long
};

// Which limit ended a child.
enum class LimitHit { kNone, kCpu, kWallClock };

struct ProcessResult {
  // 0 when the child ran; otherwise the errno of the failed start (ENOENT for a missing
  // program or working folder, EACCES for a program that is not executable, ...) or of the
  // failed wait for the child. exited, exitStatus and termSignal are not set then.
  int startErrno = 0;
  bool exited = false;   // the child ended through exit(); exitStatus holds its status
  int exitStatus = 0;    // 0..255
  int termSignal = 0;    // the signal that ended the child when !exited
  bool stopped = false;  // `stopWhen` asked to stop: the child was killed, or never started
  // A limit ended the child: the wall clock (killed here), or the CPU time (killed by the
  // kernel: SIGXCPU, or SIGKILL at the hard limit).
  LimitHit limitHit = LimitHit::kNone;
  std::string out;  // everything written to standard output
  std::string err;  // everything written to standard error
};

// Starts `program` with `args` (the arguments after the program name) in `workDir`, or in
// the caller's working folder when `workDir` is empty. A `program` without a "/" is looked
// up through PATH; one with a "/" is taken as it stands, a relative one against the caller's
// working folder (not `workDir`). The environment is inherited. No descriptor of the caller
// other than the three standard ones reaches the child; signal dispositions are default.
// `stopWhen`, when given, is asked on the calling thread before the start and then at least
// every kStopCheckPeriodMs while the child runs; once it answers true the child is killed
// (SIGKILL), its output is no longer read, and the call returns as soon as the child is
// reaped, with `stopped` set. It is not asked again after it answered true. `limits` bound
// the child (see ProcessLimits); the wall clock counts from the start, and a child past it is
// killed like a stopped one, with `limitHit` set instead of `stopped`.
ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::string& workDir,
                         const std::function<bool()>& stopWhen = nullptr,
                         const ProcessLimits& limits = {});

}  // namespace core::platform
