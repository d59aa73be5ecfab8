#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <optional>
#include <utility>

#include "platform/unique_fd.h"

extern char** environ;

namespace core::platform {
namespace {

// Both ends close on exec, so a child started by another thread at the same moment never
// inherits them (which would hold our pipe open and delay end of file until it exits).
int MakePipe(UniqueFd& read, UniqueFd& write) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
  read.Reset(fds[0]);
  write.Reset(fds[1]);
  return 0;
}

// What the child needs between fork and exec; everything is prepared by the parent, because
// the child of a threaded process may only make async-signal-safe calls.
struct ChildSetup {
  pid_t parent;
  int out;
  int err;
  int startErr;         // close-on-exec; receives errno when the start fails
  const char* workDir;  // null: stay in the caller's folder
  const char* path;
  char* const* argv;
  bool search;
  const ProcessLimits* limits;
};

// Sets one resource limit; 0 leaves it as inherited. `hardExtra` lets the soft limit warn
// first (SIGXCPU) before the hard one kills.
int LimitResource(int resource, uint64_t value, uint64_t hardExtra) {
  if (value == 0) return 0;
  rlimit limit{static_cast<rlim_t>(value), static_cast<rlim_t>(value + hardExtra)};
  return ::setrlimit(resource, &limit) == 0 ? 0 : errno;
}

[[noreturn]] void ChildFails(int startErr, int e) {
  ssize_t ignored = ::write(startErr, &e, sizeof e);
  (void)ignored;
  ::_exit(127);
}

[[noreturn]] void RunChild(const ChildSetup& c) {
  // A tool must not outlive the process that waits for it: when the parent dies (even by
  // SIGKILL) the kernel kills the child. Should the parent already be gone, stop here.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) ChildFails(c.startErr, errno);
  if (::getppid() != c.parent) ::_exit(127);
  // An ignored signal (a server typically ignores SIGPIPE) would stay ignored across exec.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  // The pipes may sit on 0, 1 or 2 (a caller without standard streams): each source is first
  // copied above them, so that no dup2 overwrites a source still to be used.
  const int in = ::open("/dev/null", O_RDONLY);
  const int sources[3] = {in < 0 ? -1 : ::fcntl(in, F_DUPFD, STDERR_FILENO + 1),
                          ::fcntl(c.out, F_DUPFD, STDERR_FILENO + 1),
                          ::fcntl(c.err, F_DUPFD, STDERR_FILENO + 1)};
  for (int fd = 0; fd < 3; ++fd) {
    if (sources[fd] < 0 || ::dup2(sources[fd], fd) < 0) ChildFails(c.startErr, errno);
  }
  if (c.workDir != nullptr && ::chdir(c.workDir) != 0) ChildFails(c.startErr, errno);
  // Whatever a tool creates is the user's alone, also in a folder others may read.
  ::umask(077);
  if (int e = LimitResource(RLIMIT_AS, c.limits->addressSpaceBytes, 0); e != 0) {
    ChildFails(c.startErr, e);
  }
  if (int e = LimitResource(RLIMIT_CPU, c.limits->cpuSeconds, 1); e != 0) {
    ChildFails(c.startErr, e);
  }
  // Descriptors other threads opened without close-on-exec stay ours; the start pipe is kept
  // until exec closes it.
  for (int fd = STDERR_FILENO + 1; fd < c.startErr; ++fd) ::close(fd);
  ::close_range(static_cast<unsigned>(c.startErr) + 1, ~0u, 0);
  if (c.search) {
    ::execvpe(c.path, c.argv, environ);
  } else {
    ::execve(c.path, c.argv, environ);
  }
  ChildFails(c.startErr, errno);
}

// The errno a failed child sent, or 0 once exec closed the pipe.
int ReadStartError(int fd) {
  int e = 0;
  for (;;) {
    ssize_t n = ::read(fd, &e, sizeof e);
    if (n < 0 && errno == EINTR) continue;
    return n == static_cast<ssize_t>(sizeof e) ? e : 0;
  }
}

using Clock = std::chrono::steady_clock;

// Why waiting for a child ended.
enum class WaitEnd { kDone, kStopped, kDeadline };

// When a child must be given up: the caller's stop request, asked once a period, and the
// wall-clock deadline. Also gives the poll timeout that honours both.
class Watch {
 public:
  Watch(const std::function<bool()>& stopWhen, std::optional<Clock::time_point> deadline)
      : stopWhen_(stopWhen), deadline_(deadline) {}

  // kStopped or kDeadline once the child is to be given up; kDone otherwise.
  WaitEnd Check() {
    // Asked once a period, not on every read of a child that writes a lot.
    if (stopWhen_ && Clock::now() >= nextCheck_) {
      if (stopWhen_()) return WaitEnd::kStopped;
      nextCheck_ = Clock::now() + kPeriod;
    }
    if (deadline_ && Clock::now() >= *deadline_) return WaitEnd::kDeadline;
    return WaitEnd::kDone;
  }

  // Milliseconds to wait at most before the next Check; -1 when nothing is watched.
  int Timeout() const {
    int timeout = stopWhen_ ? kStopCheckPeriodMs : -1;
    if (deadline_) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline_ - Clock::now());
      const int ms = static_cast<int>(std::clamp<int64_t>(left.count(), 0, INT_MAX));
      timeout = timeout < 0 ? ms : std::min(timeout, ms);
    }
    return timeout;
  }

 private:
  static constexpr std::chrono::milliseconds kPeriod{kStopCheckPeriodMs};
  const std::function<bool()>& stopWhen_;
  const std::optional<Clock::time_point> deadline_;
  Clock::time_point nextCheck_ = Clock::now() + kPeriod;
};

// Reads both pipes as data arrives, so a child that fills one pipe while we wait on the
// other can never block us both. Ends early when `watch` says to give the child up: its
// output is then no longer wanted (and a process the child started may hold the pipes open).
WaitEnd Drain(int outFd, int errFd, std::string& out, std::string& err, Watch& watch) {
  pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  char buf[65536];
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    if (WaitEnd end = watch.Check(); end != WaitEnd::kDone) return end;
    const int ready = ::poll(fds, 2, watch.Timeout());
    if (ready < 0) {
      if (errno == EINTR) continue;
      return WaitEnd::kDone;
    }
    if (ready == 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;  // end of stream (or a read error: nothing more will come)
      }
    }
  }
  return WaitEnd::kDone;
}

// Waits, without reaping, until `pid` has ended or `watch` gives it up: a child may close
// its output and go on running. Without a process descriptor (an old kernel) it leaves the
// wait to Reap.
WaitEnd AwaitExit(pid_t pid, Watch& watch) {
  if (watch.Timeout() < 0) return WaitEnd::kDone;
  UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (pidfd.get() < 0) return WaitEnd::kDone;
  pollfd fd{pidfd.get(), POLLIN, 0};
  for (;;) {
    if (WaitEnd end = watch.Check(); end != WaitEnd::kDone) return end;
    const int ready = ::poll(&fd, 1, watch.Timeout());
    if (ready > 0 || (ready < 0 && errno != EINTR)) return WaitEnd::kDone;
  }
}

// Waits for `pid` to end and reaps it, with the CPU time it used; the errno of a failed
// wait, or 0.
int Reap(pid_t pid, int& status, rusage& usage) {
  while (::wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

// Whether a child that ended by `signal` after `usage` was ended by its CPU limit: SIGXCPU at
// the soft limit, or SIGKILL at the hard one a second later.
bool EndedByCpuLimit(int signal, const rusage& usage, uint64_t cpuSeconds) {
  if (cpuSeconds == 0) return false;
  if (signal == SIGXCPU) return true;
  const uint64_t used = static_cast<uint64_t>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec);
  return signal == SIGKILL && used >= cpuSeconds;
}

std::string AbsoluteProgram(const std::string& program) {
  if (program.empty() || program[0] == '/') return program;
  char cwd[PATH_MAX];
  if (::getcwd(cwd, sizeof cwd) == nullptr) return program;
  std::string abs(cwd);
  if (abs.back() != '/') abs += '/';
  return abs + program;
}

}  // namespace

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::string& workDir, const std::function<bool()>& stopWhen,
                         const ProcessLimits& limits) {
  ProcessResult result;
  if (stopWhen && stopWhen()) {
    result.stopped = true;
    return result;
  }
  UniqueFd outRead, outWrite, errRead, errWrite;
  if (int e = MakePipe(outRead, outWrite); e != 0) {
    result.startErrno = e;
    return result;
  }
  if (int e = MakePipe(errRead, errWrite); e != 0) {
    result.startErrno = e;
    return result;
  }

  const bool search = program.find('/') == std::string::npos;
  // The change of folder happens in the child before exec, so a relative path must be made
  // absolute here to mean what the caller meant.
  const std::string path = search || workDir.empty() ? program : AbsoluteProgram(program);
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  // The child reports a failed start through this pipe; exec closes it, so end of file with
  // nothing read means the program runs.
  UniqueFd startRead, startWrite;
  if (int e = MakePipe(startRead, startWrite); e != 0) {
    result.startErrno = e;
    return result;
  }
  // Above the standard descriptors, which the child replaces before it may report.
  if (startWrite.get() <= STDERR_FILENO) {
    int moved = ::fcntl(startWrite.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (moved < 0) {
      result.startErrno = errno;
      return result;
    }
    startWrite.Reset(moved);
  }
  const pid_t parent = ::getpid();
  std::optional<Clock::time_point> deadline;
  if (limits.wallClock.count() > 0) deadline = Clock::now() + limits.wallClock;
  const pid_t pid = ::fork();
  if (pid < 0) {
    result.startErrno = errno;
    return result;
  }
  if (pid == 0) {
    RunChild(ChildSetup{parent, outWrite.get(), errWrite.get(), startWrite.get(),
                        workDir.empty() ? nullptr : workDir.c_str(), path.c_str(), argv.data(),
                        search, &limits});
  }
  // The child holds its own copies of the write ends; ours must go for end of file to come.
  outWrite.Reset();
  errWrite.Reset();
  startWrite.Reset();
  if (int e = ReadStartError(startRead.get()); e != 0) {
    int status = 0;
    rusage usage{};
    (void)Reap(pid, status, usage);
    result.startErrno = e;
    return result;
  }

  // The child is not reaped before the kill, so its id cannot have passed to another process.
  Watch watch(stopWhen, deadline);
  WaitEnd end = Drain(outRead.get(), errRead.get(), result.out, result.err, watch);
  if (end == WaitEnd::kDone) end = AwaitExit(pid, watch);
  if (end != WaitEnd::kDone) ::kill(pid, SIGKILL);
  result.stopped = end == WaitEnd::kStopped;
  if (end == WaitEnd::kDeadline) result.limitHit = LimitHit::kWallClock;
  // Should draining have stopped early, a child still writing gets SIGPIPE instead of
  // blocking the wait below forever.
  outRead.Reset();
  errRead.Reset();

  int status = 0;
  rusage usage{};
  if (int e = Reap(pid, status, usage); e != 0) {
    result.startErrno = e;
    return result;
  }
  if (WIFEXITED(status)) {
    result.exited = true;
    result.exitStatus = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.termSignal = WTERMSIG(status);
    if (result.limitHit == LimitHit::kNone &&
        EndedByCpuLimit(result.termSignal, usage, limits.cpuSeconds)) {
      result.limitHit = LimitHit::kCpu;
    }
  }
  return result;
}

}  // namespace core::platform
