// The compressors with the real tools of tools/bin (made by scripts/setup.sh) on the corpus:
// outputs must decode with independent decoders, keep what they must keep and drop what they
// must drop. Invariants only, never the tools' exact bytes.
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <libexif/exif-data.h>
#include <spng.h>

#include <csetjmp>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "format/jpg_chunks.h"
#include "imaging/compress_gif.h"
#include "imaging/compress_jpeg.h"
#include "imaging/compress_png.h"
#include "imaging/compress_webp.h"
#include "testing/output_capture.h"
#include "testing/temp_dir.h"
#include "util/file.h"

namespace core::imaging {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// What a decoder found, so that one comparison covers dimensions and frame count. The JPEG and PNG
// decoders set only the first two fields and leave `frames` at 1.
struct Size {
  int width = 0;
  int height = 0;
  int frames = 1;
  bool operator==(const Size&) const = default;
};

// Lets GoogleTest print a readable size when a comparison fails. It must stay in the namespace of
// Size, where argument-dependent lookup finds it.
std::ostream& operator<<(std::ostream& os, const Size& s) {
  return os << s.width << "x" << s.height << " (" << s.frames << " frames)";
}

// Full decodes, so that a damaged entropy-coded segment or IDAT fails here.
std::optional<Size> DecodeJpeg(const Bytes& bytes) {
  struct Err {
    // Must stay the first member: libjpeg gives the callbacks a pointer to the manager alone, and
    // they cast it back to Err to reach `jump`.
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
  };
  jpeg_decompress_struct cinfo{};
  Err err{};
  // Declared ahead of setjmp: a longjmp must not skip a destructor.
  std::vector<JSAMPLE> row;
  // Fills in the whole manager, so it has to come before the two callbacks are replaced.
  cinfo.err = jpeg_std_error(&err.mgr);
  // libjpeg's default handler ends the process, and a replacement must not return to the library,
  // hence the jump.
  err.mgr.error_exit = [](j_common_ptr c) {
    std::longjmp(reinterpret_cast<Err*>(c->err)->jump, 1);
  };
  err.mgr.emit_message = [](j_common_ptr c, int level) {
    // A warning (corrupt data) counts as a failed decode as well.
    if (level < 0) std::longjmp(reinterpret_cast<Err*>(c->err)->jump, 1);
  };
  // Returns 0 at first and a nonzero value when a callback jumps back here. It must precede the
  // libjpeg calls that can fail. `cinfo` starts zeroed, so destroying it works even if its
  // creation was what failed.
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return std::nullopt;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, bytes.data(), bytes.size());
  jpeg_read_header(&cinfo, TRUE);
  jpeg_start_decompress(&cinfo);
  // The output dimensions are set by jpeg_start_decompress, so the row can't be sized any earlier.
  row.resize(static_cast<size_t>(cinfo.output_width) * cinfo.output_components);
  // jpeg_read_scanlines advances `output_scanline`, which is what ends this loop.
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW rows[1] = {row.data()};
    jpeg_read_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_decompress(&cinfo);
  Size size{static_cast<int>(cinfo.output_width), static_cast<int>(cinfo.output_height)};
  jpeg_destroy_decompress(&cinfo);
  return size;
}

std::optional<Size> DecodePng(const Bytes& bytes) {
  // The deleter frees the context on every return below.
  std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx(spng_ctx_new(0), spng_ctx_free);
  spng_ihdr ihdr{};
  size_t outSize = 0;
  // The order matters: the buffer must be set before the header can be read, and `outSize` must be
  // known before the pixels are allocated. RGBA8 takes four bytes a pixel whatever the source's
  // colour type, so 32x32 needs 4096 bytes.
  if (spng_set_png_buffer(ctx.get(), bytes.data(), bytes.size()) != 0 ||
      spng_get_ihdr(ctx.get(), &ihdr) != 0 ||
      spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &outSize) != 0) {
    return std::nullopt;
  }
  std::vector<uint8_t> pixels(outSize);
  if (spng_decode_image(ctx.get(), pixels.data(), outSize, SPNG_FMT_RGBA8, 0) != 0) {
    return std::nullopt;
  }
  return Size{static_cast<int>(ihdr.width), static_cast<int>(ihdr.height)};
}

std::optional<Size> DecodeGif(const Bytes& bytes) {
  // The read position lives here and reaches the callback through UserData, because a lambda used
  // as a C function pointer can't capture anything.
  struct Reader {
    const Bytes* bytes;
    size_t pos = 0;
  } reader{&bytes};
  auto read = [](GifFileType* gif, GifByteType* buf, int n) -> int {
    auto* r = static_cast<Reader*>(gif->UserData);
    // Near the end this hands out fewer bytes than asked. giflib takes a short count as a read
    // error, so a truncated file fails to decode and nothing is read past the vector.
    const size_t take = std::min(static_cast<size_t>(n), r->bytes->size() - r->pos);
    std::memcpy(buf, r->bytes->data() + r->pos, take);
    r->pos += take;
    return static_cast<int>(take);
  };
  int error = 0;
  GifFileType* gif = DGifOpen(&reader, read, &error);
  if (gif == nullptr) return std::nullopt;
  std::optional<Size> size;
  // The frame count is complete only after DGifSlurp has read the whole file. Width and height are
  // those of the logical screen, not of a single frame. The values are copied here because the
  // next call frees `gif`.
  if (DGifSlurp(gif) == GIF_OK) size = Size{gif->SWidth, gif->SHeight, gif->ImageCount};
  DGifCloseFile(gif, &error);
  return size;
}

Bytes Read(const std::string& path) {
  util::Result<Bytes> r = util::ReadWholeFile(path);
  // EXPECT rather than ASSERT, which can't be used in a function that returns a value. A failed
  // read marks the test as failed, and the caller goes on with whatever value came back.
  EXPECT_TRUE(r.err.ok()) << r.err.Text();
  return r.value;
}

struct Exif {
  bool present = false;
  size_t thumbnailSize = 0;
  std::string make;
};

Exif ReadExif(const Bytes& jpeg) {
  Exif exif;
  ExifData* data = exif_data_new_from_data(jpeg.data(), static_cast<unsigned>(jpeg.size()));
  if (data == nullptr) return exif;
  ExifEntry* make = exif_content_get_entry(data->ifd[EXIF_IFD_0], EXIF_TAG_MAKE);
  // EXIF data with entries but no make still counts as present; data whose first directory is
  // empty doesn't.
  exif.present = make != nullptr || data->ifd[EXIF_IFD_0]->count > 0;
  // libexif keeps the embedded thumbnail's length here, so 0 means that there is none.
  exif.thumbnailSize = data->size;
  if (make != nullptr) {
    char buf[256];
    // The text is copied into `exif` before exif_data_unref releases the data that `make` points
    // into.
    exif.make = exif_entry_get_value(make, buf, sizeof buf);
  }
  exif_data_unref(data);
  return exif;
}

// Tells whether an XMP segment is present. EXIF and XMP share the APP1 marker 0xE1, so the type
// alone doesn't decide; the payload must also begin with Adobe's namespace. Only the common start
// of that namespace is compared, so extended XMP segments match too. The size test keeps memcmp
// inside short segments.
bool HasXmpSegment(const Bytes& jpeg) {
  util::Result<format::JPGChunks> parsed = format::ParseJPGChunks(jpeg);
  EXPECT_TRUE(parsed.err.ok()) << parsed.err.Text();
  constexpr std::string_view kNs = "http://ns.adobe.com/";
  for (const auto& chunk : parsed.value.Chunks) {
    std::span<uint8_t> d = chunk->Data();
    if (chunk->Type() == 0xE1 && d.size() >= kNs.size() &&
        std::memcmp(d.data(), kNs.data(), kNs.size()) == 0) {
      return true;
    }
  }
  return false;
}

class CompressorsWithToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes GoogleTest skip the test body, so a missing folder gives this
    // one hint instead of a failure for each file.
    ASSERT_TRUE(fs::exists(tools_.folder() + "/cjpeg-mod"))
        << "no tool folder: run scripts/setup.sh (it makes tools/bin)";
  }

  static std::string Corpus(const std::string& name) { return CORE_CORPUS_DIR "/" + name; }

  const ToolRunner tools_{CORE_SOURCE_DIR "/tools/bin"};
  testing::TempDir dir_;
  testing::OutputCapture capture_;  // keeps the tools' log lines out of the test output
};

TEST_F(CompressorsWithToolsTest, JpegDecodesKeepsExifWithoutThumbnailAndDropsXmp) {
  struct Case {
    const char* file;
    bool hasThumbnail;  // the source carries an EXIF thumbnail
    bool hasXmp;        // and an XMP segment
    bool smaller;       // a typical photo: the output must be smaller
  };
  const Case cases[] = {
      {"jpeg/camera-nikon-d70-exifthumb.jpg", true, true, false},
      {"jpeg/camera-canon40d-exifthumb-icc.jpg", true, false, false},
      {"jpeg/camera-nikon-p6000-gps-xmp.jpg", true, true, true},
      {"jpeg/orientation-6.jpg", false, false, true},
      {"jpeg/xmp-icc-bluesquare.jpg", true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const Bytes source = Read(Corpus(c.file));
    const std::string out = dir_.Path("out.jpg");
    util::Result<Bytes> r = Cjpeg(tools_, Corpus(c.file), out);
    ASSERT_TRUE(r.err.ok()) << r.err.Text();
    const Bytes written = Read(out);
    // The returned bytes and the file must agree. As `out` is the same path for each case, this
    // also catches a file left over from the case before.
    EXPECT_EQ(written, r.value);

    const std::optional<Size> before = DecodeJpeg(source);
    ASSERT_TRUE(before.has_value());
    // An output that doesn't decode gives nullopt, which can't equal `before`, so this checks
    // decoding and size at once.
    EXPECT_EQ(DecodeJpeg(written), before);
    if (c.smaller) {
      EXPECT_LT(written.size(), source.size());
    }

    const Exif in = ReadExif(source);
    const Exif got = ReadExif(written);
    // The table's claims about the source are checked along with the output. If a source had no
    // thumbnail or XMP to begin with, finding none in the output would prove nothing.
    EXPECT_EQ(in.thumbnailSize > 0, c.hasThumbnail);
    EXPECT_EQ(got.present, in.present);
    EXPECT_EQ(got.make, in.make);
    EXPECT_EQ(got.thumbnailSize, 0u);
    EXPECT_EQ(HasXmpSegment(source), c.hasXmp);
    EXPECT_FALSE(HasXmpSegment(written));
  }
}

TEST_F(CompressorsWithToolsTest, JpegQualityChangesTheResult) {
  const std::string src = Corpus("jpeg/orientation-6.jpg");
  util::Result<Bytes> low = DoCjpeg(tools_, src, 20);
  util::Result<Bytes> high = DoCjpeg(tools_, src, 90);
  ASSERT_TRUE(low.err.ok() && high.err.ok());
  // A lower quality must shrink the file but leave the picture's dimensions alone.
  EXPECT_LT(low.value.size(), high.value.size());
  EXPECT_EQ(DecodeJpeg(low.value), DecodeJpeg(high.value));
}

TEST_F(CompressorsWithToolsTest, CorruptJpegGivesTheToolsTextNeverACrash) {
  struct Case {
    const char* file;
    const char* errPrefix;  // the error must start with this
    bool bytesBack;         // the tool's bytes come back with the error
  };
  const Case cases[] = {
      {"malformed/jpeg-fuzz-1.jpg", "exit status 1|", false},
      {"malformed/jpeg-corrupt-header.jpg", "exit status 1|", false},
      {"jpeg/edge-12bit.jpg", "exit status 1|", false},
      // Decoded as far as it goes; the tool warns on standard error and exits 0.
      {"malformed/jpeg-truncated.jpg", "Premature end of JPEG file", true},
      {"malformed/jpeg-progressive-truncated.jpeg", "Premature end of JPEG file", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    util::Result<Bytes> r = DoCjpeg(tools_, Corpus(c.file), 67);
    ASSERT_TRUE(r.err);
    // rfind with position 0 tries only the start of the text, which makes it a prefix test.
    EXPECT_EQ(r.err.Text().rfind(c.errPrefix, 0), 0u) << r.err.Text();
    // The text must go on after the prefix: a bare "exit status 1|" without the tool's own words
    // fails.
    EXPECT_GT(r.err.Text().size(), std::strlen(c.errPrefix));
    EXPECT_EQ(!r.value.empty(), c.bytesBack);
  }
}

TEST_F(CompressorsWithToolsTest, PngDecodesWithTheSameSize) {
  struct Case {
    const char* file;
    bool smaller;
  };
  const Case cases[] = {
      {"png/photo-no-ancillary.png", true},     // no colour chunk: finished by advpng
      {"png/srgb-palette-indexed.png", false},  // sRGB: finished by advdef
      {"png/basn6a08-rgba8.png", false},
      {"png/iccp-displayp3.png", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string out = dir_.Path("out.png");
    util::Result<Bytes> r = CompressPng(tools_, Corpus(c.file), out);
    ASSERT_TRUE(r.err.ok()) << r.err.Text();
    const Bytes source = Read(Corpus(c.file));
    const Bytes written = Read(out);
    const std::optional<Size> before = DecodePng(source);
    ASSERT_TRUE(before.has_value());
    // Equal dimensions only; the pixels are decoded but not compared.
    EXPECT_EQ(DecodePng(written), before);
    if (c.smaller) {
      EXPECT_LT(written.size(), source.size());
    }
  }

  util::Result<Bytes> bad =
      CompressPng(tools_, Corpus("malformed/png-truncated.png"), dir_.Path("x.png"));
  // Any exit status is accepted here; the text must only start with one.
  EXPECT_EQ(bad.err.Text().rfind("exit status ", 0), 0u) << bad.err.Text();
}

TEST_F(CompressorsWithToolsTest, GifDecodesToFileOrBytesAndResizes) {
  const std::string photo = Corpus("gif/static-photo-dithered.gif");
  const std::optional<Size> photoSize = DecodeGif(Read(photo));
  ASSERT_TRUE(photoSize.has_value());

  // Without options the result comes back as bytes; the resize below passes a GifOption that names
  // an output file.
  util::Result<Bytes> bytes = DoGifsicle(tools_, photo, nullptr);
  ASSERT_TRUE(bytes.err.ok()) << bytes.err.Text();
  EXPECT_EQ(DecodeGif(bytes.value), photoSize);
  EXPECT_LT(bytes.value.size(), Read(photo).size());

  const std::string animated = Corpus("gif/animated-loop.gif");
  const std::string out = dir_.Path("out.gif");
  ASSERT_TRUE(Gifsicle(tools_, animated, out).err.ok());
  const std::optional<Size> frames = DecodeGif(Read(out));
  // Size includes the frame count, so an animation that lost a frame fails here.
  EXPECT_EQ(frames, DecodeGif(Read(animated)));
  ASSERT_TRUE(frames.has_value());
  // Makes sure that the source really is animated; with a single frame the comparison above would
  // say nothing about keeping frames.
  EXPECT_GT(frames->frames, 1);

  const GifOption resize{out, 20, 10};
  ASSERT_TRUE(DoGifsicle(tools_, photo, &resize).err.ok());
  // `out` still held the animation, so a frame count of 1 also shows that the resize replaced the
  // file. The parentheses keep the macro from splitting the braces at their commas.
  EXPECT_EQ(DecodeGif(Read(out)), (Size{20, 10, 1}));

  util::Result<Bytes> bad =
      DoGifsicle(tools_, Corpus("malformed/gif-truncated-interlaced.gif"), nullptr);
  EXPECT_EQ(bad.err.Text().rfind("exit status 1|", 0), 0u) << bad.err.Text();
  EXPECT_TRUE(bad.value.empty());
}

TEST_F(CompressorsWithToolsTest, WebpOutputsAreRiffWebpFiles) {
  const char* files[] = {"jpeg/progressive-small.jpg", "png/basn6a08-rgba8.png",
                         "gif/static-opaque.gif", "gif/animated-loop.gif"};
  for (const char* file : files) {
    for (bool lossless : {false, true}) {
      SCOPED_TRACE(std::string(file) + (lossless ? " lossless" : " lossy"));
      const std::string out = dir_.Path("out.webp");
      // Removes the output of the previous round, which could otherwise pass for a new one.
      fs::remove(out);
      util::Result<Bytes> r = CompressWebp(tools_, Corpus(file), out, lossless);
      ASSERT_TRUE(r.err.ok()) << r.err.Text();
      const Bytes webp = Read(out);
      ASSERT_GE(webp.size(), 12u);
      EXPECT_EQ(std::string(webp.begin(), webp.begin() + 4), "RIFF");
      EXPECT_EQ(std::string(webp.begin() + 8, webp.begin() + 12), "WEBP");
      // The RIFF size is little-endian and counts what follows the first 8 bytes. Bytes 1A 02 00
      // 00 give 538, so the file must have 546 bytes. The top byte is widened to unsigned first,
      // because shifting a promoted int by 24 could reach its sign bit.
      const uint32_t riffSize = webp[4] | webp[5] << 8 | webp[6] << 16 | uint32_t{webp[7]} << 24;
      EXPECT_EQ(riffSize + 8, webp.size());
    }
  }
}

}  // namespace
}  // namespace core::imaging
