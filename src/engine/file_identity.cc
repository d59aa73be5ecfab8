/*
 * Reads a file's identity and attributes with one stat call and converts its times between
 * timespec and a single count of nanoseconds. Both parts come from the same call, so they describe
 * the same moment.
 */
#include "engine/file_identity.h"

#include <sys/stat.h>

#include <cerrno>

namespace core::engine {
namespace {

int64_t Nanos(const struct timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

}  // namespace

util::Result<FileStat> StatFile(const std::string& path) {
  struct stat st {};
  // stat follows symbolic links, so the result describes the link's target.
  if (::stat(path.c_str(), &st) != 0) return {{}, util::ErrnoError("stat " + path, errno)};
  FileStat s;
  s.identity.device = st.st_dev;
  s.identity.inode = st.st_ino;
  s.identity.size = static_cast<int64_t>(st.st_size);
  s.identity.mtimeNanos = Nanos(st.st_mtim);
  s.identity.ctimeNanos = Nanos(st.st_ctim);
  // Keeps the permission, setuid, setgid and sticky bits and drops the file type.
  s.attributes.mode = static_cast<uint32_t>(st.st_mode & 07777);
  s.attributes.gid = static_cast<uint32_t>(st.st_gid);
  s.attributes.mtimeNanos = s.identity.mtimeNanos;
  return {s, {}};
}

// On failure the identity holds only default values, so check the error first.
util::Result<FileIdentity> IdentifyFile(const std::string& path) {
  auto [s, err] = StatFile(path);
  return {s.identity, err};
}

util::Error ChangedMeanwhileError(const std::string& path) {
  return util::Error::New(path +
                          ": the file changed during its compression; the new version is kept");
}

timespec ModifiedTimeOf(const FileAttributes& attributes) {
  constexpr int64_t kNanos = 1000000000;
  // Whole seconds rounded down, so that a time before 1970 keeps its nanoseconds positive.
  int64_t seconds = attributes.mtimeNanos / kNanos;
  // Division truncates toward zero: -1 ns gives 0 s and -1 ns, corrected below to -1 s and
  // 999999999 ns.
  int64_t nanos = attributes.mtimeNanos % kNanos;
  if (nanos < 0) {
    seconds -= 1;
    nanos += kNanos;
  }
  return {static_cast<time_t>(seconds), static_cast<long>(nanos)};
}

}  // namespace core::engine
