#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <utility>

extern char** environ;

namespace core::platform {
namespace {

class UniqueFd {
 public:
  UniqueFd() = default;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { Reset(); }
  int get() const { return fd_; }
  void Reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// Both ends close on exec, so a child started by another thread at the same moment never
// inherits them (which would hold our pipe open and delay end of file until it exits).
int MakePipe(UniqueFd& read, UniqueFd& write) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
  read.Reset(fds[0]);
  write.Reset(fds[1]);
  return 0;
}

class FileActions {
 public:
  FileActions() { ::posix_spawn_file_actions_init(&actions_); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  ~FileActions() { ::posix_spawn_file_actions_destroy(&actions_); }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

class SpawnAttr {
 public:
  SpawnAttr() { ::posix_spawnattr_init(&attr_); }
  SpawnAttr(const SpawnAttr&) = delete;
  SpawnAttr& operator=(const SpawnAttr&) = delete;
  ~SpawnAttr() { ::posix_spawnattr_destroy(&attr_); }
  posix_spawnattr_t* get() { return &attr_; }

 private:
  posix_spawnattr_t attr_;
};

// Reads both pipes as data arrives, so a child that fills one pipe while we wait on the
// other can never block us both.
void Drain(int outFd, int errFd, std::string& out, std::string& err) {
  pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  char buf[65536];
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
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
                         const std::string& workDir) {
  ProcessResult result;
  UniqueFd outRead, outWrite, errRead, errWrite;
  if (int e = MakePipe(outRead, outWrite); e != 0) {
    result.startErrno = e;
    return result;
  }
  if (int e = MakePipe(errRead, errWrite); e != 0) {
    result.startErrno = e;
    return result;
  }

  FileActions actions;
  ::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(actions.get(), outWrite.get(), STDOUT_FILENO);
  ::posix_spawn_file_actions_adddup2(actions.get(), errWrite.get(), STDERR_FILENO);
  // Descriptors other threads opened without close-on-exec stay ours.
  ::posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1);
  if (!workDir.empty()) ::posix_spawn_file_actions_addchdir_np(actions.get(), workDir.c_str());

  // An ignored signal (a server typically ignores SIGPIPE) would stay ignored across exec.
  SpawnAttr attr;
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  ::posix_spawnattr_setsigdefault(attr.get(), &all);
  ::posix_spawnattr_setsigmask(attr.get(), &none);
  ::posix_spawnattr_setflags(attr.get(), POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  const bool search = program.find('/') == std::string::npos;
  // The change of folder happens in the child before exec, so a relative path must be made
  // absolute here to mean what the caller meant.
  const std::string path = search || workDir.empty() ? program : AbsoluteProgram(program);
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  int rc = search
               ? ::posix_spawnp(&pid, path.c_str(), actions.get(), attr.get(), argv.data(), environ)
               : ::posix_spawn(&pid, path.c_str(), actions.get(), attr.get(), argv.data(), environ);
  // The child holds its own copies of the write ends; ours must go for end of file to come.
  outWrite.Reset();
  errWrite.Reset();
  if (rc != 0) {
    result.startErrno = rc;
    return result;
  }

  Drain(outRead.get(), errRead.get(), result.out, result.err);
  // Should draining have stopped early, a child still writing gets SIGPIPE instead of
  // blocking the wait below forever.
  outRead.Reset();
  errRead.Reset();

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      result.startErrno = errno;
      return result;
    }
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
