// Fresh random identifiers. Callable from any thread.
#pragma once

#include <string>

namespace core::util {

// A new random version 4 UUID in canonical lower-case form,
// e.g. "3f2b6c1e-8d4a-4f0e-9b7a-2c5d8e1f0a3b".
std::string NewUuid();

}  // namespace core::util
