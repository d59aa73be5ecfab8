// Where the running program file lies. Callable from any thread.
#pragma once

#include <string>

namespace core::platform {

// The absolute path of the running program file, links resolved; empty when unknown.
std::string ExecutablePath();

}  // namespace core::platform
