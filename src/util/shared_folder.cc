#include "util/shared_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "util/path.h"

namespace core::util {
namespace {

bool OwnedByUserOrRoot(const struct stat& st) { return st.st_uid == ::geteuid() || st.st_uid == 0; }

bool OthersMayWrite(const struct stat& st) { return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0; }

// Walks `current` and its ancestors by name.
bool ChainShared(std::string current) {
  for (bool first = true;; first = false) {
    struct stat st {};
    // stat, not lstat: a link among the ancestors is judged by the folder it reaches, and the
    // link's own folder is judged on the next step up.
    if (::stat(current.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return true;
    if (!OwnedByUserOrRoot(st)) return true;
    const bool sticky = (st.st_mode & S_ISVTX) != 0;
    if (OthersMayWrite(st) && (first || !sticky)) return true;
    if (current == "/") return false;
    current = PathDir(current);
  }
}

}  // namespace

bool IsSharedFolder(const std::string& folder) {
  auto abs = AbsolutePath(folder);
  if (abs.err) return true;
  // The folder as named and the folder reached: a link on the way may lie in a shared folder
  // (it could be swapped), and the folder it reaches may have shared ancestors of its own.
  char* real = ::realpath(abs.value.c_str(), nullptr);
  if (real == nullptr) return true;
  const std::string resolved(real);
  std::free(real);
  return ChainShared(abs.value) || (resolved != abs.value && ChainShared(resolved));
}

}  // namespace core::util
