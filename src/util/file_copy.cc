/*
 * Copies a regular file in pieces into a temporary file that takes the destination's place at
 * Commit. The order matters: the source is opened before a folder or temporary is made, the time
 * is set after the last write, and then beforeReplace and beforeCommit can each still stop the
 * copy while the old destination stands.
 */
#include "util/file_copy.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <vector>

#include "util/atomic_write.h"
#include "util/file.h"
#include "util/path.h"

namespace core::util {

namespace {

// Only a folder that is known to be missing is created; any other answer lets the copy go on
// and fail, if it must, where the file is created.
Error MakeMissingFolders(const std::string& path) {
  const std::string dir = PathDir(path);
  struct stat st {};
  // For "file/sub/out" where `file` is a regular file, stat fails with ENOTDIR, so no folder is
  // made and the error comes from creating the temporary.
  if (::stat(dir.c_str(), &st) == 0 || errno != ENOENT) return {};
  std::error_code mk;
  std::filesystem::create_directories(dir, mk);
  if (mk) return Error::New("mkdir " + dir + ": " + mk.message());
  return {};
}

}  // namespace

Error CopyFileWith(const std::string& srcPath, const std::string& dstPath,
                   const CopySettings& settings) {
  auto [src, openErr] = OpenForReading(srcPath);
  if (openErr) return openErr;
  if (settings.makeFolders) {
    if (Error err = MakeMissingFolders(dstPath)) return err;
  }
  auto [dst, err] = AtomicFile::Create(dstPath, settings.records, settings.newFileMode,
                                       settings.modeRule, settings.links);
  if (err) {
    if (settings.onCreateFailed) settings.onCreateFailed(err);
    return err;
  }
  std::vector<uint8_t> buf(size_t{256} * 1024);
  for (;;) {
    ssize_t n = ::read(src.get(), buf.data(), buf.size());
    if (n < 0) {
      // A signal came before a byte was read, so trying again loses nothing.
      if (errno == EINTR) continue;
      return ErrnoError("read " + srcPath, errno);
    }
    if (n == 0) break;
    if (Error werr = dst->Write(std::span<const uint8_t>(buf.data(), static_cast<size_t>(n)))) {
      return werr;
    }
  }
  // Set after the loop, because a later write would move the time on.
  if (settings.modifiedTime) dst->SetModifiedTime(*settings.modifiedTime);
  if (settings.beforeReplace) {
    if (Error guardErr = settings.beforeReplace()) return guardErr;
  }
  if (settings.beforeCommit) {
    if (Error attrErr = settings.beforeCommit(dst->fd(), dst->replaces())) return attrErr;
  }
  return dst->Commit();
}

Error CopyFile(const std::string& srcPath, const std::string& dstPath, const TempRecords& records) {
  return CopyFileWith(srcPath, dstPath, {.records = records, .makeFolders = true});
}

}  // namespace core::util
