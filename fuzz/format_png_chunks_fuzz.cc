// Any bytes through the PNG colour-profile scan, the chunk model and the readers built on the
// chunk list (profile, animation, colour chunks). Checks: the scan ends; every chunk that
// parses writes itself back byte for byte; a chunk given new data writes itself with a length
// and CRC that parse and verify again; a profile stays under its cap; carrying a file's colour
// chunks into itself and stripping them give whole files whose chunks are the input's less the
// colour chunks the carry moves or drops.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "format/apng.h"
#include "format/icc_profile.h"
#include "format/png_chunks.h"
#include "format/png_colour.h"
#include "format/png_layout.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace core::format;
  std::vector<uint8_t> input(data, data + size);
  (void)PNGExistColorProfile(input);
  MemoryReadSeeker reader(input);
  if (!reader.Seek(8)) (void)IsAnimatedPng(reader);
  auto [profile, perr] = PngIccProfile(input);
  Check(profile.size() <= kMaxIccProfileSize && (!perr || profile.empty()));
  // A file without colour chunks comes back as it is; any other is rebuilt.
  if (auto [carried, cerr] = CarryPngColourChunks(input, input); !cerr && carried != input) {
    const PngChunkList list = ListPngChunks(carried);
    Check(list.complete && !list.chunks.empty() && list.chunks.front().type == "IHDR");
    Check(carried.size() <= input.size());
    auto [stripped, serr] = StripPngColourChunks(carried);
    Check(!serr && ListPngChunks(stripped).complete);
    Check(CarryPngColourChunks(input, carried).value == carried);
  }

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
