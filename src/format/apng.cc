#include "format/apng.h"

#include <array>
#include <string_view>

#include "format/byte_order.h"
#include "util/file.h"

namespace core::format {
namespace {

constexpr int64_t kSignatureSize = 8;
constexpr int64_t kCrcSize = 4;
constexpr uint32_t kMinAnimatedFrames = 2;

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
    const uint32_t length = ReadBE32(header, 0).value_or(0);
    const std::string_view type(reinterpret_cast<const char*>(header.data() + 4), 4);
    if (type == "IDAT" || type == "IEND") return {false, {}};
    if (type == "acTL" && length >= 8) {
      std::array<uint8_t, 4> frames{};
      auto [got, readErr] = ReadFull(r, frames);
      if (readErr || !got) return {false, readErr};
      return {ReadBE32(frames, 0).value_or(0) >= kMinAnimatedFrames, {}};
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
