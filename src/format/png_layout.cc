#include "format/png_layout.h"

#include "format/byte_order.h"

namespace core::format {
namespace {

constexpr size_t kSignatureSize = 8;
constexpr size_t kChunkOverhead = 12;  // length, type, CRC

}  // namespace

PngChunkList ListPngChunks(std::span<const uint8_t> png) {
  PngChunkList list;
  size_t pos = kSignatureSize;
  while (pos < png.size()) {
    const size_t left = png.size() - pos;
    if (left < kChunkOverhead) return list;
    const uint64_t n = ReadBE32(png, pos).value_or(0);
    if (n > left - kChunkOverhead) return list;
    const std::span<const uint8_t> whole =
        png.subspan(pos, static_cast<size_t>(n) + kChunkOverhead);
    const std::string_view type(reinterpret_cast<const char*>(whole.data() + 4), 4);
    list.chunks.push_back({type, whole.subspan(8, static_cast<size_t>(n)), whole});
    pos += whole.size();
    if (type == "IEND") break;
  }
  list.complete = png.size() >= kSignatureSize;
  return list;
}

}  // namespace core::format
