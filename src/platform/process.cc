#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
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
};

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

// Reads both pipes as data arrives, so a child that fills one pipe while we wait on the
// other can never block us both. Returns true when `stopWhen` asked to stop: reading then
// ends at once, since the child's output is no longer wanted (and a process the child
// started may hold the pipes open).
bool Drain(int outFd, int errFd, std::string& out, std::string& err,
           const std::function<bool()>& stopWhen) {
  pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  char buf[65536];
  using Clock = std::chrono::steady_clock;
  constexpr std::chrono::milliseconds kPeriod{kStopCheckPeriodMs};
  const int timeout = stopWhen ? kStopCheckPeriodMs : -1;
  Clock::time_point nextCheck = Clock::now() + kPeriod;
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    // Asked once a period, not on every read of a child that writes a lot.
    if (stopWhen && Clock::now() >= nextCheck) {
      if (stopWhen()) return true;
      nextCheck = Clock::now() + kPeriod;
    }
    const int ready = ::poll(fds, 2, timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return false;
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
  return false;
}

// Waits for `pid` to end and reaps it; the errno of a failed wait, or 0.
int Reap(pid_t pid, int& status) {
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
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
                         const std::string& workDir, const std::function<bool()>& stopWhen) {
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
  const pid_t pid = ::fork();
  if (pid < 0) {
    result.startErrno = errno;
    return result;
  }
  if (pid == 0) {
    RunChild(ChildSetup{parent, outWrite.get(), errWrite.get(), startWrite.get(),
                        workDir.empty() ? nullptr : workDir.c_str(), path.c_str(), argv.data(),
                        search});
  }
  // The child holds its own copies of the write ends; ours must go for end of file to come.
  outWrite.Reset();
  errWrite.Reset();
  startWrite.Reset();
  if (int e = ReadStartError(startRead.get()); e != 0) {
    int status = 0;
    (void)Reap(pid, status);
    result.startErrno = e;
    return result;
  }

  // The child is not reaped before the kill, so its id cannot have passed to another process.
  result.stopped = Drain(outRead.get(), errRead.get(), result.out, result.err, stopWhen);
  if (result.stopped) ::kill(pid, SIGKILL);
  // Should draining have stopped early, a child still writing gets SIGPIPE instead of
  // blocking the wait below forever.
  outRead.Reset();
  errRead.Reset();

  int status = 0;
  if (int e = Reap(pid, status); e != 0) {
    result.startErrno = e;
    return result;
  }
  if (WIFEXITED(status)) {
    result.exited = true;
    result.exitStatus = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.termSignal = WTERMSIG(status);
  }
  return result;
}

}  // namespace core::platform
