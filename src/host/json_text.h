// Writing JSON text: a string as a quoted JSON string. Callable from any thread.
#pragma once

#include <string>
#include <string_view>

namespace core::host {

// `text` (valid UTF-8) quoted, with '"', '\' and the control characters escaped.
std::string JsonQuote(std::string_view text);

}  // namespace core::host
