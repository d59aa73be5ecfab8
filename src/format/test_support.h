// Helpers for tests, fuzz targets and benchmarks of this folder: building JPEG segments and
// PNG chunks byte by byte, reading whole files, and capturing the lines written to standard
// output. Header-only; not part of the library.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/log.h"

namespace core::format::testbytes {

using Bytes = std::vector<uint8_t>;

inline Bytes Of(std::string_view s) { return Bytes(s.begin(), s.end()); }

inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A stand-alone marker (SOI, EOI): FF, type.
inline Bytes Marker(uint8_t type) { return {0xFF, type}; }

// A marker segment with a correct length field.
inline Bytes Segment(uint8_t type, const Bytes& payload) {
  size_t len = payload.size() + 2;
  Bytes out = {0xFF, type, static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len & 0xFF)};
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// A payload of `n` bytes counting up from `seed`, so that misplaced bytes show.
inline Bytes Filler(size_t n, uint8_t seed = 1) {
  Bytes out(n);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(seed + i);
  return out;
}

inline void PutBE32(Bytes& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 24));
  out.push_back(static_cast<uint8_t>(v >> 16));
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

// A PNG chunk with its CRC-32 over type and data.
inline Bytes PngChunk(std::string_view type, const Bytes& data) {
  Bytes out;
  out.reserve(12 + data.size());
  PutBE32(out, static_cast<uint32_t>(data.size()));
  for (char c : type) out.push_back(static_cast<uint8_t>(c));
  out.insert(out.end(), data.begin(), data.end());
  uLong crc = crc32(0L, Z_NULL, 0);
  crc = crc32(crc, reinterpret_cast<const Bytef*>(type.data()), static_cast<uInt>(type.size()));
  if (!data.empty()) crc = crc32(crc, data.data(), static_cast<uInt>(data.size()));
  PutBE32(out, static_cast<uint32_t>(crc));
  return out;
}

inline const Bytes& PngSignature() {
  static const Bytes sig = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  return sig;
}

inline Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Collects every line written through the process-wide output while it lives. One at a time.
class CapturedOutput {
 public:
  CapturedOutput() {
    util::SetOutputSinkForTesting([this](std::string_view text) { text_ += text; });
  }
  ~CapturedOutput() { util::SetOutputSinkForTesting(nullptr); }
  CapturedOutput(const CapturedOutput&) = delete;
  CapturedOutput& operator=(const CapturedOutput&) = delete;

  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

}  // namespace core::format::testbytes
