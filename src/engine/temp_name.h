// Names of the temporary files of one compression: a fresh random UUID (version 4, canonical
// 36-character lower-case form) followed by the input's extension. Callable from any thread.
#pragma once

#include <string>
#include <string_view>

#include "util/uuid.h"

namespace core::engine {

using util::NewUuid;

// The temporary input and output of one run: `filename` beside the input, and `filename`
// plus ".out" beside the output.
struct TempPaths {
  std::string filename;
  std::string input;
  std::string output;
};

// A fresh UUID with `inputPath`'s extension (left out when longer than 32 bytes, so the name
// fits in 255 bytes), placed beside `inputPath` and `outputPath`.
TempPaths MakeTempPaths(std::string_view inputPath, std::string_view outputPath);

}  // namespace core::engine
