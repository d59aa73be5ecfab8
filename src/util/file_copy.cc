#include "util/file_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <vector>

#include "util/atomic_write.h"

namespace core::util {

namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

Error CopyFile(const std::string& srcPath, const std::string& dstPath) {
  Fd src(::open(srcPath.c_str(), O_RDONLY | O_CLOEXEC));
  if (src.get() < 0) return ErrnoError("open " + srcPath, errno);

  // Only a folder that is known to be missing is created; any other answer lets the copy go
  // on and fail, if it must, where the file is created.
  std::filesystem::path dir = std::filesystem::path(dstPath).parent_path();
  if (!dir.empty()) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0 && errno == ENOENT) {
      std::error_code mk;
      std::filesystem::create_directories(dir, mk);
      if (mk) return Error::New("mkdir " + dir.string() + ": " + mk.message());
    }
  }

  auto [dst, err] = AtomicFile::Create(dstPath);
  if (err) return err;
  std::vector<uint8_t> buf(256 * 1024);
  for (;;) {
    ssize_t n = ::read(src.get(), buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return ErrnoError("read " + srcPath, errno);
    }
    if (n == 0) break;
    if (Error werr = dst->Write(std::span<const uint8_t>(buf.data(), static_cast<size_t>(n)))) {
      return werr;
    }
  }
  return dst->Commit();
}

}  // namespace core::util
