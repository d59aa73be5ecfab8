// Any bytes through the PNG colour-profile scan and the chunk model. Checks: the scan ends;
// every chunk that parses writes itself back byte for byte; a chunk given new data writes
// itself with a length and CRC that parse and verify again.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "format/png_chunks.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace core::format;
  std::vector<uint8_t> input(data, data + size);
  (void)PNGExistColorProfile(input);

  for (size_t pos = 8; pos < input.size();) {
    auto [chunk, err] = ParsePNGChunk(std::span(input).subspan(pos));
    if (err) break;
    const std::vector<uint8_t> raw(input.begin() + static_cast<ptrdiff_t>(pos),
                                   input.begin() + static_cast<ptrdiff_t>(pos + chunk.Length()));
    Check(chunk.Bytes() == raw);
    pos += chunk.Length();

    std::vector<uint8_t> reversed(chunk.Data().rbegin(), chunk.Data().rend());
    chunk.SetData(reversed);
    std::vector<uint8_t> rewritten = chunk.Bytes();
    auto [back, berr] = ParsePNGChunk(rewritten);
    Check(!berr && back.IsValid() && back.Length() == rewritten.size());
    Check(std::equal(reversed.begin(), reversed.end(), back.Data().begin()));
  }
  return 0;
}
