// Any bytes through the AVIF header reader. Checks: a header that reads has a size of at least
// one pixel on each side, and a file the reader takes is one the brand test takes too.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "format/avif_header.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  const bool brand = core::format::IsAvif(bytes);
  auto [header, err] = core::format::ReadAvifHeader(bytes);
  if (!err && (header.width == 0 || header.height == 0 || !brand)) std::abort();
  return 0;
}
