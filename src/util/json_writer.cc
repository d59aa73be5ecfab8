#include "util/json_writer.h"

#include <fmt/format.h>

#include "util/utf8.h"

namespace core::util {
namespace {

// The code point of a bidirectional control (U+202A-U+202E, U+2066-U+2069) or of the line or
// paragraph separator (U+2028, U+2029) whose UTF-8 form starts `text`, else 0. These are valid
// in JSON as they stand, but a terminal or a viewer showing the output would reorder or break
// the text around them; as escapes they keep the value and show what they are.
char32_t FormatOrSeparatorAt(std::string_view text) {
  if (text.size() < 3 || static_cast<unsigned char>(text[0]) != 0xE2) return 0;
  const auto second = static_cast<unsigned char>(text[1]);
  const auto third = static_cast<unsigned char>(text[2]);
  if ((second != 0x80 && second != 0x81) || (third & 0xC0) != 0x80) return 0;
  const char32_t cp = 0x2000 | ((second & 0x3F) << 6) | (third & 0x3F);
  const bool wanted = (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
  return wanted ? cp : 0;
}

}  // namespace

std::string JsonString(std::string_view text) {
  const std::string valid = MakeUtf8Valid(text);
  std::string out = "\"";
  for (size_t i = 0; i < valid.size(); ++i) {
    const char c = valid[i];
    if (const char32_t cp = FormatOrSeparatorAt(std::string_view(valid).substr(i)); cp != 0) {
      out += fmt::format("\\u{:04x}", static_cast<uint32_t>(cp));
      i += 2;
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += fmt::format("\\u{:04x}", static_cast<unsigned char>(c));
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

void JsonObject::Name(std::string_view name) {
  if (body_.size() > 1) body_ += ',';
  body_ += JsonString(name);
  body_ += ':';
}

JsonObject& JsonObject::Add(std::string_view name, std::string_view value) {
  Name(name);
  body_ += JsonString(value);
  return *this;
}

JsonObject& JsonObject::Add(std::string_view name, int64_t value) {
  Name(name);
  body_ += std::to_string(value);
  return *this;
}

JsonObject& JsonObject::Add(std::string_view name, bool value) {
  Name(name);
  body_ += value ? "true" : "false";
  return *this;
}

JsonObject& JsonObject::AddRaw(std::string_view name, std::string_view json) {
  Name(name);
  body_ += json;
  return *this;
}

}  // namespace core::util
