// Query strings and percent-encoding for the routes: a query parameter's value decoded to its
// bytes, and bytes encoded so that they pass through a URL unchanged. Callable from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace core::host {

struct QueryValue {
  bool present = false;
  bool valid = true;  // false for a broken "%" escape
  std::string value;  // the decoded bytes ("+" is a space)
};

// The first parameter `name` of `query` ("a=1&b=2", without "?").
QueryValue FindQueryValue(std::string_view query, std::string_view name);

// `bytes` with every byte but the unreserved ones (letters, digits, "-", ".", "_", "~") and "/"
// written as "%XX", so that any byte sequence, UTF-8 or not, survives a URL.
std::string PercentEncodeBytes(std::string_view bytes);

// Decodes "%XX" escapes and "+" (a space); nullopt for a broken escape.
std::optional<std::string> PercentDecode(std::string_view text);

}  // namespace core::host
