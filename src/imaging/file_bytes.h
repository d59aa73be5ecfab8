// Whole-file reads and writes for the compressors' inputs and outputs. A write creates the
// file with permission bits 0666 (less the umask) or truncates it, and is not atomic: the
// compressors write only the paths their callers hand them (temporary files), and the callers
// decide what replaces what. Errors carry the file system's text: "open <path>: <reason>",
// "read <path>: ...", "write <path>: ...", "close <path>: ...". Callable from any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "util/error.h"

namespace core::imaging {

util::Result<std::vector<uint8_t>> ReadFileBytes(const std::string& path);

util::Error WriteFileBytes(const std::string& path, std::span<const uint8_t> bytes);

}  // namespace core::imaging
