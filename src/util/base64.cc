/*
 * Converts between bytes and Base64 text by treating three bytes as one 24-bit number and that
 * number as four 6-bit digits. Encoding indexes a 64-character string; decoding uses a table built
 * from the same string at compile time, so the two directions cannot disagree. The decoder gathers
 * digits into a group and passes full, padded and final short groups to one helper, flush.
 */
#include "util/base64.h"

#include <array>
#include <cstdint>

namespace core::util {
namespace {

constexpr std::string_view kStandardDigits =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlSafeDigits =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Both markers are negative, so they cannot be mistaken for a digit value from 0 to 63.
constexpr int8_t kPad = -1;
constexpr int8_t kOther = -2;

// Value of each byte as a digit of `digits`; kPad for "=", kOther for anything else.
constexpr std::array<int8_t, 256> MakeTable(std::string_view digits) {
  std::array<int8_t, 256> table{};
  // Left at zero, unknown bytes would decode as the digit A.
  for (auto& v : table) v = kOther;
  for (size_t i = 0; i < digits.size(); ++i) {
    table[static_cast<unsigned char>(digits[i])] = static_cast<int8_t>(i);
  }
  table['='] = kPad;
  return table;
}
constexpr std::array<int8_t, 256> kStandardTable = MakeTable(kStandardDigits);
constexpr std::array<int8_t, 256> kUrlSafeTable = MakeTable(kUrlSafeDigits);

std::string_view DigitsOf(Base64Alphabet a) {
  return a == Base64Alphabet::kStandard ? kStandardDigits : kUrlSafeDigits;
}
const std::array<int8_t, 256>& TableOf(Base64Alphabet a) {
  return a == Base64Alphabet::kStandard ? kStandardTable : kUrlSafeTable;
}

}  // namespace

std::string EncodeBase64(std::string_view bytes, Base64Alphabet alphabet) {
  const std::string_view digits = DigitsOf(alphabet);
  std::string out;
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // The casts come first because a negative char would spread one bits over its neighbours when
    // widened.
    uint32_t n = (static_cast<uint8_t>(bytes[i]) << 16) |
                 (static_cast<uint8_t>(bytes[i + 1]) << 8) | static_cast<uint8_t>(bytes[i + 2]);
    out.push_back(digits[(n >> 18) & 63]);
    out.push_back(digits[(n >> 12) & 63]);
    out.push_back(digits[(n >> 6) & 63]);
    out.push_back(digits[n & 63]);
  }
  const size_t rest = bytes.size() - i;
  if (rest > 0) {
    // The missing bytes count as zero: "f" (0x66) gives 0x660000, whose top digits are 25 and 32,
    // so "Zg==".
    uint32_t n = static_cast<uint8_t>(bytes[i]) << 16;
    if (rest == 2) n |= static_cast<uint8_t>(bytes[i + 1]) << 8;
    out.push_back(digits[(n >> 18) & 63]);
    out.push_back(digits[(n >> 12) & 63]);
    out.push_back(rest == 2 ? digits[(n >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

std::optional<std::string> DecodeBase64(std::string_view text, Base64Alphabet alphabet) {
  const std::array<int8_t, 256>& table = TableOf(alphabet);
  std::string out;
  out.reserve(text.size() / 4 * 3 + 3);
  int8_t group[4];
  size_t filled = 0;
  // Turns the collected digits (two to four, padding already removed) into bytes. A group
  // whose unused low bits are not zero is not the encoding of any bytes.
  auto flush = [&](size_t digits) {
    // One digit holds six bits, less than a byte. This also refuses "====", which arrives with no
    // digits.
    if (digits < 2) return false;
    uint32_t n = 0;
    // Absent digits are filled with zeros, so the bytes sit at the same positions for every
    // length.
    for (size_t k = 0; k < 4; ++k) n = (n << 6) | static_cast<uint32_t>(k < digits ? group[k] : 0);
    out.push_back(static_cast<char>(n >> 16));
    if (digits >= 3) out.push_back(static_cast<char>(n >> 8));
    if (digits == 4) out.push_back(static_cast<char>(n));
    // For "TR==" the digits 19 and 17 leave 0x1000 here and are refused; "TQ==" leaves 0.
    const uint32_t unused = digits == 2 ? (n & 0xFFFF) : digits == 3 ? (n & 0xFF) : 0;
    return unused == 0;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const int8_t v = table[static_cast<unsigned char>(text[i])];
    if (v == kOther) return std::nullopt;
    if (v == kPad) {
      // Padding ends the group: the digits so far and the "=" must fill exactly four places.
      size_t pads = 1;
      while (filled + pads < 4 && i + 1 < text.size() && text[i + 1] == '=') ++pads, ++i;
      // "TQ=" fills three places and "TWFu=" only one, so both fail.
      if (filled + pads != 4 || !flush(filled)) return std::nullopt;
      filled = 0;
      continue;
    }
    group[filled++] = v;
    if (filled == 4) {
      // The result can be ignored: a full group has no unused bits.
      flush(4);
      filled = 0;
    }
  }
  if (filled != 0 && !flush(filled)) return std::nullopt;
  return out;
}

}  // namespace core::util
