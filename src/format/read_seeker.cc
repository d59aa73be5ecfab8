/*
 * Implements the same read and seek contract over bytes in memory and over a C file stream: a read
 * fills the buffer as far as it can and reports the end only when it got nothing.
 */
#include "format/read_seeker.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace core::format {

util::Result<size_t> MemoryReadSeeker::Read(std::span<uint8_t> buf) {
  // Seek may leave the position beyond the end, so this test also keeps the subtraction below from
  // wrapping.
  if (pos_ >= bytes_.size()) return {0, ErrEndOfInput};
  size_t got = std::min(buf.size(), bytes_.size() - pos_);
  if (got > 0) std::memcpy(buf.data(), bytes_.data() + pos_, got);
  pos_ += got;
  return {got, {}};
}

util::Error MemoryReadSeeker::Seek(int64_t delta) {
  if (delta < 0 && static_cast<uint64_t>(-delta) > pos_) {
    return util::Error::New("seek before the start");
  }
  pos_ = static_cast<size_t>(static_cast<int64_t>(pos_) + delta);
  return {};
}

util::Result<size_t> FileReadSeeker::Read(std::span<uint8_t> buf) {
  size_t got = 0;
  while (got < buf.size()) {
    size_t n = std::fread(buf.data() + got, 1, buf.size() - got, file_);
    got += n;
    if (n == 0) break;
  }
  // Bytes already read are returned even if an error stopped the loop.
  if (got > 0) return {got, {}};
  if (std::ferror(file_)) {
    std::clearerr(file_);
    return {0, util::ErrnoError("read", errno != 0 ? errno : EIO)};
  }
  // An empty buffer still tests for the end; the probed byte is put back.
  if (buf.empty()) {
    int c = std::fgetc(file_);
    if (c != EOF) {
      std::ungetc(c, file_);
      return {0, {}};
    }
  }
  return {0, ErrEndOfInput};
}

std::optional<size_t> FileReadSeeker::Remaining() const {
  struct stat st {};
  off_t pos = ftello(file_);
  if (pos < 0 || ::fstat(fileno(file_), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return st.st_size > pos ? static_cast<size_t>(st.st_size - pos) : 0;
}

util::Error FileReadSeeker::Seek(int64_t delta) {
  if (fseeko(file_, static_cast<off_t>(delta), SEEK_CUR) != 0)
    return util::ErrnoError("seek", errno);
  return {};
}

}  // namespace core::format
