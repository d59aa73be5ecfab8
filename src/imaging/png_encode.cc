/*
 * Turns a decoded image into PNG bytes through libspng: the image is checked, the header and any
 * palette chunks are set, the pixels are encoded, and the finished buffer is copied out. The
 * header has to be set before the palette, and both before the pixels. libspng reports failure by
 * return codes while the vectors throw, so the outer function turns a failed allocation into an
 * error value like the others.
 */
#include "imaging/png_encode.h"

#include <spng.h>

#include <cstdlib>
#include <memory>
#include <new>
#include <string>

namespace core::imaging {
namespace {

struct SpngCtxFree {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
// libspng hands over its finished buffer as malloc memory, which must go back through free and not
// delete.
struct BufferFree {
  void operator()(void* p) const { std::free(p); }
};

util::Error SpngError(int code) {
  return util::Error::New(std::string("png: ") + spng_strerror(code));
}

// Looks at the fourth byte of each pixel and stops at the first that is not 255; a single alpha of
// 254 keeps the channel.
bool OpaqueRgba(const Image& image) {
  for (size_t i = 3; i < image.pixels.size(); i += 4) {
    if (image.pixels[i] != 255) return false;
  }
  return true;
}

util::Result<std::vector<uint8_t>> Encode(const Image& image, PngEffort effort) {
  if (image.width <= 0 || image.height <= 0) {
    return {{}, util::Error::New("png: cannot encode an empty image")};
  }
  // The loops below step through the buffer by whole pixels, so a size that does not fit is
  // refused first. A 4 x 4 RGB image takes 12 * 4 = 48 bytes.
  if (image.pixels.size() != image.RowBytes() * image.height) {
    return {{}, util::Error::New("png: pixel buffer does not match the image size")};
  }
  std::unique_ptr<spng_ctx, SpngCtxFree> ctx(spng_ctx_new(SPNG_CTX_ENCODER));
  if (!ctx) return {{}, util::Error::New("png: out of memory")};
  spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
  if (effort == PngEffort::kFast) spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_LEVEL, 1);

  spng_ihdr ihdr{};
  ihdr.width = static_cast<uint32_t>(image.width);
  ihdr.height = static_cast<uint32_t>(image.height);
  ihdr.bit_depth = 8;
  // What the encoder will read: the image's own buffer, or rgb once alpha is dropped. rgb is
  // declared outside the switch because the pointer into it is used after the switch ends.
  const uint8_t* pixels = image.pixels.data();
  size_t length = image.pixels.size();
  std::vector<uint8_t> rgb;  // an opaque RGBA image without its alpha
  switch (image.format) {
    case PixelFormat::kGray8:
      ihdr.color_type = SPNG_COLOR_TYPE_GRAYSCALE;
      break;
    case PixelFormat::kRgb8:
      ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
      break;
    case PixelFormat::kRgba8:
      if (OpaqueRgba(image)) {
        // Four bytes become three: 13 x 9 pixels shrink from 468 to 351 bytes.
        rgb.reserve(image.pixels.size() / 4 * 3);
        for (size_t i = 0; i < image.pixels.size(); i += 4) {
          rgb.insert(rgb.end(), &image.pixels[i], &image.pixels[i] + 3);
        }
        pixels = rgb.data();
        length = rgb.size();
        ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
      } else {
        ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
      }
      break;
    case PixelFormat::kPaletted8: {
      ihdr.color_type = SPNG_COLOR_TYPE_INDEXED;
      if (image.palette.empty() || image.palette.size() > 256) {
        return {{}, util::Error::New("png: a palette needs 1 to 256 entries")};
      }
      spng_plte plte{};
      plte.n_entries = static_cast<uint32_t>(image.palette.size());
      size_t last_translucent = 0;
      bool translucent = false;
      for (size_t i = 0; i < image.palette.size(); ++i) {
        const PaletteEntry& e = image.palette[i];
        plte.entries[i] = {e.r, e.g, e.b, 255};
        if (e.a != 255) {
          translucent = true;
          last_translucent = i;
        }
      }
      // An index must name an existing entry; with 3 entries the highest accepted is 2.
      for (uint8_t index : image.pixels) {
        if (index >= image.palette.size()) {
          return {{}, util::Error::New("png: palette index out of range")};
        }
      }
      // The palette chunks are checked against IHDR, so IHDR goes first.
      if (int rc = spng_set_ihdr(ctx.get(), &ihdr)) return {{}, SpngError(rc)};
      if (int rc = spng_set_plte(ctx.get(), &plte)) return {{}, SpngError(rc)};
      if (translucent) {
        // tRNS lists alpha up to the last entry that needs it; the rest are opaque.
        spng_trns trns{};
        // With alphas 255, 0, 128, 255 the last translucent index is 2, so three values are
        // written.
        trns.n_type3_entries = static_cast<uint32_t>(last_translucent + 1);
        for (size_t i = 0; i <= last_translucent; ++i) trns.type3_alpha[i] = image.palette[i].a;
        if (int rc = spng_set_trns(ctx.get(), &trns)) return {{}, SpngError(rc)};
      }
      break;
    }
  }
  // The palette case has already set its header; the other formats set it here, once their colour
  // type is known.
  if (image.format != PixelFormat::kPaletted8) {
    if (int rc = spng_set_ihdr(ctx.get(), &ihdr)) return {{}, SpngError(rc)};
  }
  if (int rc = spng_encode_image(ctx.get(), pixels, length, SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE)) {
    return {{}, SpngError(rc)};
  }
  size_t size = 0;
  int rc = 0;
  // Ownership passes to buffer here, so the memory is freed even if the copy below throws.
  std::unique_ptr<void, BufferFree> buffer(spng_get_png_buffer(ctx.get(), &size, &rc));
  if (!buffer) return {{}, SpngError(rc)};
  const auto* begin = static_cast<const uint8_t*>(buffer.get());
  return {std::vector<uint8_t>(begin, begin + size), {}};
}

}  // namespace

util::Result<std::vector<uint8_t>> PNGImageToBytes(const Image& image, PngEffort effort) {
  try {
    return Encode(image, effort);
  } catch (const std::bad_alloc&) {
    return {{}, util::Error::New("png: out of memory")};
  }
}

}  // namespace core::imaging
