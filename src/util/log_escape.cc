#include "util/log_escape.h"

#include <cstdint>

#include "util/utf8.h"

namespace core::util {
namespace {

bool IsControl(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

// Characters that reorder or break the text shown around them: the bidirectional embeddings,
// overrides and isolates, and the line and paragraph separators. A name holding one could
// make a line read as something it does not say.
bool IsFormatOrSeparator(char32_t cp) {
  return (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069) || cp == 0x2028 ||
         cp == 0x2029;
}

void AppendHex(std::string* out, std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (char c : bytes) {
    const auto b = static_cast<uint8_t>(c);
    *out += "\\x";
    *out += kDigits[b >> 4];
    *out += kDigits[b & 0xF];
  }
}

}  // namespace

std::string EscapeLogText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const auto [length, cp] = DecodeUtf8Sequence(text);
    if (length == 0) {
      AppendHex(&out, text.substr(0, 1));
      text.remove_prefix(1);
      continue;
    }
    if (cp == '\n') {
      out += "\\n";
    } else if (cp == '\t') {
      out += "\\t";
    } else if (cp == '\\') {
      out += "\\\\";
    } else if (IsControl(cp) || IsFormatOrSeparator(cp)) {
      AppendHex(&out, text.substr(0, length));
    } else {
      out.append(text.substr(0, length));
    }
    text.remove_prefix(length);
  }
  return out;
}

}  // namespace core::util
