// Whether this system has the IPv6 loopback address: ::1 on an interface that is up. A
// listener for local clients opens [::1] beside 127.0.0.1 only then, since a browser that
// resolves "localhost" tries ::1 first. Callable from any thread.
#pragma once

namespace core::platform {

bool HasIPv6Loopback();

}  // namespace core::platform
