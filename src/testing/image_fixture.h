// Image files built by tests: JPEGs (TurboJPEG) with chosen segments, a patched frame
// header or damage; GIFs (giflib) with a placed first frame; EXIF blocks that carry a preview;
// and an independent JPEG decode for checking what the code under test wrote. Header-only, so
// that only the test executables that include it link TurboJPEG and giflib. Tests only.
#pragma once

#include <gif_lib.h>
#include <turbojpeg.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace core::testing {

using Bytes = std::vector<uint8_t>;

// Pixels of a w x h picture whose left half is a dark red and right half a light blue, with
// a gentle vertical ramp, so that a resample that swaps halves or channels shows.
inline Bytes TwoToneRgb(int w, int h) {
  Bytes px(static_cast<size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 3];
      const uint8_t ramp = static_cast<uint8_t>(y * 40 / (h > 1 ? h - 1 : 1));
      if (x < w / 2) {
        p[0] = static_cast<uint8_t>(180 + ramp / 2), p[1] = 30, p[2] = 30;
      } else {
        p[0] = 40, p[1] = 90, p[2] = static_cast<uint8_t>(200 + ramp / 2);
      }
    }
  }
  return px;
}

// The four flat colours of QuadrantRgb: top left, top right, bottom left, bottom right.
inline constexpr uint8_t kQuadrantColours[4][3] = {
    {220, 40, 40}, {40, 200, 60}, {50, 60, 220}, {230, 220, 50}};

// Pixels of a w x h picture in four flat quadrants of kQuadrantColours, so that every turn
// and mirror of it is told apart by the colours at the quadrants' centres.
inline Bytes QuadrantRgb(int w, int h) {
  Bytes px(static_cast<size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const uint8_t* c = kQuadrantColours[(y < h / 2 ? 0 : 2) + (x < w / 2 ? 0 : 1)];
      std::copy(c, c + 3, &px[(static_cast<size_t>(y) * w + x) * 3]);
    }
  }
  return px;
}

// A baseline JPEG of the w x h pixels `px` in libjpeg-turbo's pixel `format`, with `subsamp`.
inline Bytes EncodeJpeg(const Bytes& px, int w, int h, int format, int subsamp, int quality) {
  tjhandle tj = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  int rc = tjCompress2(tj, px.data(), w, 0, h, format, &out, &size, subsamp, quality, 0);
  std::string error = rc != 0 ? tjGetErrorStr2(tj) : "";
  tjDestroy(tj);
  if (rc != 0) throw std::runtime_error("tjCompress2: " + error);
  Bytes jpeg(out, out + size);
  tjFree(out);
  return jpeg;
}

// A baseline JPEG of `rgb` (w x h), without chroma subsampling so that flat colours stay
// close to what was given.
inline Bytes EncodeJpegRgb(const Bytes& rgb, int w, int h, int quality = 95) {
  return EncodeJpeg(rgb, w, h, TJPF_RGB, TJSAMP_444, quality);
}

// A baseline JPEG of w x h: TwoToneRgb for 3 channels, its red channel for 1, and for 4 the
// same colours as CMYK in Adobe's inverted form (no black ink), stored as a YCCK file with an
// Adobe marker: a reader following that convention sees TwoToneRgb again.
inline Bytes MakeJpeg(int w, int h, int channels = 3, int quality = 85) {
  Bytes px = TwoToneRgb(w, h);
  int format = TJPF_RGB;
  int subsamp = TJSAMP_420;
  if (channels == 1) {
    Bytes gray(static_cast<size_t>(w) * h);
    for (size_t i = 0; i < gray.size(); ++i) gray[i] = px[i * 3];
    px.swap(gray);
    format = TJPF_GRAY;
    subsamp = TJSAMP_GRAY;
  } else if (channels == 4) {
    Bytes cmyk(static_cast<size_t>(w) * h * 4);
    for (size_t i = 0; i < cmyk.size() / 4; ++i) {
      for (int c = 0; c < 3; ++c) cmyk[i * 4 + c] = px[i * 3 + c];
      cmyk[i * 4 + 3] = 255;
    }
    px.swap(cmyk);
    format = TJPF_CMYK;
  }
  return EncodeJpeg(px, w, h, format, subsamp, quality);
}

struct JpegInfo {
  int width = 0;
  int height = 0;
  int colorspace = -1;  // TJCS_*
  std::string error;    // empty when the file decoded
  Bytes rgb;            // the decoded pixels (RGB; empty for CMYK files)
};

// Decodes `jpeg` fully with TurboJPEG, independently of the code under test.
inline JpegInfo DecodeJpegIndependently(const Bytes& jpeg) {
  JpegInfo info;
  tjhandle tj = tjInitDecompress();
  int subsamp = 0;
  if (tjDecompressHeader3(tj, jpeg.data(), jpeg.size(), &info.width, &info.height, &subsamp,
                          &info.colorspace) != 0) {
    info.error = tjGetErrorStr2(tj);
  } else {
    const bool cmyk = info.colorspace == TJCS_CMYK || info.colorspace == TJCS_YCCK;
    const int format = cmyk ? TJPF_CMYK : TJPF_RGB;
    Bytes px(static_cast<size_t>(info.width) * info.height * (cmyk ? 4 : 3));
    if (tjDecompress2(tj, jpeg.data(), jpeg.size(), px.data(), info.width, 0, info.height, format,
                      TJFLAG_STOPONWARNING) != 0) {
      info.error = tjGetErrorStr2(tj);
    } else if (!cmyk) {
      info.rgb = std::move(px);
    }
  }
  tjDestroy(tj);
  return info;
}

// `jpeg` with a segment (marker, length, payload) inserted right after SOI, so it becomes
// the first segment.
inline Bytes WithSegmentFirst(const Bytes& jpeg, uint8_t marker, const Bytes& payload) {
  const size_t length = payload.size() + 2;
  // Sized once and filled by copies: GCC 12 takes growing inserts here for writes out of bounds.
  Bytes out(jpeg.size() + length + 2);
  std::copy(jpeg.begin(), jpeg.begin() + 2, out.begin());
  out[2] = 0xFF;
  out[3] = marker;
  out[4] = static_cast<uint8_t>(length >> 8);
  out[5] = static_cast<uint8_t>(length & 0xFF);
  std::copy(payload.begin(), payload.end(), out.begin() + 6);
  std::copy(jpeg.begin() + 2, jpeg.end(), out.begin() + 6 + static_cast<ptrdiff_t>(payload.size()));
  return out;
}

// `jpeg` with the width and height fields of its first frame header (SOF0..SOF2) replaced;
// the scan data stays that of the original size.
inline Bytes WithDeclaredSize(Bytes jpeg, int w, int h) {
  for (size_t i = 2; i + 9 < jpeg.size();) {
    if (jpeg[i] != 0xFF) throw std::runtime_error("WithDeclaredSize: not at a marker");
    const uint8_t marker = jpeg[i + 1];
    const size_t length = static_cast<size_t>(jpeg[i + 2]) << 8 | jpeg[i + 3];
    if (marker >= 0xC0 && marker <= 0xC2) {
      jpeg[i + 5] = static_cast<uint8_t>(h >> 8);
      jpeg[i + 6] = static_cast<uint8_t>(h & 0xFF);
      jpeg[i + 7] = static_cast<uint8_t>(w >> 8);
      jpeg[i + 8] = static_cast<uint8_t>(w & 0xFF);
      return jpeg;
    }
    i += 2 + length;
  }
  throw std::runtime_error("WithDeclaredSize: no frame header");
}

// An APP1 payload: "Exif\0\0" and a little-endian TIFF block whose IFD0 holds one entry
// (Orientation, `orientation`) and links to an IFD1 with JPEGInterchangeFormat/Length pointing
// at `preview`. Without a preview, IFD0 links to no IFD1.
inline Bytes ExifPayload(const Bytes& preview, uint16_t orientation = 1) {
  Bytes tiff = {'I', 'I', 42, 0, 8, 0, 0, 0};
  auto u16 = [&tiff](uint32_t v) {
    tiff.push_back(static_cast<uint8_t>(v));
    tiff.push_back(static_cast<uint8_t>(v >> 8));
  };
  auto u32 = [&](uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  };
  auto entry = [&](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
    u16(tag);
    u16(type);
    u32(count);
    u32(value);
  };
  constexpr uint32_t kIfd0 = 8, kIfd0Size = 2 + 12 + 4, kIfd1 = kIfd0 + kIfd0Size;
  constexpr uint32_t kIfd1Size = 2 + 2 * 12 + 4, kPreview = kIfd1 + kIfd1Size;
  u16(1);
  entry(0x0112, 3, 1, orientation);  // Orientation, SHORT
  u32(preview.empty() ? 0 : kIfd1);
  if (!preview.empty()) {
    u16(2);
    entry(0x0201, 4, 1, kPreview);                               // JPEGInterchangeFormat
    entry(0x0202, 4, 1, static_cast<uint32_t>(preview.size()));  // ...Length
    u32(0);
    tiff.insert(tiff.end(), preview.begin(), preview.end());
  }
  Bytes payload(6 + tiff.size());
  std::memcpy(payload.data(), "Exif\0\0", 6);
  std::copy(tiff.begin(), tiff.end(), payload.begin() + 6);
  return payload;
}

inline Bytes XmpPayload() {
  const std::string text =
      "http://ns.adobe.com/xap/1.0/" + std::string(1, '\0') +
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
      "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"/></x:xmpmeta>";
  return Bytes(text.begin(), text.end());
}

struct GifFrame {
  int screen_width = 0;
  int screen_height = 0;
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  bool interlace = false;
  int transparent = -1;  // palette index, or -1
};

// The palette index MakeGif puts at (x, y) of the frame: a pattern every row of which differs,
// so that a wrongly interlaced decode shows.
inline uint8_t GifIndexAt(int x, int y) { return static_cast<uint8_t>((x / 3 + y * 5) % 16); }

// A GIF of one frame placed as `frame` says, with a 16-colour global palette (index i is grey
// level i * 16) and the GifIndexAt pattern.
inline Bytes MakeGif(const GifFrame& frame) {
  Bytes out;
  auto write = [](GifFileType* gif, const GifByteType* data, int len) -> int {
    auto* sink = static_cast<Bytes*>(gif->UserData);
    sink->insert(sink->end(), data, data + len);
    return len;
  };
  int err = 0;
  GifFileType* gif = EGifOpen(&out, write, &err);
  if (gif == nullptr) throw std::runtime_error("EGifOpen failed");
  GifColorType colours[16];
  for (int i = 0; i < 16; ++i) {
    const auto v = static_cast<GifByteType>(i * 16);
    colours[i] = {v, v, v};
  }
  ColorMapObject* map = GifMakeMapObject(16, colours);
  bool ok = EGifPutScreenDesc(gif, frame.screen_width, frame.screen_height, 4, 0, map) == GIF_OK;
  if (ok && frame.transparent >= 0) {
    GraphicsControlBlock gcb{};
    gcb.TransparentColor = frame.transparent;
    GifByteType ext[4];
    const size_t n = EGifGCBToExtension(&gcb, ext);
    ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(n), ext) == GIF_OK;
  }
  ok = ok && EGifPutImageDesc(gif, frame.left, frame.top, frame.width, frame.height,
                              frame.interlace, nullptr) == GIF_OK;
  std::vector<GifPixelType> row(static_cast<size_t>(frame.width));
  auto put_row = [&](int y) {
    for (int x = 0; x < frame.width; ++x) row[x] = GifIndexAt(x, y);
    ok = ok && EGifPutLine(gif, row.data(), frame.width) == GIF_OK;
  };
  if (frame.interlace) {
    // giflib writes lines in the order given: the interlaced order is the caller's job.
    const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass) {
      for (int y = start[pass]; y < frame.height; y += step[pass]) put_row(y);
    }
  } else {
    for (int y = 0; y < frame.height; ++y) put_row(y);
  }
  GifFreeMapObject(map);
  ok = EGifCloseFile(gif, &err) == GIF_OK && ok;
  if (!ok) throw std::runtime_error("writing the GIF failed");
  return out;
}

// A MakeGif file (without transparency) whose logical screen and first frame declare w x h;
// the image data stays that of the original frame.
inline Bytes GifWithDeclaredSize(Bytes gif, uint16_t w, uint16_t h) {
  constexpr size_t kDescriptor = 13 + 16 * 3;  // header, screen, global palette
  if (gif.size() < kDescriptor + 10 || gif[kDescriptor] != 0x2C) {
    throw std::runtime_error("GifWithDeclaredSize: no image descriptor where expected");
  }
  for (size_t at : {size_t{6}, kDescriptor + 5}) {
    gif[at] = static_cast<uint8_t>(w & 0xFF);
    gif[at + 1] = static_cast<uint8_t>(w >> 8);
    gif[at + 2] = static_cast<uint8_t>(h & 0xFF);
    gif[at + 3] = static_cast<uint8_t>(h >> 8);
  }
  return gif;
}

// Replaces the width and height of a PNG's IHDR (and its CRC).
inline Bytes PngWithDeclaredSize(Bytes png, uint32_t w, uint32_t h) {
  if (png.size() < 33 || std::memcmp(&png[12], "IHDR", 4) != 0) {
    throw std::runtime_error("PngWithDeclaredSize: no IHDR");
  }
  for (int i = 0; i < 4; ++i) {
    png[16 + i] = static_cast<uint8_t>(w >> (24 - 8 * i));
    png[20 + i] = static_cast<uint8_t>(h >> (24 - 8 * i));
  }
  const uLong crc = crc32(0, &png[12], 17);
  for (int i = 0; i < 4; ++i) png[29 + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
  return png;
}

// The chunk types of a PNG file in order ("IHDR", ..., "IEND"); stops at a damaged length.
inline std::vector<std::string> PngChunkTypes(const Bytes& png) {
  std::vector<std::string> types;
  for (size_t i = 8; i + 12 <= png.size();) {
    const size_t length = static_cast<size_t>(png[i]) << 24 |
                          static_cast<size_t>(png[i + 1]) << 16 |
                          static_cast<size_t>(png[i + 2]) << 8 | png[i + 3];
    types.emplace_back(reinterpret_cast<const char*>(&png[i + 4]), 4);
    i += 12 + length;
  }
  return types;
}

}  // namespace core::testing
