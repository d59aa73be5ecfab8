// Test helper: the whole content of a file as bytes in a string; empty when it cannot be read.
#pragma once

#include <string>

namespace core::testing {

std::string ReadFileText(const std::string& path);

}  // namespace core::testing
