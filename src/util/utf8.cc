/*
 * Decodes single sequences strictly and repairs whole texts on top of that: the header's walk
 * calls the decoder at each position, and the repair's callback keeps or replaces the piece.
 */
#include "util/utf8.h"

#include <cstdint>

namespace core::util {

Utf8Sequence DecodeUtf8Sequence(std::string_view s) {
  if (s.empty()) return {};
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
  const uint8_t lead = byte(0);
  if (lead < 0x80) return {1, lead};
  size_t length;
  char32_t least;
  char32_t cp;
  if ((lead & 0xE0) == 0xC0) {
    // `least` exposes overlong forms: C0 AF yields 0x2F, below 0x80, and fails the final range
    // check.
    length = 2, least = 0x80, cp = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, least = 0x800, cp = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, least = 0x10000, cp = lead & 0x07;
  } else {
    return {};
  }
  // Must precede the loop, since indexing a string_view is not bounds-checked.
  if (s.size() < length) return {};
  for (size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return {};
    cp = (cp << 6) | (byte(i) & 0x3F);
  }
  if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {};
  return {length, cp};
}

std::string MakeUtf8Valid(std::string_view s) {
  std::string out;
  // Enough for the whole result: no piece grows when replaced.
  out.reserve(s.size());
  ForEachUtf8Sequence(s, [&out](std::string_view bytes, Utf8Sequence sequence) {
    if (!sequence.valid() || sequence.codePoint == 0xFFFD) {
      out += '?';
    } else {
      out.append(bytes);
    }
  });
  return out;
}

}  // namespace core::util
