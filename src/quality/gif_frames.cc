/*
 * Feeds giflib from a byte span through a read callback and consumes each image's or extension's
 * blocks whole, so that the next record type is read at a record boundary. A giflib error ends the
 * walk with false, as the terminator does.
 */
#include "quality/gif_frames.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace core::quality::internal {
namespace {

struct Reader {
  std::span<const uint8_t> bytes;
  // Never passes bytes.size(), so the subtraction in ReadBytes cannot wrap.
  size_t pos = 0;
};

// Returns a short count at the end: with 3 bytes left, a request for 10 copies 3, and the next
// gets 0.
int ReadBytes(GifFileType* gif, GifByteType* buffer, int length) {
  auto* reader = static_cast<Reader*>(gif->UserData);
  if (length <= 0) return 0;
  const size_t n = std::min(static_cast<size_t>(length), reader->bytes.size() - reader->pos);
  if (n > 0) std::memcpy(buffer, reader->bytes.data() + reader->pos, n);
  reader->pos += n;
  return static_cast<int>(n);
}

struct GifClose {
  void operator()(GifFileType* gif) const {
    int ignored = 0;
    DGifCloseFile(gif, &ignored);
  }
};

// Skips the current image's LZW data block by block.
bool SkipImage(GifFileType* gif) {
  int codeSize = 0;
  GifByteType* block = nullptr;
  if (DGifGetCode(gif, &codeSize, &block) == GIF_ERROR) return false;
  // giflib sets the block to null at the zero-length block that ends the data.
  while (block != nullptr) {
    if (DGifGetCodeNext(gif, &block) == GIF_ERROR) return false;
  }
  return true;
}

bool SkipExtension(GifFileType* gif) {
  int code = 0;
  GifByteType* block = nullptr;
  if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) return false;
  while (block != nullptr) {
    if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return false;
  }
  return true;
}

}  // namespace

bool GifHasMoreFrames(std::span<const uint8_t> bytes) {
  // Declared before the handle, which keeps a pointer to it, so it is destroyed after it.
  Reader reader{bytes};
  int code = 0;
  std::unique_ptr<GifFileType, GifClose> gif(DGifOpen(&reader, ReadBytes, &code));
  if (!gif) return false;
  int frames = 0;
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR) return false;
    if (type == IMAGE_DESC_RECORD_TYPE) {
      // Counted before the descriptor is read, so a second image cut off right after its separator
      // still gives true.
      if (++frames > 1) return true;
      if (DGifGetImageDesc(gif.get()) == GIF_ERROR || !SkipImage(gif.get())) return false;
    } else if (type == EXTENSION_RECORD_TYPE) {
      if (!SkipExtension(gif.get())) return false;
    } else {
      return false;
    }
  }
}

}  // namespace core::quality::internal
