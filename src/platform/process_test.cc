#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace core::platform {
namespace {

namespace fs = std::filesystem;

// A fresh folder, removed with everything in it at the end of the test.
class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "process_test.XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = fs::canonical(pattern).string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string WriteScript(const std::string& name, const std::string& body) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0755);
    return path;
  }

  // Runs a shell snippet through the program search, as the runner's callers never do: the
  // snippet stands in for a tool.
  static ProcessResult Sh(const std::string& script, const std::string& workDir = "") {
    return RunProcess("sh", {"-c", script}, workDir);
  }

  std::string dir_;
};

TEST_F(ProcessTest, ReportsExitStatusAndBothStreams) {
  struct Case {
    const char* script;
    int status;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      {"printf 'out'", 0, "out", ""},
      {"printf 'warn' >&2", 0, "", "warn"},
      {"printf 'a\\0b'; printf 'e' >&2; exit 2", 2, std::string("a\0b", 3), "e"},
      {"exit 99", 99, "", ""},
      {"exit 255", 255, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    ProcessResult r = Sh(c.script);
    EXPECT_EQ(r.startErrno, 0);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.exitStatus, c.status);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, c.out);
  }
}

TEST_F(ProcessTest, PassesArgumentsVerbatimWithoutAShell) {
  const std::vector<std::string> args = {"plain",       "two words",        "",        "$HOME",
                                         "*",           "'quoted'",         "\"dq\"",  "a;b|c&d",
                                         "line\nbreak", "--resize=200x100", "\xff\xfe"};
  std::vector<std::string> argv = {"-c", "for a; do printf '%s\\0' \"$a\"; done", "sh"};
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessResult r = RunProcess("sh", argv, "");
  ASSERT_EQ(r.startErrno, 0);
  std::vector<std::string> got;
  for (size_t start = 0, end; (end = r.out.find('\0', start)) != std::string::npos;
       start = end + 1) {
    got.push_back(r.out.substr(start, end - start));
  }
  EXPECT_EQ(got, args);
}

TEST_F(ProcessTest, DrainsMegabytesOnBothPipesInAnyOrder) {
  // A reader that waits for one stream's end before reading the other deadlocks on each of
  // these: the child blocks on a full pipe that nobody reads.
  const char* scripts[] = {
      "head -c 2000000 /dev/zero | tr '\\0' e >&2; head -c 1500000 /dev/zero | tr '\\0' o",
      "head -c 1500000 /dev/zero | tr '\\0' o; head -c 2000000 /dev/zero | tr '\\0' e >&2",
      ("i=0; while [ $i -lt 100 ]; do head -c 15000 /dev/zero | tr '\\0' o;"
       " head -c 20000 /dev/zero | tr '\\0' e >&2; i=$((i+1)); done"),
  };
  for (const char* script : scripts) {
    SCOPED_TRACE(script);
    ProcessResult r = Sh(script);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.out, std::string(1500000, 'o'));
    EXPECT_EQ(r.err, std::string(2000000, 'e'));
  }
}

TEST_F(ProcessTest, RunsInTheWorkingFolderWithEmptyStandardInput) {
  ProcessResult r = Sh("pwd; readlink /proc/self/fd/0; cat; echo end", dir_);
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.out, dir_ + "\n/dev/null\nend\n");

  ProcessResult here = Sh("pwd");
  EXPECT_EQ(here.out, fs::current_path().string() + "\n");
}

TEST_F(ProcessTest, RelativeProgramResolvesAgainstCallersFolderNotWorkingFolder) {
  fs::create_directories(dir_ + "/tools");
  fs::create_directories(dir_ + "/elsewhere");
  WriteScript("tools/t", "pwd");
  const fs::path before = fs::current_path();
  fs::current_path(dir_);
  ProcessResult r = RunProcess("tools/t", {}, dir_ + "/elsewhere");
  ProcessResult noDir = RunProcess("./tools/t", {}, "");
  fs::current_path(before);
  EXPECT_EQ(r.startErrno, 0);
  EXPECT_EQ(r.out, dir_ + "/elsewhere\n");
  EXPECT_EQ(noDir.out, dir_ + "\n");
}

TEST_F(ProcessTest, StartFailuresCarryTheirErrno) {
  WriteScript("script", "exit 0");
  std::ofstream(dir_ + "/not-executable") << "#!/bin/sh\n";
  struct Case {
    std::string program;
    std::string workDir;
    int err;
  };
  const Case cases[] = {
      {dir_ + "/missing", "", ENOENT},
      {"no-such-program-on-the-path", "", ENOENT},
      {dir_ + "/not-executable", "", EACCES},
      {dir_ + "/script", dir_ + "/no-such-folder", ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program + " in " + c.workDir);
    ProcessResult r = RunProcess(c.program, {}, c.workDir);
    EXPECT_EQ(r.startErrno, c.err);
    EXPECT_FALSE(r.exited);
    EXPECT_TRUE(r.out.empty());
  }
}

TEST_F(ProcessTest, ReportsTheSignalThatEndedTheChild) {
  ProcessResult r = Sh("printf partial; kill -9 $$");
  EXPECT_EQ(r.startErrno, 0);
  EXPECT_FALSE(r.exited);
  EXPECT_EQ(r.termSignal, SIGKILL);
  EXPECT_EQ(r.out, "partial");
}

TEST_F(ProcessTest, ChildGetsNoStrayDescriptorsAndDefaultSignals) {
  int fd = ::open("/dev/null", O_RDONLY);  // deliberately without close-on-exec
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::dup2(fd, 77), 77);
  ::close(fd);
  struct sigaction old {};
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &old);

  ProcessResult r = Sh("ls /proc/$$/fd; grep SigIgn /proc/$$/status");
  ::sigaction(SIGPIPE, &old, nullptr);
  ::close(77);

  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.out.find("\n77\n"), std::string::npos) << r.out;
  const size_t at = r.out.find("SigIgn:\t");
  ASSERT_NE(at, std::string::npos) << r.out;
  const unsigned long long ignored = std::stoull(r.out.substr(at + 8), nullptr, 16);
  EXPECT_EQ(ignored & (1ULL << (SIGPIPE - 1)), 0u) << r.out;
}

TEST_F(ProcessTest, WorksWhenTheCallerHasItsStandardDescriptorsClosed) {
  // A server started without standard streams: the pipes' descriptors come out as 0, 1, 2.
  int saved[3];
  for (int fd = 0; fd < 3; ++fd) saved[fd] = ::dup(fd);
  for (int fd = 0; fd < 3; ++fd) ::close(fd);
  ProcessResult r = Sh("printf out; printf err >&2");
  for (int fd = 0; fd < 3; ++fd) {
    ::dup2(saved[fd], fd);
    ::close(saved[fd]);
  }
  EXPECT_EQ(r.startErrno, 0);
  EXPECT_EQ(r.out, "out");
  EXPECT_EQ(r.err, "err");
}

// Alive: not gone and not a zombie waiting for a reaper.
bool Alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// A tool must not outlive a caller that is killed outright: the kernel ends it too.
TEST_F(ProcessTest, ChildDiesWithAKilledCaller) {
  const std::string pidFile = dir_ + "/pid";
  const pid_t caller = ::fork();
  ASSERT_GE(caller, 0);
  if (caller == 0) {
    RunProcess("/bin/sh",
               {"-c", "echo $$ > " + pidFile + ".tmp && mv " + pidFile + ".tmp " + pidFile +
                          " && exec sleep 60"},
               "");
    ::_exit(0);
  }
  pid_t tool = 0;
  for (int i = 0; i < 2000 && tool == 0; ++i) {
    std::ifstream(pidFile) >> tool;
    if (tool == 0) ::usleep(10000);
  }
  ::kill(caller, SIGKILL);
  ::waitpid(caller, nullptr, 0);
  ASSERT_GT(tool, 0);
  for (int i = 0; i < 1000 && Alive(tool); ++i) ::usleep(10000);
  EXPECT_FALSE(Alive(tool));
  if (Alive(tool)) ::kill(tool, SIGKILL);
}

// A stop request kills a running child and returns once it is reaped, without waiting for a
// process the child started that still holds its output open.
TEST_F(ProcessTest, StopKillsTheChildAndReapsIt) {
  std::atomic<int> asked{0};
  pid_t holder = 0;
  ProcessResult r = RunProcess("sh", {"-c", "sleep 60 & echo $! >&2; exec sleep 60"}, "", [&asked] {
    // Stops at the second question, once the child has run for a period.
    return asked.fetch_add(1) >= 1;
  });
  std::istringstream(r.err) >> holder;
  if (holder > 0) ::kill(holder, SIGKILL);
  EXPECT_TRUE(r.stopped);
  EXPECT_EQ(asked.load(), 2);  // not asked again once it said stop
  EXPECT_FALSE(r.exited);
  EXPECT_EQ(r.termSignal, SIGKILL);
  EXPECT_GT(holder, 0);
  // Reaped: this process has no child left to wait for.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST_F(ProcessTest, StopBeforeTheStartRunsNothing) {
  const std::string marker = dir_ + "/ran";
  ProcessResult r = RunProcess("touch", {marker}, "", [] { return true; });
  EXPECT_TRUE(r.stopped);
  EXPECT_EQ(r.startErrno, 0);
  EXPECT_FALSE(r.exited);
  EXPECT_FALSE(fs::exists(marker));
  // A child that ends on its own is not stopped.
  r = RunProcess("touch", {marker}, "", [] { return false; });
  EXPECT_FALSE(r.stopped);
  EXPECT_TRUE(r.exited);
  EXPECT_TRUE(fs::exists(marker));
}

// The limits reach the child: its umask, its address space and CPU time as the shell reports
// them, and a file it creates is private.
TEST_F(ProcessTest, ChildRunsWithUmaskAndResourceLimits) {
  const ProcessLimits limits{.addressSpaceBytes = uint64_t{512} << 20, .cpuSeconds = 7};
  ProcessResult r =
      RunProcess("sh", {"-c", "umask; ulimit -v; ulimit -t; : > made"}, dir_, nullptr, limits);
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(r.out, "0077\n524288\n7\n");
  struct stat st {};
  ASSERT_EQ(::stat((dir_ + "/made").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(r.limitHit, LimitHit::kNone);
}

// A child over a limit is ended and the result says which limit ended it. The wall clock is
// also kept for a child that closed its output and goes on running.
TEST_F(ProcessTest, ChildOverALimitIsEndedAndTheLimitNamed) {
  struct Case {
    const char* script;
    ProcessLimits limits;
    LimitHit hit;
  };
  const Case cases[] = {
      {"exec sleep 60", {.wallClock = std::chrono::milliseconds(200)}, LimitHit::kWallClock},
      {"exec >&- 2>&-; exec sleep 60",
       {.wallClock = std::chrono::milliseconds(200)},
       LimitHit::kWallClock},
      {"while :; do :; done", {.cpuSeconds = 1}, LimitHit::kCpu},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    ProcessResult r = RunProcess("sh", {"-c", c.script}, "", nullptr, c.limits);
    EXPECT_EQ(r.limitHit, c.hit);
    EXPECT_FALSE(r.exited);
    EXPECT_FALSE(r.stopped);
    EXPECT_NE(r.termSignal, 0);
  }
  // Within its limits a child ends on its own.
  ProcessResult r = RunProcess("sh", {"-c", "exit 3"}, "", nullptr,
                               {.cpuSeconds = 5, .wallClock = std::chrono::seconds(30)});
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.exitStatus, 3);
  EXPECT_EQ(r.limitHit, LimitHit::kNone);
}

}  // namespace
}  // namespace core::platform
