// The GIF compressor: gifsicle's lossy optimisation, optionally with a resize. Stateless; may
// run for several images at once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/execute.h"
#include "util/error.h"

namespace core::imaging {

struct GifOption {
  std::string OutputPath;  // empty: the GIF comes back as the standard output bytes
  int32_t Width = 0;       // a resize happens only when Width and Height are both above 0
  int32_t Height = 0;
};

// Optimises the GIF at `fullPath`, into option->OutputPath when that is set, else into the
// returned bytes. `option` may be null (no output file, no resize). The harmless warnings "too
// many colors", "huge GIF, conserving memory" and "trailing garbage after GIF ignored" are
// cleared after a run that exited with status 0. Errors: the tool's.
util::Result<std::vector<uint8_t>> DoGifsicle(const ToolRunner& tools, const std::string& fullPath,
                                              const GifOption* option);

// DoGifsicle with only the output path set.
util::Result<std::vector<uint8_t>> Gifsicle(const ToolRunner& tools, const std::string& fullPath,
                                            const std::string& outputPath);

}  // namespace core::imaging
