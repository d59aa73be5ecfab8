/*
 * Turns PNG bytes into an 8-bit Image, or reads just the size from the header. DecodePng opens a
 * decoder and hands it to DecodePixels, which checks the size limit first and then picks the
 * output format from the colour type and the presence of a tRNS chunk. Paletted and plain 16-bit
 * gray pictures have their own paths; the rest go from libspng straight into the image's buffer
 * through DecodeInto.
 */
#include "imaging/image_decode_png.h"

#include <spng.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "imaging/png_decoder.h"

namespace core::imaging::internal {
namespace {

util::Result<SpngCtx> OpenDecoder(const ImageInput& in) { return NewPngDecoder(in.bytes, in.file); }

// Decodes into `out` in format `fmt`, sized as the decoder says.
util::Error DecodeInto(spng_ctx* ctx, int fmt, int flags, std::vector<uint8_t>* out) {
  size_t len = 0;
  if (int rc = spng_decoded_image_size(ctx, fmt, &len)) return SpngError(rc);
  out->resize(len);
  if (int rc = spng_decode_image(ctx, out->data(), len, fmt, flags)) return SpngError(rc);
  return {};
}

util::Error DecodePaletted(spng_ctx* ctx, const spng_ihdr& ihdr, Image* image) {
  spng_plte plte{};
  if (int rc = spng_get_plte(ctx, &plte)) return SpngError(rc);
  spng_trns trns{};
  const bool has_trns = spng_get_trns(ctx, &trns) == 0;
  // SPNG_FMT_PNG keeps the file's bit depth: 8 bits are the indices as they stand (decoded in
  // place, no second full-size buffer); 1, 2 and 4 bits per index are unpacked to one byte.
  const int depth = ihdr.bit_depth;
  image->format = PixelFormat::kPaletted8;
  uint8_t max_index = 0;
  std::vector<uint8_t> packed;
  if (util::Error err = DecodeInto(ctx, SPNG_FMT_PNG, 0, depth == 8 ? &image->pixels : &packed)) {
    return err;
  }
  if (depth == 8 && !image->pixels.empty()) {
    max_index = *std::max_element(image->pixels.begin(), image->pixels.end());
  }
  const size_t width = ihdr.width;
  // Packed rows start on a byte boundary, so the stride rounds up: 10 pixels at 1 bit take (10 +
  // 7) / 8 = 2 bytes.
  const size_t stride = (width * depth + 7) / 8;
  if (depth != 8) image->pixels.resize(width * ihdr.height);
  for (size_t y = 0; depth != 8 && y < ihdr.height; ++y) {
    const uint8_t* in = packed.data() + y * stride;
    uint8_t* out = image->pixels.data() + y * width;
    for (size_t x = 0; x < width; ++x) {
      const size_t bit = x * depth;
      // The leftmost pixel sits in the highest bits. At depth 2, x = 5 gives bit 10: byte 1,
      // shifted right by 8 - 2 - 2 = 4 and masked with 3.
      const uint8_t v =
          static_cast<uint8_t>((in[bit / 8] >> (8 - depth - bit % 8)) & ((1 << depth) - 1));
      out[x] = v;
      max_index = std::max(max_index, v);
    }
  }
  // An index past the palette is shown as opaque black rather than refusing the picture.
  image->palette.assign(std::max<size_t>(plte.n_entries, size_t{max_index} + 1), PaletteEntry{});
  for (size_t i = 0; i < plte.n_entries; ++i) {
    image->palette[i] = {plte.entries[i].red, plte.entries[i].green, plte.entries[i].blue, 255};
  }
  if (has_trns) {
    // tRNS may list fewer entries than the palette has; the ones it leaves out keep alpha 255.
    for (size_t i = 0; i < trns.n_type3_entries && i < image->palette.size(); ++i) {
      image->palette[i].a = trns.type3_alpha[i];
    }
  }
  return {};
}

util::Error DecodeGray16(spng_ctx* ctx, Image* image) {
  std::vector<uint8_t> wide;
  if (util::Error err = DecodeInto(ctx, SPNG_FMT_PNG, 0, &wide)) return err;
  image->format = PixelFormat::kGray8;
  image->pixels.resize(wide.size() / 2);
  for (size_t i = 0; i < image->pixels.size(); ++i) {
    uint16_t v;
    std::memcpy(&v, &wide[i * 2], 2);  // host order
    // The high byte is kept without rounding: 0x12FF becomes 0x12.
    image->pixels[i] = static_cast<uint8_t>(v >> 8);
  }
  return {};
}

util::Error DecodePixels(spng_ctx* ctx, Image* image) {
  spng_ihdr ihdr{};
  if (int rc = spng_get_ihdr(ctx, &ihdr)) return SpngError(rc);
  // Must come before any decode, since the buffers are sized from the header and a tiny file can
  // declare a huge picture.
  if (util::Error err = CheckPixelLimit("png", ihdr.width, ihdr.height)) return err;
  image->width = static_cast<int>(ihdr.width);
  image->height = static_cast<int>(ihdr.height);
  if (ihdr.color_type == SPNG_COLOR_TYPE_INDEXED) return DecodePaletted(ctx, ihdr, image);

  spng_trns trns{};
  const bool has_trns = spng_get_trns(ctx, &trns) == 0;
  if (ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE && !has_trns) {
    if (ihdr.bit_depth == 16) return DecodeGray16(ctx, image);
    image->format = PixelFormat::kGray8;
    return DecodeInto(ctx, SPNG_FMT_G8, 0, &image->pixels);
  }
  if (ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR && !has_trns) {
    image->format = PixelFormat::kRgb8;
    return DecodeInto(ctx, SPNG_FMT_RGB8, 0, &image->pixels);
  }
  // What remains has an alpha channel or a tRNS colour key; the flag makes libspng turn the key
  // into alpha.
  image->format = PixelFormat::kRgba8;
  return DecodeInto(ctx, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS, &image->pixels);
}

}  // namespace

// Reads no pixels and applies no pixel limit, so the size of a picture too large for DecodePng can
// still be reported.
util::Result<DecodeConfig> ReadPngConfig(const ImageInput& in) {
  auto ctx = OpenDecoder(in);
  if (ctx.err) return {{}, ctx.err};
  spng_ihdr ihdr{};
  if (int rc = spng_get_ihdr(ctx.value.get(), &ihdr)) return {{}, SpngError(rc)};
  return {{static_cast<int>(ihdr.width), static_cast<int>(ihdr.height), "png"}, {}};
}

util::Result<Image> DecodePng(const ImageInput& in) {
  auto ctx = OpenDecoder(in);
  if (ctx.err) return {{}, ctx.err};
  Image image;
  // The vectors grow to sizes taken from the header, so a failed allocation is turned into an
  // ordinary error here.
  try {
    if (util::Error err = DecodePixels(ctx.value.get(), &image)) return {{}, err};
  } catch (const std::bad_alloc&) {
    return {{}, util::Error::New("png: out of memory")};
  }
  return {std::move(image), {}};
}

}  // namespace core::imaging::internal
