/*
 * Turns the first frame of a GIF into palette indices plus a palette, or reads only the logical
 * screen size. giflib pulls its input through ReadBytes, which draws on the file or the memory
 * span behind a Reader. A full decode walks the records to the first image descriptor, checks the
 * frame, reads its rows and then builds the palette. The input is consumed strictly forwards, so
 * the record and row reads must keep this order.
 */
#include "imaging/image_decode_gif.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace core::imaging::internal {
namespace {

struct Reader {
  const ImageInput* in;
  size_t pos = 0;
};

// Input callback for giflib. At the end of the data it returns a short count, from which giflib
// raises its own read error.
int ReadBytes(GifFileType* gif, GifByteType* buffer, int length) {
  auto* reader = static_cast<Reader*>(gif->UserData);
  if (length <= 0) return 0;
  if (reader->in->file != nullptr) {
    return static_cast<int>(std::fread(buffer, 1, static_cast<size_t>(length), reader->in->file));
  }
  const auto bytes = reader->in->bytes;
  // n is capped by what is left, so pos never passes the size and the subtraction cannot wrap.
  // With 10 bytes, pos 8 and length 5, n is 2.
  const size_t n = std::min(static_cast<size_t>(length), bytes.size() - reader->pos);
  if (n > 0) std::memcpy(buffer, bytes.data() + reader->pos, n);
  reader->pos += n;
  return static_cast<int>(n);
}

struct GifClose {
  void operator()(GifFileType* gif) const {
    int ignored = 0;
    DGifCloseFile(gif, &ignored);
  }
};
using GifFile = std::unique_ptr<GifFileType, GifClose>;

util::Error GifError(int code) {
  const char* text = GifErrorString(code);
  return util::Error::New(std::string("gif: ") +
                          (text != nullptr ? text : "error " + std::to_string(code)));
}

// Opens the decoder, which reads the header and the logical screen descriptor.
util::Result<GifFile> OpenDecoder(Reader* reader) {
  int code = 0;
  GifFile gif(DGifOpen(reader, ReadBytes, &code));
  if (!gif) return {{}, GifError(code)};
  return {std::move(gif), {}};
}

// Skips to the first image descriptor, noting the transparent index of the graphic control
// extension that precedes it.
util::Error FindFirstFrame(GifFileType* gif, int* transparent) {
  *transparent = NO_TRANSPARENT_COLOR;
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(gif, &type) == GIF_ERROR) return GifError(gif->Error);
    switch (type) {
      case IMAGE_DESC_RECORD_TYPE:
        if (DGifGetImageDesc(gif) == GIF_ERROR) return GifError(gif->Error);
        return {};
      case EXTENSION_RECORD_TYPE: {
        int code = 0;
        GifByteType* block = nullptr;
        if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) return GifError(gif->Error);
        // block[0] is the length of the sub-block and its data follows. A block that giflib
        // rejects leaves the earlier index in place; a later valid one replaces it.
        if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr) {
          GraphicsControlBlock gcb;
          if (DGifExtensionToGCB(block[0], block + 1, &gcb) == GIF_OK) {
            *transparent = gcb.TransparentColor;
          }
        }
        // The remaining sub-blocks must be drained, or the next record type would be read from the
        // middle of this extension.
        while (block != nullptr) {
          if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return GifError(gif->Error);
        }
        break;
      }
      case TERMINATE_RECORD_TYPE:
        return util::Error::New("gif: no image");
      default:
        return util::Error::New("gif: unexpected record");
    }
  }
}

util::Error DecodeFirstFrame(GifFileType* gif, Image* image) {
  int transparent = NO_TRANSPARENT_COLOR;
  if (util::Error err = FindFirstFrame(gif, &transparent)) return err;
  const GifImageDesc& desc = gif->Image;
  // Past this test the frame has at least one pixel, which the max_element call below relies on.
  if (desc.Width <= 0 || desc.Height <= 0) return util::Error::New("gif: empty frame");
  if (desc.Left < 0 || desc.Top < 0 || desc.Left + desc.Width > gif->SWidth ||
      desc.Top + desc.Height > gif->SHeight) {
    return util::Error::New("gif: frame lies outside the logical screen");
  }
  if (util::Error err = CheckPixelLimit("gif", desc.Width, desc.Height)) return err;
  // A frame's own colour table takes precedence over the global one.
  const ColorMapObject* map = desc.ColorMap != nullptr ? desc.ColorMap : gif->SColorMap;
  if (map == nullptr || map->Colors == nullptr) return util::Error::New("gif: no colour table");

  image->x = desc.Left;
  image->y = desc.Top;
  image->width = desc.Width;
  image->height = desc.Height;
  image->format = PixelFormat::kPaletted8;
  image->pixels.resize(static_cast<size_t>(desc.Width) * desc.Height);
  auto read_row = [&](int y) -> util::Error {
    GifPixelType* row = image->pixels.data() + static_cast<size_t>(y) * desc.Width;
    if (DGifGetLine(gif, row, desc.Width) == GIF_ERROR) return GifError(gif->Error);
    return {};
  };
  if (desc.Interlace) {
    // Interlaced rows arrive in four passes. For a height of 10 the order is 0, 8, then 4, then 2,
    // 6, then 1, 3, 5, 7, 9.
    static constexpr int kStart[4] = {0, 4, 2, 1};
    static constexpr int kStep[4] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass) {
      for (int y = kStart[pass]; y < desc.Height; y += kStep[pass]) {
        if (util::Error err = read_row(y)) return err;
      }
    }
  } else {
    for (int y = 0; y < desc.Height; ++y) {
      if (util::Error err = read_row(y)) return err;
    }
  }

  // An index past the colour table is shown as opaque black rather than refusing the picture.
  const uint8_t max_index = *std::max_element(image->pixels.begin(), image->pixels.end());
  const size_t colours = static_cast<size_t>(std::max(map->ColorCount, 0));
  // With 4 colours and a highest index of 6 the palette gets 7 entries, and entries 4 to 6 keep
  // the default.
  image->palette.assign(std::max(colours, size_t{max_index} + 1), PaletteEntry{});
  for (size_t i = 0; i < colours && i < image->palette.size(); ++i) {
    image->palette[i] = {map->Colors[i].Red, map->Colors[i].Green, map->Colors[i].Blue, 255};
  }
  // NO_TRANSPARENT_COLOR is negative and fails the first test. An index past the palette is used
  // by no pixel and can be ignored.
  if (transparent >= 0 && static_cast<size_t>(transparent) < image->palette.size()) {
    image->palette[transparent].a = 0;
  }
  return {};
}

}  // namespace

util::Result<DecodeConfig> ReadGifConfig(const ImageInput& in) {
  Reader reader{&in};
  auto gif = OpenDecoder(&reader);
  if (gif.err) return {{}, gif.err};
  return {{gif.value->SWidth, gif.value->SHeight, "gif"}, {}};
}

util::Result<Image> DecodeGif(const ImageInput& in) {
  // Declared before the decoder so that it is destroyed after it: giflib keeps its address in
  // UserData.
  Reader reader{&in};
  auto gif = OpenDecoder(&reader);
  if (gif.err) return {{}, gif.err};
  Image image;
  try {
    if (util::Error err = DecodeFirstFrame(gif.value.get(), &image)) return {{}, err};
  } catch (const std::bad_alloc&) {
    return {{}, util::Error::New("gif: out of memory")};
  }
  return {std::move(image), {}};
}

}  // namespace core::imaging::internal
