// Query strings for the routes: a query parameter's value decoded to its bytes. Callable from
// any thread.
#pragma once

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

}  // namespace core::host
