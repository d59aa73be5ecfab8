// Test helpers: whole files read and written in one call, as text or as bytes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace core::testing {

// The whole content of the file at `path`; empty when it cannot be read.
std::string ReadFileText(const std::string& path);
std::vector<uint8_t> ReadFileBytes(const std::string& path);

// Creates or truncates the file at `path` with `bytes` as its content. A file that cannot be
// written ends the test program with the path and the reason: every later check would be
// about a fixture that is not there.
void WriteFileText(const std::string& path, std::string_view bytes);
void WriteFileBytes(const std::string& path, std::span<const uint8_t> bytes);

}  // namespace core::testing
