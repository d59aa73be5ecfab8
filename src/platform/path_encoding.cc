/*
 * Converts a UTF-8 path to code page 936 by way of UTF-16 on Windows, and copies it elsewhere.
 * Each turn of the loop sizes, decodes and re-encodes one character; a failure at any step leaves
 * the loop with the bytes gathered so far.
 */
#include "platform/path_encoding.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace core::platform {

#if defined(_WIN32)
std::string ScalingLibraryPath(std::string_view utf8_path) {
  constexpr UINT kGbk = 936;
  std::string out;
  // One code point at a time, so that an unconvertible one ends the text where it stands.
  size_t i = 0;
  while (i < utf8_path.size()) {
    unsigned char lead = static_cast<unsigned char>(utf8_path[i]);
    // The high bits give the sequence length: 0xE4 (1110 0100) starts 3 bytes, while a stray
    // continuation byte such as 0x80 gives 0.
    size_t len = lead < 0x80           ? 1
                 : (lead >> 5) == 0x6  ? 2
                 : (lead >> 4) == 0xE  ? 3
                 : (lead >> 3) == 0x1E ? 4
                                       : 0;
    if (len == 0 || i + len > utf8_path.size()) break;
    // Two units hold the surrogate pair of a 4-byte character.
    wchar_t wide[2];
    int wide_len = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8_path.data() + i,
                                       static_cast<int>(len), wide, 2);
    if (wide_len <= 0) break;
    char bytes[8];
    BOOL used_default = FALSE;
    int n =
        WideCharToMultiByte(kGbk, 0, wide, wide_len, bytes, sizeof(bytes), nullptr, &used_default);
    // Without the `used_default` test an unmappable character would turn into the default one and
    // the conversion would go on.
    if (n <= 0 || used_default) break;
    out.append(bytes, static_cast<size_t>(n));
    i += len;
  }
  return out;
}
#else
std::string ScalingLibraryPath(std::string_view utf8_path) { return std::string(utf8_path); }
#endif

}  // namespace core::platform
