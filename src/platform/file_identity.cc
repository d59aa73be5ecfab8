/*
 * Fills the identity from one stat call, leaving it untouched on failure.
 */
#include "platform/file_identity.h"

#include <sys/stat.h>

#include <cerrno>

namespace core::platform {

int IdentifyFile(const std::string& path, FileIdentity* out) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return errno;
  out->device = static_cast<uint64_t>(st.st_dev);
  out->inode = static_cast<uint64_t>(st.st_ino);
  out->size = static_cast<int64_t>(st.st_size);
  // Seconds are widened before multiplying; 2 s and 5 ns give 2,000,000,005.
  out->modifiedNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  return 0;
}

}  // namespace core::platform
