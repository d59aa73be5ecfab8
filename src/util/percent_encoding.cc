/*
 * Encodes byte by byte, with Kept deciding what passes, and decodes with HexValue reading either
 * letter case. Decoding undoes the kUrlPath form, where "+" is written as "%2B"; kGrpcMessage
 * leaves "+" alone, and PercentDecode would turn it into a space.
 */
#include "util/percent_encoding.h"

namespace core::util {
namespace {

bool Kept(unsigned char c, PercentSet keep) {
  if (keep == PercentSet::kGrpcMessage) return c >= 0x20 && c <= 0x7E && c != '%';
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~' || c == '/';
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string PercentEncode(std::string_view bytes, PercentSet keep) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size());
  for (char ch : bytes) {
    // Unsigned, so that a byte such as 0xE9 gives the table indexes 14 and 9 ("%E9") and not a
    // negative one.
    const auto c = static_cast<unsigned char>(ch);
    if (Kept(c, keep)) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::optional<std::string> PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out.push_back(' ');
    } else if (text[i] != '%') {
      out.push_back(text[i]);
    } else {
      // Both digits must lie inside the text: "%4" has size 2 and is refused, "%41" has size 3 and
      // passes.
      if (i + 2 >= text.size()) return std::nullopt;
      const int hi = HexValue(text[i + 1]), lo = HexValue(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    }
  }
  return out;
}

}  // namespace core::util
