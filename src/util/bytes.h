// Bytes: an owning buffer of bytes, the form in which whole files and encoded images travel
// between the layers.
#pragma once

#include <cstdint>
#include <vector>

namespace core::util {

using Bytes = std::vector<uint8_t>;

}  // namespace core::util
