#include "util/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace core::util {

Result<UniqueFd> OpenForReading(const std::string& path, int* errorNumber) {
  auto fail = [&](int number, Error err) -> Result<UniqueFd> {
    if (errorNumber != nullptr) *errorNumber = number;
    return {{}, std::move(err)};
  };
  // O_NONBLOCK makes the open of a FIFO return at once instead of waiting for a writer; the
  // type is checked on the open descriptor, so a file swapped in meanwhile cannot slip past.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return fail(errno, ErrnoError("open " + path, errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(errno, ErrnoError("stat " + path, errno));
  if (!S_ISREG(st.st_mode)) return fail(0, Error::New("open " + path + ": not a regular file"));
  // Reads of a regular file never wait anyway; the flag is cleared so that nothing downstream
  // meets EAGAIN.
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return fail(errno, ErrnoError("open " + path, errno));
  }
  return {std::move(fd), {}};
}

Result<FilePtr> OpenStreamForReading(const std::string& path) {
  auto [fd, err] = OpenForReading(path);
  if (err) return {nullptr, err};
  FilePtr file(::fdopen(fd.get(), "rb"));
  if (!file) return {nullptr, ErrnoError("open " + path, errno)};
  fd.Release();  // the stream owns it now
  return {std::move(file), {}};
}

Result<Bytes> ReadWholeFile(const std::string& path) {
  auto [fd, err] = OpenForReading(path);
  if (err) return {{}, err};
  Bytes bytes;
  struct stat st {};
  if (::fstat(fd.get(), &st) == 0 && st.st_size > 0) bytes.reserve(static_cast<size_t>(st.st_size));
  uint8_t buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return {{}, ErrnoError("read " + path, errno)};
    }
    bytes.insert(bytes.end(), buf, buf + n);
  }
  return {std::move(bytes), {}};
}

Error WriteAll(int fd, std::span<const uint8_t> bytes, const std::string& path) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return ErrnoError("write " + path, errno);
    }
    done += static_cast<size_t>(n);
  }
  return {};
}

Error WriteWholeFile(const std::string& path, std::span<const uint8_t> bytes, mode_t mode) {
  ::unlink(path.c_str());
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd.valid()) return ErrnoError("open " + path, errno);
  if (Error err = WriteAll(fd.get(), bytes, path)) return err;
  // Close reports the last write errors of some file systems: it is checked, not left to the
  // destructor.
  if (::close(fd.Release()) != 0) return ErrnoError("close " + path, errno);
  return {};
}

mode_t ProcessUmask() {
  // /proc/self/status names it without changing it; umask() would, for every thread.
  std::FILE* f = std::fopen("/proc/self/status", "re");
  unsigned value = 022;
  if (f != nullptr) {
    char line[256];
    while (std::fgets(line, sizeof line, f) != nullptr) {
      if (std::sscanf(line, "Umask: %o", &value) == 1) break;
    }
    std::fclose(f);
  }
  return static_cast<mode_t>(value & 0777);
}

void RemoveQuietly(const std::string& path) { std::remove(path.c_str()); }

Result<int64_t> getFileSize(const std::string& path) {
  std::error_code ec;
  const uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec) return {0, Error::New(path + ": " + ec.message())};
  return {static_cast<int64_t>(size), {}};
}

}  // namespace core::util
