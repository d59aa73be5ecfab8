// Which Host header values the server accepts. The listener is loopback-only, but a web page
// can still reach it through DNS rebinding, and then its Host names the page's domain.
#pragma once

#include <string_view>

namespace core::host {

// True for "127.0.0.1", "localhost" (any case) and "[::1]", each with or without a port; a
// port must be a number from 1 to 65535 (an empty one stands for the default).
bool IsLoopbackHost(std::string_view host);

}  // namespace core::host
