// Names of the temporary files of one compression: a fresh random UUID (version 4, canonical
// 36-character lower-case form) followed by the input's extension. Callable from any thread.
#pragma once

#include <string>
#include <string_view>

namespace core::engine {

// A new random version 4 UUID, e.g. "3f2b6c1e-8d4a-4f0e-9b7a-2c5d8e1f0a3b".
std::string NewUuid();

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
