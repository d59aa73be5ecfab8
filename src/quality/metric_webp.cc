/*
 * Turns WebP bytes into 8-bit RGBA samples with a colour description. DecodeWebpSamples reads the
 * header first, then takes one of two paths: a still image is decoded straight into the image's
 * own buffer, an animation goes through libwebp's animation decoder for its first composed canvas.
 * Both paths fill the same narrow buffer, which is then scanned for alpha, and the profile is
 * looked up in a separate pass over the file.
 */
#include "quality/metric_webp.h"

#include <webp/decode.h>
#include <webp/demux.h>

#include <cstring>
#include <memory>
#include <new>

namespace core::quality::internal {
namespace {

struct DemuxFree {
  void operator()(WebPDemuxer* d) const { WebPDemuxDelete(d); }
};
struct AnimFree {
  void operator()(WebPAnimDecoder* d) const { WebPAnimDecoderDelete(d); }
};

WebPData DataOf(std::span<const uint8_t> bytes) { return {bytes.data(), bytes.size()}; }

// The ICCP chunk's profile, or sRGB.
ColourSpace ColourOf(std::span<const uint8_t> bytes) {
  ColourSpace colour;
  const WebPData data = DataOf(bytes);
  // A file the demuxer cannot parse is not an error at this point: its pixels have already been
  // decoded, so it just keeps the default colour.
  std::unique_ptr<WebPDemuxer, DemuxFree> demux(WebPDemux(&data));
  if (!demux) return colour;
  WebPChunkIterator chunk;
  // Chunk numbers start at 1 in libwebp; 0 would ask for the last chunk of that name.
  if (WebPDemuxGetChunk(demux.get(), "ICCP", 1, &chunk) && chunk.chunk.size > 0) {
    colour.kind = ColourSpace::Kind::kIcc;
    // The iterator points into memory it does not own, so the profile is copied out.
    colour.icc.assign(chunk.chunk.bytes, chunk.chunk.bytes + chunk.chunk.size);
  }
  WebPDemuxReleaseChunkIterator(&chunk);
  return colour;
}

// The answer comes from the pixels rather than the header's alpha flag, so an alpha channel that
// is 255 everywhere counts as no alpha.
bool AnyTranslucent(const std::vector<uint8_t>& rgba) {
  for (size_t i = 3; i < rgba.size(); i += 4) {
    if (rgba[i] != 255) return true;
  }
  return false;
}

// Needs the image's width and height set by the caller, since they size the buffer: a 10x3 image
// has a stride of 40 bytes and 120 bytes in all.
util::Error DecodeStill(std::span<const uint8_t> bytes, StoredImage* image) {
  const size_t stride = static_cast<size_t>(image->width) * 4;
  image->narrow.resize(stride * static_cast<size_t>(image->height));
  if (WebPDecodeRGBAInto(bytes.data(), bytes.size(), image->narrow.data(), image->narrow.size(),
                         static_cast<int>(stride)) == nullptr) {
    return util::Error::New("webp: the image data does not decode");
  }
  return {};
}

util::Error DecodeFirstFrame(std::span<const uint8_t> bytes, StoredImage* image) {
  WebPAnimDecoderOptions options;
  // The init call writes the default options, so it has to come before the fields set below; it
  // fails when the header and the linked library have incompatible versions.
  if (!WebPAnimDecoderOptionsInit(&options)) return util::Error::New("webp: library mismatch");
  // MODE_RGBA gives colours that are not premultiplied by alpha, the form in which a later blend
  // over a background multiplies them itself.
  options.color_mode = MODE_RGBA;
  options.use_threads = 0;
  const WebPData data = DataOf(bytes);
  std::unique_ptr<WebPAnimDecoder, AnimFree> anim(WebPAnimDecoderNew(&data, &options));
  if (!anim) return util::Error::New("webp: the animation does not parse");
  WebPAnimInfo info;
  if (!WebPAnimDecoderGetInfo(anim.get(), &info)) return util::Error::New("webp: no animation");
  uint8_t* canvas = nullptr;
  int timestamp = 0;
  if (!WebPAnimDecoderGetNext(anim.get(), &canvas, &timestamp)) {
    return util::Error::New("webp: the first frame does not decode");
  }
  image->width = static_cast<int>(info.canvas_width);
  image->height = static_cast<int>(info.canvas_height);
  // The canvas belongs to the animation decoder and goes away with it at the end of this function,
  // so the pixels are copied.
  image->narrow.assign(canvas, canvas + image->PixelCount() * 4);
  // An animation file holding a single frame loses nothing here and is not flagged.
  image->firstFrameOnly = info.frame_count > 1;
  return {};
}

}  // namespace

bool IsWebp(std::span<const uint8_t> bytes) {
  // The length test comes first because the second comparison reads bytes 8 to 11; bytes 4 to 7
  // hold the RIFF size and are not looked at.
  return bytes.size() >= 12 && std::memcmp(bytes.data(), "RIFF", 4) == 0 &&
         std::memcmp(bytes.data() + 8, "WEBP", 4) == 0;
}

util::Result<HeaderSize> WebpSize(std::span<const uint8_t> bytes) {
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK) {
    return {{}, util::Error::New("webp: the header does not parse")};
  }
  return {{features.width, features.height}, {}};
}

util::Result<StoredImage> DecodeWebpSamples(std::span<const uint8_t> bytes) {
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK) {
    return {{}, util::Error::New("webp: the header does not parse")};
  }
  StoredImage image;
  // DecodeStill relies on this size; DecodeFirstFrame replaces it with the canvas size the
  // animation decoder reports.
  image.width = features.width;
  image.height = features.height;
  try {
    util::Error err =
        features.has_animation ? DecodeFirstFrame(bytes, &image) : DecodeStill(bytes, &image);
    if (err) return {{}, err};
    image.alpha = AnyTranslucent(image.narrow);
    image.colour = ColourOf(bytes);
  } catch (const std::bad_alloc&) {
    return {{}, util::Error::New("webp: out of memory")};
  }
  return {std::move(image), {}};
}

}  // namespace core::quality::internal
