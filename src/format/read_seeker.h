// A source of bytes that can be read and moved on or back, for the parsers that read a file
// as a stream: over bytes in memory, or over an open file. A source belongs to one thread at a
// time.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>

#include "format/format_errors.h"
#include "util/error.h"

namespace core::format {

// The source ended before the bytes a read asked for (marker or length field). Text: "EOF".
inline constexpr FormatError ErrEndOfInput = FormatError::Named("ErrEndOfInput");
// A source a parser can read from and move back on. Read fills up to buf.size()
// bytes and returns fewer only at the end of the input; with no byte left it returns 0 and
// ErrEndOfInput. Seek moves the position by `delta` relative to the current one. Remaining
// is a hint for sizing buffers: the bytes left, or nullopt when the source cannot tell.
class ReadSeeker {
 public:
  virtual ~ReadSeeker() = default;
  virtual util::Result<size_t> Read(std::span<uint8_t> buf) = 0;
  virtual util::Error Seek(int64_t delta) = 0;
  virtual std::optional<size_t> Remaining() const { return std::nullopt; }
};

// Reads bytes the caller keeps alive for the reader's lifetime.
class MemoryReadSeeker : public ReadSeeker {
 public:
  explicit MemoryReadSeeker(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  util::Result<size_t> Read(std::span<uint8_t> buf) override;
  util::Error Seek(int64_t delta) override;
  std::optional<size_t> Remaining() const override {
    return pos_ < bytes_.size() ? bytes_.size() - pos_ : 0;
  }
  size_t Position() const { return pos_; }

 private:
  std::span<const uint8_t> bytes_;
  size_t pos_ = 0;
};

// Reads an open file from its current position. Does not own or close the file.
class FileReadSeeker : public ReadSeeker {
 public:
  explicit FileReadSeeker(std::FILE* file) : file_(file) {}
  util::Result<size_t> Read(std::span<uint8_t> buf) override;
  util::Error Seek(int64_t delta) override;
  std::optional<size_t> Remaining() const override;

 private:
  std::FILE* file_;
};

}  // namespace core::format
