// Byte builders for the tests, fuzz targets and benchmarks of the byte-level parsers: JPEG
// segments and PNG chunks made byte by byte, a whole file read as bytes, and the tree of a
// TIFF block as text. Header-only, so a fuzz target or a benchmark needs no test library.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace core::testing::bytes {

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

// `in` as one zlib stream, as PNG's compressed chunks hold it; stops the test program when
// zlib refuses, so a fixture is never silently empty.
inline Bytes Deflate(const Bytes& in) {
  uLongf n = compressBound(static_cast<uLong>(in.size()));
  Bytes out(n);
  if (compress(out.data(), &n, in.data(), static_cast<uLong>(in.size())) != Z_OK) std::abort();
  out.resize(n);
  return out;
}

inline const Bytes& PngSignature() {
  static const Bytes sig = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  return sig;
}

namespace internal {

// Reads the directory tree of a TIFF block for TagTree; any read outside the block sets `bad`.
class TagTreeReader {
 public:
  explicit TagTreeReader(const Bytes& tiff)
      : b_(tiff), be_(tiff.size() > 1 && tiff[0] == 'M' && tiff[1] == 'M') {}

  std::string Read() {
    uint64_t ifd0 = Get(4, 4);
    if (!bad_) Directory(ifd0, "0");
    return bad_ ? std::string() : out_;
  }

 private:
  uint64_t Get(uint64_t at, uint64_t n) {
    if (at + n > b_.size()) {
      bad_ = true;
      return 0;
    }
    uint64_t v = 0;
    for (uint64_t i = 0; i < n; ++i) v = (v << 8) | b_[at + (be_ ? i : n - 1 - i)];
    return v;
  }

  // A value as text: its bytes in hex when short, else its size and an FNV-1a hash.
  std::string Value(uint64_t at, uint64_t size) {
    if (at + size > b_.size()) {
      bad_ = true;
      return {};
    }
    static const char kHex[] = "0123456789abcdef";
    std::string s;
    if (size <= 64) {
      for (uint64_t i = 0; i < size; ++i) {
        s += kHex[b_[at + i] >> 4];
        s += kHex[b_[at + i] & 15];
      }
      return s;
    }
    uint64_t h = 1469598103934665603ull;
    for (uint64_t i = 0; i < size; ++i) h = (h ^ b_[at + i]) * 1099511628211ull;
    return std::to_string(size) + " bytes #" + std::to_string(h);
  }

  void Directory(uint64_t offset, const std::string& name) {
    if (++directories_ > 64 || std::find(path_.begin(), path_.end(), offset) != path_.end()) {
      bad_ = true;
      return;
    }
    path_.push_back(offset);
    uint64_t count = Get(offset, 2);
    Get(offset + 2 + 12 * count, 4);  // the next-IFD field must be inside too
    for (uint64_t i = 0; i < count && !bad_; ++i) {
      uint64_t e = offset + 2 + 12 * i;
      uint64_t tag = Get(e, 2), type = Get(e + 2, 2), n = Get(e + 4, 4);
      static const uint64_t kUnit[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
      uint64_t unit = type < std::size(kUnit) ? kUnit[type] : 0;
      std::string at = name + "/" + std::to_string(tag);
      out_ += at + " " + std::to_string(type) + " " + std::to_string(n) + ": ";
      bool pointer =
          (tag == 0x8769 || tag == 0x8825 || tag == 0xA005 || tag == 0x014A) && unit == 4 && n > 0;
      if (pointer) {
        out_ += "->\n";
        uint64_t list = n == 1 ? e + 8 : Get(e + 8, 4);
        for (uint64_t k = 0; k < n && !bad_; ++k) {
          Directory(Get(list + 4 * k, 4), at + "." + std::to_string(k));
        }
        continue;
      }
      uint64_t size = unit == 0 ? 4 : unit * n;
      out_ += (size <= 4 ? Value(e + 8, size) : Value(Get(e + 8, 4), size)) + "\n";
    }
    path_.pop_back();
  }

  const Bytes& b_;
  bool be_;
  std::vector<uint64_t> path_;
  int directories_ = 0;
  bool bad_ = false;
  std::string out_;
};

}  // namespace internal

// What a reader sees in a TIFF block's tree from IFD0 on (not the IFD chain): for every
// directory reached through the EXIF, GPS, interoperability and SubIFDs pointers, each entry's
// tag, type, count and value. Pointers show as the tree they lead to, not as offsets, so two
// blocks with the same content in different places give the same text. Empty when a directory
// or value lies outside the block or the tree loops.
inline std::string TagTree(const Bytes& tiff) { return internal::TagTreeReader(tiff).Read(); }

}  // namespace core::testing::bytes
