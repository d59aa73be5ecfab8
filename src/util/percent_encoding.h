// Percent-encoding ("%" and two upper-case hex digits per byte) with its two sets of bytes
// kept as they are, and the decoding of a URL query's values. Pure functions; callable from any
// thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace core::util {

enum class PercentSet {
  // gRPC's status message: printable ASCII 0x20..0x7E kept, except "%" itself.
  kGrpcMessage,
  // A path in a URL: the unreserved bytes (letters, digits, "-", ".", "_", "~") and "/" kept,
  // so that any byte sequence, UTF-8 or not, survives a URL.
  kUrlPath,
};

std::string PercentEncode(std::string_view bytes, PercentSet keep);

// Decodes "%XX" escapes and "+" (a space), as a query's values are written; nullopt for a
// broken escape.
std::optional<std::string> PercentDecode(std::string_view text);

}  // namespace core::util
