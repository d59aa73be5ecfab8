#include "engine/write_file.h"

#include <cerrno>
#include <cstdio>

namespace core::engine {

util::Error WriteWholeFile(const std::string& path, std::span<const uint8_t> bytes) {
  // fopen creates with 0666 less the umask, the mode these files always had.
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return util::ErrnoError("open " + path, errno);
  util::Error err;
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
    err = util::ErrnoError("write " + path, errno);
  }
  // A failed close may be the write's delayed failure: it is the caller's business too.
  if (std::fclose(file) != 0 && !err) err = util::ErrnoError("close " + path, errno);
  return err;
}

}  // namespace core::engine
