// Writes a whole file in place: created with permission bits 0666 (less the umask) or
// truncated, then written. Not atomic: for the engine's own temporary files and trial files,
// which nothing else reads while they are written. Callable from any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "util/error.h"

namespace core::engine {

// Errors: the file system's ("open <path>: ...", "write <path>: ...", "close <path>: ...").
util::Error WriteWholeFile(const std::string& path, std::span<const uint8_t> bytes);

}  // namespace core::engine
