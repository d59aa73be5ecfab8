// Base64 (RFC 4648) in its two alphabets: the standard one ("+", "/"), which the gRPC-Web text
// form uses, and the URL- and file-name-safe one ("-", "_"), which names cache files. Output
// is always padded with "=". Pure functions; callable from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace core::util {

enum class Base64Alphabet { kStandard, kUrlSafe };

std::string EncodeBase64(std::string_view bytes, Base64Alphabet alphabet);

// Decodes text of `alphabet`. Each group of four may end in padding, so padded pieces may
// follow one another; a final unpadded group of two or three digits is accepted. nullopt for a
// character outside the alphabet (line breaks included), a broken group, or a group whose bits
// below its last byte are not zero (no encoder writes it).
std::optional<std::string> DecodeBase64(std::string_view text, Base64Alphabet alphabet);

}  // namespace core::util
