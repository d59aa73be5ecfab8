#include "format/apng.h"

#include <array>
#include <string_view>

#include "util/file.h"

namespace core::format {
namespace {

constexpr int64_t kSignatureSize = 8;
constexpr int64_t kCrcSize = 4;
constexpr uint32_t kMinAnimatedFrames = 2;

uint32_t ReadBigEndian32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

// Reads exactly buf.size() bytes; false when the input ends first.
util::Result<bool> ReadFull(ReadSeeker& r, std::span<uint8_t> buf) {
  auto [got, err] = r.Read(buf);
  if (err == ErrEndOfInput) return {false, {}};
  if (err) return {false, err};
  return {got == buf.size(), {}};
}

}  // namespace

util::Result<bool> IsAnimatedPng(ReadSeeker& r) {
  // Every chunk moves the position on by at least 12 bytes, so the walk ends at the end of the
  // input however the lengths are set.
  for (;;) {
    std::array<uint8_t, 8> header{};
    auto [whole, err] = ReadFull(r, header);
    if (err || !whole) return {false, err};
    const uint32_t length = ReadBigEndian32(header.data());
    const std::string_view type(reinterpret_cast<const char*>(header.data() + 4), 4);
    if (type == "IDAT" || type == "IEND") return {false, {}};
    if (type == "acTL" && length >= 8) {
      std::array<uint8_t, 4> frames{};
      auto [got, readErr] = ReadFull(r, frames);
      if (readErr || !got) return {false, readErr};
      return {ReadBigEndian32(frames.data()) >= kMinAnimatedFrames, {}};
    }
    if (util::Error seekErr = r.Seek(int64_t{length} + kCrcSize)) return {false, seekErr};
  }
}

util::Result<bool> IsAnimatedPngFile(const std::string& path) {
  auto [file, err] = util::OpenStreamForReading(path);
  if (err) return {false, err};
  FileReadSeeker reader(file.get());
  if (util::Error seekErr = reader.Seek(kSignatureSize)) return {false, seekErr};
  return IsAnimatedPng(reader);
}

}  // namespace core::format
