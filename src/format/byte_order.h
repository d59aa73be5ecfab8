// Unsigned numbers of 2, 3 or 4 bytes in either byte order, read from and written into byte
// views. Every access is checked against the view: a read that would reach past its end gives
// nullopt and a write that would writes nothing and gives false, so a parser can never touch a
// byte outside what it was given. Header-only and pure; callable from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace core::format {

enum class ByteOrder { kLittleEndian, kBigEndian };

// Whether `count` bytes from `at` lie inside `size` bytes, without overflow.
constexpr bool FitsIn(size_t size, size_t at, size_t count) {
  return at <= size && count <= size - at;
}

// The `width`-byte number at `at`.
inline std::optional<uint32_t> ReadUnsigned(std::span<const uint8_t> b, size_t at, size_t width,
                                            ByteOrder order) {
  if (width > 4 || !FitsIn(b.size(), at, width)) return std::nullopt;
  uint32_t v = 0;
  for (size_t i = 0; i < width; ++i) {
    const size_t k = order == ByteOrder::kBigEndian ? i : width - 1 - i;
    v = (v << 8) | b[at + k];
  }
  return v;
}

inline std::optional<uint16_t> Read16(std::span<const uint8_t> b, size_t at, ByteOrder order) {
  const std::optional<uint32_t> v = ReadUnsigned(b, at, 2, order);
  if (!v) return std::nullopt;
  return static_cast<uint16_t>(*v);
}
inline std::optional<uint32_t> Read24(std::span<const uint8_t> b, size_t at, ByteOrder order) {
  return ReadUnsigned(b, at, 3, order);
}
inline std::optional<uint32_t> Read32(std::span<const uint8_t> b, size_t at, ByteOrder order) {
  return ReadUnsigned(b, at, 4, order);
}
inline std::optional<uint16_t> ReadBE16(std::span<const uint8_t> b, size_t at) {
  return Read16(b, at, ByteOrder::kBigEndian);
}
inline std::optional<uint32_t> ReadBE32(std::span<const uint8_t> b, size_t at) {
  return Read32(b, at, ByteOrder::kBigEndian);
}

// Writes the low `width` bytes of `v` at `at`.
inline bool WriteUnsigned(std::span<uint8_t> b, size_t at, size_t width, uint32_t v,
                          ByteOrder order) {
  if (width > 4 || !FitsIn(b.size(), at, width)) return false;
  for (size_t i = 0; i < width; ++i) {
    const size_t shift = 8 * (order == ByteOrder::kBigEndian ? width - 1 - i : i);
    b[at + i] = static_cast<uint8_t>(v >> shift);
  }
  return true;
}
inline bool Write16(std::span<uint8_t> b, size_t at, uint16_t v, ByteOrder order) {
  return WriteUnsigned(b, at, 2, v, order);
}
inline bool Write32(std::span<uint8_t> b, size_t at, uint32_t v, ByteOrder order) {
  return WriteUnsigned(b, at, 4, v, order);
}

// Appends the low `width` bytes of `v`.
inline void AppendUnsigned(std::vector<uint8_t>& out, size_t width, uint32_t v, ByteOrder order) {
  for (size_t i = 0; i < width && i < 4; ++i) {
    const size_t shift = 8 * (order == ByteOrder::kBigEndian ? width - 1 - i : i);
    out.push_back(static_cast<uint8_t>(v >> shift));
  }
}

}  // namespace core::format
