// UTF-8 repair for texts that go into RPC messages (file names, tool errors).
#pragma once

#include <string>
#include <string_view>

namespace core::util {

// Returns `s` with every byte that does not start a valid RFC 3629 sequence replaced by one
// "?" (so a broken three-byte sequence may give up to three), and every correctly encoded
// U+FFFD replaced by "?" too. Valid code points pass unchanged.
std::string MakeUtf8Valid(std::string_view s);

}  // namespace core::util
