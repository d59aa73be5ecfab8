#include "engine/file_identity.h"

#include <sys/stat.h>

#include <cerrno>

namespace core::engine {

util::Result<FileIdentity> IdentifyFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {{}, util::ErrnoError("stat " + path, errno)};
  FileIdentity id;
  id.device = st.st_dev;
  id.inode = st.st_ino;
  id.size = static_cast<int64_t>(st.st_size);
  id.mtimeNanos = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return {id, {}};
}

util::Error ChangedMeanwhileError(const std::string& path) {
  return util::Error::New(path +
                          ": the file changed during its compression; the new version is kept");
}

}  // namespace core::engine
