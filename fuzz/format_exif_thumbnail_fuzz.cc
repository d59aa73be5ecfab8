// Any bytes as the TIFF block of an EXIF segment, through the thumbnail removal. Checks: the
// file still parses into the same segments; a failed removal changes nothing; a removal leaves a
// shorter block that parses with IFD0 alone and in which a reader finds the same directory tree
// from IFD0 on, tag for tag and value for value, with every value inside the block.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "format/exif_thumbnail.h"
#include "format/jpg_chunks.h"
#include "testing/byte_builders.h"
#include "util/log.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

using Bytes = std::vector<uint8_t>;

Bytes Segment(uint8_t type, const Bytes& payload) {
  size_t len = payload.size() + 2;
  Bytes out = {0xFF, type, static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len)};
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace core::format;
  static const bool kQuiet = [] {
    core::util::SetOutputSinkForTesting([](std::string_view) {});
    return true;
  }();
  (void)kQuiet;
  // An APP1 payload holds at most 65533 bytes, 6 of them the "Exif" header.
  size = std::min<size_t>(size, 65527);
  const Bytes tiff(data, data + size);
  Bytes payload = {'E', 'x', 'i', 'f', 0, 0};
  payload.insert(payload.end(), tiff.begin(), tiff.end());
  Bytes file = {0xFF, 0xD8};
  for (const Bytes& part : {Segment(0xE1, payload), Segment(0xDA, {1, 2, 3}), Bytes{0x55}}) {
    file.insert(file.end(), part.begin(), part.end());
  }

  Bytes direct = tiff;
  parseTiff(direct).IgnoreError();  // dropped: only that parsing leaves the bytes alone counts
  Check(direct == tiff);            // parsing alone writes nothing

  auto [chunks, err] = ParseJPGChunks(file);
  Check(!err && chunks.Chunks.size() == 3);
  core::util::Error serr = chunks.StripThumbnail();
  auto [out, oerr] = chunks.Bytes();
  Check(!oerr);
  auto [again, aerr] = ParseJPGChunks(out);
  Check(!aerr && again.Chunks.size() == 3);
  Check(again.Chunks[2]->Bytes() == chunks.Chunks[2]->Bytes());
  if (serr || out == file) {
    Check(out == file);
    return 0;
  }

  auto newPayload = again.Chunks[1]->Data();
  Bytes block(newPayload.begin() + 6, newPayload.end());
  Check(block.size() < tiff.size());
  auto [parsed, perr] = parseTiff(block);
  Check(!perr && parsed.Ifds.size() == 1);
  // Whatever moved, a reader finds the same tree from IFD0 on, every value inside the block.
  // (The reader gives up on trees that share directories so much that its walk explodes.)
  const std::string treeBefore = core::testing::bytes::TagTree(tiff);
  if (!treeBefore.empty()) Check(core::testing::bytes::TagTree(block) == treeBefore);
  return 0;
}
