#include "platform/child_processes.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace core::platform {
namespace {

// The parent of process `pid` from /proc/<pid>/stat ("pid (name) state ppid ..."); the name may
// hold spaces and parentheses, so parsing starts after its last ")". -1 when unreadable.
long ParentOf(const char* pid) {
  const std::string path = std::string("/proc/") + pid + "/stat";
  std::FILE* f = std::fopen(path.c_str(), "r");
  if (f == nullptr) return -1;
  char buf[512];
  size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  buf[n] = '\0';
  const char* close = std::strrchr(buf, ')');
  if (close == nullptr) return -1;
  char state = 0;
  long ppid = -1;
  if (std::sscanf(close + 1, " %c %ld", &state, &ppid) != 2) return -1;
  return ppid;
}

}  // namespace

int TerminateChildProcesses() {
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return 0;
  const long self = static_cast<long>(::getpid());
  int sent = 0;
  while (dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || pid <= 0) continue;
    if (ParentOf(entry->d_name) != self) continue;
    if (::kill(static_cast<pid_t>(pid), SIGTERM) == 0) ++sent;
  }
  ::closedir(proc);
  return sent;
}

}  // namespace core::platform
