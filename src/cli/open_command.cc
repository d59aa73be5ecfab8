#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "cli/command_args.h"
#include "cli/commands.h"
#include "cli/default_folders.h"
#include "cli/help.h"
#include "cli/run_setup.h"
#include "cli/server_include.h"
#include "cli/server_probe.h"
#include "platform/executable_path.h"
#include "platform/program_start.h"
#include "util/path.h"

namespace core::cli {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int64_t kDefaultPort = 8080;
// How long a starting server may take to answer, and a browser opener to hand over.
constexpr std::chrono::seconds kServerStartLimit{30};
constexpr std::chrono::seconds kOpenerLimit{10};
constexpr std::chrono::milliseconds kPollPeriod{100};

int PortTaken(int64_t port, const std::string& why) {
  return RunError(fmt::format(
      "port {} is held by another program ({}); choose another port with -port", port, why));
}

// The log of a server this command starts: the previous run's log is kept as core.log.1.
// Empty when there is no folder for it.
std::string PrepareLog() {
  const std::string dir = DefaultStateDir();
  if (dir.empty()) return {};
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return {};
  const std::string log = util::JoinPath(dir, "core.log");
  fs::rename(log, log + ".1", ec);  // nothing to keep when there is no log yet
  return log;
}

// Starts the server detached and waits until it answers as ours; an error text, or empty.
std::string StartServer(const std::string& self, const std::vector<std::string>& serverArgs,
                        uint16_t port) {
  const std::string log = PrepareLog();
  if (log.empty()) return "no folder for the server's log: set HOME or XDG_STATE_HOME";
  pid_t pid = 0;
  if (int err = platform::StartDetached(self, serverArgs, log, &pid); err != 0) {
    return fmt::format("cannot start the server: {}", std::strerror(err));
  }
  const Clock::time_point deadline = Clock::now() + kServerStartLimit;
  for (;;) {
    int status = 0;
    const bool ended = platform::ChildEnded(pid, &status);
    // Checked after the child's state, so a server that another `core open` started meanwhile
    // (ours then ends for want of the port) still counts.
    if (CheckPort(port).holder == PortHolder::kOurServer) {
      std::fputs(
          fmt::format("core: started the server (process {}), its log in {}\n", pid, log).c_str(),
          stderr);
      return {};
    }
    if (ended) return fmt::format("the server ended at start (status {}); see {}", status, log);
    if (Clock::now() >= deadline) {
      return fmt::format("the server (process {}) did not answer within {} s; see {}", pid,
                         kServerStartLimit.count(), log);
    }
    std::this_thread::sleep_for(kPollPeriod);
  }
}

bool HasDesktop() {
  for (const char* var : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(var);
    if (value != nullptr && value[0] != '\0') return true;
  }
  return false;
}

// Hands `url` to the desktop's browser through xdg-open; false when that failed or there is
// no desktop.
bool OpenInBrowser(const std::string& url) {
  if (!HasDesktop()) return false;
  pid_t pid = 0;
  if (platform::StartDetached("xdg-open", {url}, "/dev/null", &pid) != 0) return false;
  const Clock::time_point deadline = Clock::now() + kOpenerLimit;
  int status = 0;
  while (!platform::ChildEnded(pid, &status)) {
    // An opener that waits for the browser it started has handed the page over.
    if (Clock::now() >= deadline) return true;
    std::this_thread::sleep_for(kPollPeriod);
  }
  return status == 0;
}

}  // namespace

int RunOpen(const util::ParsedFlags& flags, const CommandContext& /*context*/) {
  const int64_t port = flags.Int("port", kDefaultPort);
  if (port < 1 || port > 65535) {
    return UsageError("open",
                      fmt::format("invalid value \"{}\" for flag -port: from 1 to 65535", port));
  }
  const std::string self = platform::ExecutablePath();
  if (self.empty()) return RunError("cannot find the program file");
  const task::ImageFolders folders = ResolveFolders(ReadCommonArgs(flags));
  if (folders.cacheDir.empty()) {
    return RunError("no folder for backups: give -cacheDir, or set HOME or XDG_DATA_HOME");
  }
  std::error_code ec;
  fs::create_directories(folders.cacheDir, ec);
  if (ec) return RunError(fmt::format("mkdir {}: {}", folders.cacheDir, ec.message()));
  // The server's own defaults stay as they are; whatever starts it for a person says where
  // its tools and backups are.
  const std::vector<std::string> serverArgs = {
      "-port", std::to_string(port), "-binDir", folders.binDir, "-cacheDir", folders.cacheDir};
  if (flags.Bool("serve")) {
    if (!flags.positionals.empty()) return UsageError("open", "-serve takes no paths");
    const int err = platform::ReplaceProcess(self, serverArgs);
    return RunError(fmt::format("cannot start the server: {}", std::strerror(err)));
  }

  const PortCheck check = CheckPort(static_cast<uint16_t>(port));
  if (check.holder == PortHolder::kOther) return PortTaken(port, check.why);
  if (check.holder == PortHolder::kNobody) {
    if (std::string err = StartServer(self, serverArgs, static_cast<uint16_t>(port));
        !err.empty()) {
      return RunError(err);
    }
  }
  // Made absolute here: the server walks them from its own working folder.
  std::vector<std::string> paths;
  for (const std::string& path : flags.positionals) {
    util::Result<std::string> absolute = util::AbsolutePath(path);
    if (absolute.err) return RunError(fmt::format("{}: {}", path, absolute.err.Text()));
    paths.push_back(std::move(absolute.value));
  }
  std::string url = fmt::format("http://127.0.0.1:{}/", port);
  if (!paths.empty()) {
    const IncludeOutcome outcome = IncludeInServer(static_cast<uint16_t>(port), paths);
    if (!outcome.err.empty()) return RunError(outcome.err);
    std::fputs(fmt::format("core: added {} image{}\n", outcome.added, outcome.added == 1 ? "" : "s")
                   .c_str(),
               stderr);
    url = PageAddress(url, outcome);
  }
  if (!OpenInBrowser(url)) std::fputs(fmt::format("Open {} in a browser\n", url).c_str(), stdout);
  return 0;
}

}  // namespace core::cli
