/*
 * Turns PNG bytes held in memory into RGBA samples through libspng. PngSize and DecodePngSamples
 * each open a decoder of their own, so the size query and the decode share no state. Decode picks
 * the sample depth from the header, sizes the matching buffer and fills it, then derives the alpha
 * flag from the pixels and the colour description from the chunks.
 */
#include "quality/metric_png.h"

#include <spng.h>

#include <memory>
#include <new>
#include <string>

#include "imaging/png_decoder.h"

namespace core::quality::internal {
namespace {

using imaging::SpngCtx;
using imaging::SpngError;

util::Result<SpngCtx> Open(std::span<const uint8_t> bytes) { return imaging::NewPngDecoder(bytes); }

// The libspng getters return 0 on success, so each test either settles the colour and returns or
// falls through to the next chunk.
ColourSpace ColourOf(spng_ctx* ctx) {
  ColourSpace colour;
  spng_iccp iccp{};
  if (spng_get_iccp(ctx, &iccp) == 0 && iccp.profile_len > 0) {
    colour.kind = ColourSpace::Kind::kIcc;
    const auto* p = reinterpret_cast<const uint8_t*>(iccp.profile);
    // The profile memory belongs to the spng context, which is released when DecodePngSamples
    // returns, so the bytes are copied.
    colour.icc.assign(p, p + iccp.profile_len);
    return colour;
  }
  uint8_t intent = 0;
  if (spng_get_srgb(ctx, &intent) == 0) return colour;
  uint32_t gamma = 0;
  // A gamma of zero is treated like a missing chunk, and cHRM is then not read either.
  if (spng_get_gama_int(ctx, &gamma) != 0 || gamma == 0) return colour;
  colour.kind = ColourSpace::Kind::kGamma;
  // The gAMA chunk stores the gamma times 100000: 45455 becomes 0.45455.
  colour.gamma = gamma / 100000.0;
  spng_chrm chrm{};
  if (spng_get_chrm(ctx, &chrm) == 0) {
    colour.chromaticities = true;
    colour.white[0] = chrm.white_point_x, colour.white[1] = chrm.white_point_y;
    colour.red[0] = chrm.red_x, colour.red[1] = chrm.red_y;
    colour.green[0] = chrm.green_x, colour.green[1] = chrm.green_y;
    colour.blue[0] = chrm.blue_x, colour.blue[1] = chrm.blue_y;
  }
  return colour;
}

// Alpha is every fourth sample, starting at index 3. An image whose alpha is opaque throughout
// counts as having none, whatever its colour type says.
template <typename Sample>
bool AnyTranslucent(const std::vector<Sample>& rgba, Sample opaque) {
  for (size_t i = 3; i < rgba.size(); i += 4) {
    if (rgba[i] != opaque) return true;
  }
  return false;
}

util::Error Decode(spng_ctx* ctx, StoredImage* image) {
  spng_ihdr ihdr{};
  if (int rc = spng_get_ihdr(ctx, &ihdr)) return SpngError(rc);
  image->width = static_cast<int>(ihdr.width);
  image->height = static_cast<int>(ihdr.height);
  image->grey = ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE ||
                ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA;
  // Depths of 1, 2, 4 and 8 bits all end up as 8-bit samples; 16-bit files alone use the wide
  // buffer.
  image->bits = ihdr.bit_depth == 16 ? 16 : 8;
  const int fmt = image->bits == 16 ? SPNG_FMT_RGBA16 : SPNG_FMT_RGBA8;
  size_t len = 0;
  if (int rc = spng_decoded_image_size(ctx, fmt, &len)) return SpngError(rc);
  void* out = nullptr;
  if (image->bits == 16) {
    // len counts bytes and a 16-bit sample takes two: a 2x2 image has 32 bytes and 16 samples.
    image->wide.resize(len / 2);
    out = image->wide.data();
  } else {
    image->narrow.resize(len);
    out = image->narrow.data();
  }
  // SPNG_DECODE_TRNS writes a tRNS chunk's transparency into the alpha samples; without it such
  // pixels would come out opaque and the scan below would miss them.
  if (int rc = spng_decode_image(ctx, out, len, fmt, SPNG_DECODE_TRNS)) return SpngError(rc);
  image->alpha = image->bits == 16 ? AnyTranslucent<uint16_t>(image->wide, 0xffff)
                                   : AnyTranslucent<uint8_t>(image->narrow, 0xff);
  // Colour chunks may follow the image data in principle; read them after decoding.
  image->colour = ColourOf(ctx);
  return {};
}

}  // namespace

util::Result<HeaderSize> PngSize(std::span<const uint8_t> bytes) {
  auto ctx = Open(bytes);
  if (ctx.err) return {{}, ctx.err};
  spng_ihdr ihdr{};
  if (int rc = spng_get_ihdr(ctx.value.get(), &ihdr)) return {{}, SpngError(rc)};
  return {{static_cast<int>(ihdr.width), static_cast<int>(ihdr.height)}, {}};
}

util::Result<StoredImage> DecodePngSamples(std::span<const uint8_t> bytes) {
  auto ctx = Open(bytes);
  if (ctx.err) return {{}, ctx.err};
  StoredImage image;
  // Sizing the sample buffers and copying the profile can throw; the exception becomes an error
  // here so that callers have only the Result to check.
  try {
    if (util::Error err = Decode(ctx.value.get(), &image)) return {{}, err};
  } catch (const std::bad_alloc&) {
    return {{}, util::Error::New("png: out of memory")};
  }
  return {std::move(image), {}};
}

}  // namespace core::quality::internal
