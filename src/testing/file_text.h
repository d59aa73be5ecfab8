// Test helpers: whole files as bytes in a string.
#pragma once

#include <string>
#include <string_view>

namespace core::testing {

// The whole content of the file at `path`; empty when it cannot be read.
std::string ReadFileText(const std::string& path);

// Creates or truncates the file at `path` with `bytes` as its content; a failure shows as a
// missing or different file in the test's own checks.
void WriteFileText(const std::string& path, std::string_view bytes);

}  // namespace core::testing
