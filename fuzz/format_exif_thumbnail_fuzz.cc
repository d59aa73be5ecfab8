// Any bytes as the TIFF block of an EXIF segment, through the thumbnail cut. Checks: the file
// still parses into the same segments; a failed cut changes nothing; a cut keeps a prefix of the
// block (IFD0's next-IFD field set to 0), leaves a block that parses with IFD0 alone, and every
// value IFD0 stores outside its entries still lies inside the block.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "format/exif_thumbnail.h"
#include "format/jpg_chunks.h"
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

uint32_t Read(const Bytes& b, size_t at, size_t n, bool bigEndian) {
  uint32_t v = 0;
  for (size_t i = 0; i < n; ++i) {
    size_t k = bigEndian ? i : n - 1 - i;
    v = (v << 8) | b[at + k];
  }
  return v;
}

uint64_t TypeSize(uint32_t type) {
  static const uint64_t kSizes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
  return type < std::size(kSizes) ? kSizes[type] : 0;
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
  (void)parseTiff(direct);
  Check(direct == tiff);  // parsing alone writes nothing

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
  const bool be = tiff[0] == 'M' && tiff[1] == 'M';
  const uint32_t ifd0 = Read(tiff, 4, 4, be);
  const uint32_t nextField = ifd0 + 2 + 12 * Read(tiff, ifd0, 2, be);
  for (size_t i = 0; i < block.size(); ++i) {
    if (i >= nextField && i < nextField + 4) {
      Check(block[i] == 0);
    } else {
      Check(block[i] == tiff[i]);
    }
  }
  auto [parsed, perr] = parseTiff(block);
  Check(!perr && parsed.Ifds.size() == 1);
  Check(nextField + 4 <= block.size());
  for (uint32_t e = ifd0 + 2; e < nextField; e += 12) {
    uint64_t bytes = TypeSize(Read(block, e + 2, 2, be)) * Read(block, e + 4, 4, be);
    if (bytes > 4) Check(Read(block, e + 8, 4, be) + bytes <= block.size());
  }
  return 0;
}
