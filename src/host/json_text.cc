/*
 * Escapes byte by byte; UTF-8 sequences pass unchanged, as their bytes are 0x80 or above.
 */
#include "host/json_text.h"

#include <fmt/format.h>

namespace core::host {

std::string JsonQuote(std::string_view text) {
  std::string out = "\"";
  for (char ch : text) {
    // Where char is signed, such bytes would be negative and count as below 0x20.
    const auto c = static_cast<unsigned char>(ch);
    if (ch == '"' || ch == '\\') {
      out.push_back('\\');
      out.push_back(ch);
    } else if (c < 0x20 || c == 0x7f) {
      out += fmt::format("\\u{:04x}", c);
    } else {
      out.push_back(ch);
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace core::host
