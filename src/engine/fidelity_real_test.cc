// What results carry from their originals, with the real tools: PNG results keep the source's
// colour chunks byte for byte right after IHDR, WebP results the source's RGB profile and its
// EXIF (no preview, orientation 1), JPEG results resized to requested dimensions their ICC
// segments, in every path (plain, target size, dimensions); animated PNGs are refused whole;
// a grey profile that a result cannot carry is applied to its colours, and the result is
// untagged. Assertions are invariants (profile bytes, chunk order, frame count, colours as a
// colour-managed viewer shows them), never tool bytes.
#include <gtest/gtest.h>
#include <lcms2.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "engine/error_kinds.h"
#include "engine/pipeline.h"
#include "format/exif_thumbnail.h"
#include "format/icc_profile.h"
#include "format/jpg_chunks.h"
#include "format/png_colour.h"
#include "format/png_layout.h"
#include "format/webp_container.h"
#include "imaging/execute.h"
#include "imaging/image_decode.h"
#include "imaging/png_encode.h"
#include "testing/byte_builders.h"
#include "testing/file_text.h"
#include "testing/format_named.h"
#include "testing/grey_profile.h"
#include "testing/image_fixture.h"
#include "testing/output_capture.h"
#include "testing/temp_dir.h"

namespace core::engine {
namespace {

namespace fs = std::filesystem;
using namespace testing::bytes;

const util::TempRecords kNoRecords;
// The files this file's runs work on, shared by its tests as by a process.
PathRegistry testPaths;
const std::string kIccDir = "/usr/share/color/icc/";

Bytes Corpus(const std::string& name) {
  return testing::ReadFileBytes(std::string(CORE_CORPUS_DIR) + "/" + name);
}

Bytes IccpChunk(const Bytes& profile) {
  return PngChunk("iCCP", Cat({Of("profile"), Bytes{0, 0}, Deflate(profile)}));
}

// `png` with `chunks` inserted directly after IHDR and its own colour chunks left out.
Bytes WithChunksAfterIhdr(const Bytes& png, std::initializer_list<Bytes> chunks) {
  Bytes out = PngSignature();
  for (const format::PngChunkView& c : format::ListPngChunks(png).chunks) {
    if (c.type == "iCCP" || c.type == "sRGB" || c.type == "gAMA" || c.type == "cHRM") continue;
    out.insert(out.end(), c.whole.begin(), c.whole.end());
    if (c.type == "IHDR") {
      for (const Bytes& extra : chunks) out = Cat({out, extra});
    }
  }
  return out;
}

// A PNG of two frames: the still picture's IDAT as frame 0 and again as frame 1; its acTL
// declares `declared` frames.
Bytes TwoFrameApng(const Bytes& still, uint32_t declared = 2) {
  Bytes out = PngSignature();
  uint32_t seq = 0;
  auto fctl = [&seq](const Bytes& ihdr) {
    Bytes d;
    PutBE32(d, seq++);
    d.insert(d.end(), ihdr.begin(), ihdr.begin() + 8);  // width, height
    PutBE32(d, 0);
    PutBE32(d, 0);
    d.insert(d.end(), {0, 1, 0, 10, 0, 0});  // 1/10 s, no dispose, source blend
    return PngChunk("fcTL", d);
  };
  Bytes ihdr, idat;
  for (const format::PngChunkView& c : format::ListPngChunks(still).chunks) {
    if (c.type == "IHDR") ihdr.assign(c.data.begin(), c.data.end());
    if (c.type == "IDAT") idat.insert(idat.end(), c.data.begin(), c.data.end());
  }
  Bytes actl;
  PutBE32(actl, declared);
  PutBE32(actl, 0);
  out = Cat({out, PngChunk("IHDR", ihdr), PngChunk("acTL", actl), fctl(ihdr),
             PngChunk("IDAT", idat), fctl(ihdr)});
  Bytes fdat;
  PutBE32(fdat, seq++);
  fdat.insert(fdat.end(), idat.begin(), idat.end());
  return Cat({out, PngChunk("fdAT", fdat), PngChunk("IEND", {})});
}

// A JPEG carrying an EXIF block (orientation 6, a preview) and `profile` in two APP2 segments.
Bytes TaggedJpeg(int w, int h, const Bytes& profile) {
  Bytes jpeg = testing::MakeJpeg(w, h);
  Bytes exif = testing::ExifPayload(Filler(300));
  exif[6 + 8 + 2 + 8] = 6;
  const Bytes key = Of(std::string_view("ICC_PROFILE\0", 12));
  const size_t half = profile.size() / 2;
  const Bytes first(profile.begin(), profile.begin() + static_cast<ptrdiff_t>(half));
  const Bytes second(profile.begin() + static_cast<ptrdiff_t>(half), profile.end());
  return Cat({Marker(0xD8), Segment(0xE1, exif), Segment(0xE2, Cat({key, Bytes{1, 2}, first})),
              Segment(0xE2, Cat({key, Bytes{2, 2}, second})), Bytes(jpeg.begin() + 2, jpeg.end())});
}

// The grey level of every pixel of an image whose pixels are grey: one channel of them.
std::vector<uint8_t> GreyLevels(const imaging::Image& image) {
  std::vector<uint8_t> out;
  const int channels = imaging::ChannelsOf(image.format);
  for (size_t i = 0; i < image.pixels.size(); i += static_cast<size_t>(channels)) {
    const uint8_t v = image.pixels[i];
    out.push_back(image.format == imaging::PixelFormat::kPaletted8 ? image.palette[v].g
                  : channels == 1                                  ? v
                                                                   : image.pixels[i + 1]);
  }
  return out;
}

// Every pixel as red, green, blue, as shown on a white page where transparent.
std::vector<uint8_t> RgbOf(const imaging::Image& image) {
  std::vector<uint8_t> out;
  const int channels = imaging::ChannelsOf(image.format);
  for (size_t i = 0; i < image.pixels.size(); i += static_cast<size_t>(channels)) {
    const uint8_t* p = &image.pixels[i];
    if (image.format == imaging::PixelFormat::kPaletted8) {
      const imaging::PaletteEntry& e = image.palette[*p];
      out.insert(out.end(), {e.r, e.g, e.b});
    } else if (channels < 3) {
      out.insert(out.end(), {p[0], p[0], p[0]});
    } else {
      out.insert(out.end(), {p[0], p[1], p[2]});
    }
  }
  return out;
}

// Grey levels as a colour-managed viewer shows them through `profile`: sRGB, by lcms2.
std::vector<uint8_t> RenderedThrough(const Bytes& profile, const std::vector<uint8_t>& grey) {
  cmsHPROFILE in =
      cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size()));
  cmsHPROFILE out = cmsCreate_sRGBProfile();
  cmsHTRANSFORM t = cmsCreateTransform(in, TYPE_GRAY_8, out, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
  std::vector<uint8_t> rgb(grey.size() * 3);
  if (t != nullptr)
    cmsDoTransform(t, grey.data(), rgb.data(), static_cast<cmsUInt32Number>(grey.size()));
  if (t != nullptr) cmsDeleteTransform(t);
  cmsCloseProfile(in);
  cmsCloseProfile(out);
  return rgb;
}

// PSNR in dB of two renderings of one size; 99 for equal ones.
double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  EXPECT_EQ(a.size(), b.size());
  if (a.size() != b.size() || a.empty()) return 0;
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += (a[i] - b[i]) * (a[i] - b[i]);
  if (sum == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 * static_cast<double>(a.size()) / sum);
}

// A PNG or WebP file decoded (a WebP by Debian's dwebp).
imaging::Image Decoded(const Bytes& file, const testing::TempDir& dir) {
  if (format::DetectBytesFormat(file) == format::ImageFormat::kPng) {
    auto image = imaging::DecodeImage(file);
    EXPECT_FALSE(image.err) << image.err.Text();
    return image.value;
  }
  const std::string webp = dir.Write("decode.webp", file);
  const std::string png = dir.Path("decoded.png");
  imaging::ExecuteResult r = imaging::ToolRunner("/usr/bin").Execute("dwebp", {webp, "-o", png});
  EXPECT_TRUE(r.exitedZero) << r.err.Text();
  auto image = imaging::openImage(png);
  EXPECT_FALSE(image.err) << image.err.Text();
  return image.value;
}

struct Path {
  const char* name;
  uint64_t targetSize;  // 0: none
  uint64_t width, height;
};

class FidelityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(tools_.folder() + "/pngquant-mod")) << "run scripts/setup.sh";
  }

  // Compresses `source` written as in<ext> into out<ext or .webp>; returns the output's bytes.
  Bytes Run(const Bytes& source, const std::string& format, const std::string& toFormat,
            const Path& path, util::Error* err = nullptr) {
    const std::string ext = "." + format;
    const std::string input = dir_.Write("in" + ext, source);
    const std::string output = dir_.Path(toFormat.empty() ? "out" + ext : "out.webp");
    fs::remove(output);
    CompressOptions options{"", toFormat, path.targetSize, path.width, path.height};
    util::Error e = doCompress(tools_, kNoRecords, testPaths, testing::FormatNamed(format),
                               ParseTargetFormat(toFormat), input, output, &options)
                        .err;
    if (err != nullptr) {
      *err = e;
    } else {
      EXPECT_FALSE(e) << path.name << ": " << e.Text();
    }
    EXPECT_EQ(testing::ReadFileBytes(input), source) << path.name;
    return fs::exists(output) ? testing::ReadFileBytes(output) : Bytes();
  }

  testing::OutputCapture capture_;
  testing::TempDir dir_;
  const imaging::ToolRunner tools_{std::string(CORE_SOURCE_DIR) + "/tools/bin"};
};

// Types in order, and the bytes of every chunk of the four colour types.
struct PngShape {
  std::vector<std::string> types;
  std::map<std::string, std::vector<Bytes>> colour;
};

PngShape ShapeOf(const Bytes& png) {
  PngShape s;
  for (const format::PngChunkView& c : format::ListPngChunks(png).chunks) {
    s.types.emplace_back(c.type);
    if (c.type == "iCCP" || c.type == "sRGB" || c.type == "gAMA" || c.type == "cHRM") {
      s.colour[std::string(c.type)].emplace_back(c.whole.begin(), c.whole.end());
    }
  }
  return s;
}

TEST_F(FidelityTest, PngResultsCarryTheSourceColourChunksInEveryPath) {
  const Bytes iccp = IccpChunk(testing::ReadFileBytes(kIccDir + "compatibleWithAdobeRGB1998.icc"));
  const Bytes gama = PngChunk("gAMA", {0, 0, 0x8C, 0xA0});
  const Bytes photo = Corpus("png/photo-no-ancillary.png");
  const Bytes palette = Corpus("png/basn3p08-pal8.png");
  const Path paths[] = {{"plain", 0, 0, 0},
                        {"target size", photo.size() / 3, 0, 0},
                        {"dimensions", 1000000, 156, 221}};
  for (const Path& path : paths) {
    for (const Bytes* base : {&photo, &palette}) {
      SCOPED_TRACE(std::string(path.name) + (base == &photo ? " photo" : " palette"));
      const Bytes source = WithChunksAfterIhdr(*base, {gama, iccp});
      const Bytes out = Run(source, "png", "", path);
      const PngShape shape = ShapeOf(out);
      ASSERT_GE(shape.types.size(), 4u);
      EXPECT_EQ(shape.types[1], "gAMA");
      EXPECT_EQ(shape.types[2], "iCCP");
      EXPECT_EQ(shape.colour.at("iCCP"), std::vector<Bytes>{iccp});
      EXPECT_EQ(shape.colour.at("gAMA"), std::vector<Bytes>{gama});
      EXPECT_EQ(shape.colour.count("sRGB"), 0u);
      // The size the search aimed at is the size of the file with its profile.
      if (path.targetSize > 0 && path.width == 0) {
        EXPECT_LE(out.size(), path.targetSize);
      }
    }
  }
}

TEST_F(FidelityTest, WebpResultsCarryTheRgbProfileAndExifWithoutPreviewUpright) {
  const Bytes adobe = testing::ReadFileBytes(kIccDir + "compatibleWithAdobeRGB1998.icc");
  const Bytes prophoto = Corpus("png/iccp-prophoto.png");
  struct Case {
    const char* name;
    Bytes source;
    const char* format;
    Bytes profile;  // what the result must carry
    bool exif;
  } cases[] = {
      {"Adobe RGB JPEG", TaggedJpeg(320, 240, adobe), "jpg", adobe, true},
      {"PNG with a profile",
       WithChunksAfterIhdr(Corpus("png/photo-no-ancillary.png"), {IccpChunk(adobe)}), "png", adobe,
       false},
      {"grey profile left out", Corpus("jpeg/gray-icc-gamma22.jpg"), "jpg", {}, true},
  };
  for (const Case& c : cases) {
    for (const char* to : {"webp_lossy", "webp_lossless"}) {
      SCOPED_TRACE(std::string(c.name) + " " + to);
      const Bytes out = Run(c.source, c.format, to, {"plain", 0, 0, 0});
      auto [layout, err] = format::DescribeWebp(out);
      ASSERT_FALSE(err) << err.Text();
      std::map<std::string, Bytes> payload;
      for (size_t i = 0; i < layout.chunks.size(); ++i) {
        payload[layout.chunks[i]].assign(layout.payloads[i].begin(), layout.payloads[i].end());
      }
      EXPECT_EQ(payload["ICCP"], c.profile);
      EXPECT_EQ(payload.count("EXIF"), c.exif ? 1u : 0u);
      if (c.exif) {
        auto [tiff, terr] = format::parseTiff(payload["EXIF"]);
        ASSERT_FALSE(terr);
        EXPECT_EQ(tiff.Ifds.size(), 1u);  // no preview
        // Orientation, when there is one, is 1 (in either byte order).
        const std::string tree = TagTree(payload["EXIF"]);
        const size_t at = tree.find("0/274 ");
        if (at != std::string::npos) {
          EXPECT_TRUE(tree.compare(at, 15, "0/274 3 1: 0100") == 0 ||
                      tree.compare(at, 15, "0/274 3 1: 0001") == 0)
              << tree;
        }
      }
    }
  }
}

TEST_F(FidelityTest, JpegResultsKeepTheirProfileAtRequestedDimensions) {
  const Bytes adobe = testing::ReadFileBytes(kIccDir + "compatibleWithAdobeRGB1998.icc");
  const Bytes source = TaggedJpeg(800, 600, adobe);
  const Path paths[] = {
      {"plain", 0, 0, 0}, {"target size", 12000, 0, 0}, {"dimensions", 200000, 400, 300}};
  for (const Path& path : paths) {
    SCOPED_TRACE(path.name);
    const Bytes out = Run(source, "jpg", "", path);
    auto chunks = format::ParseJPGChunks(out);
    ASSERT_FALSE(chunks.err);
    EXPECT_EQ(format::JpegIccProfile(chunks.value).value, adobe);
    if (path.targetSize > 0) {
      EXPECT_LE(out.size(), path.targetSize);
    }
  }
}

TEST_F(FidelityTest, AnimatedPngIsRefusedInEveryPathAndLeftAlone) {
  const Bytes apng = TwoFrameApng(Corpus("png/basn2c08-rgb8.png"));
  const std::pair<const char*, Path> runs[] = {{"", {"plain", 0, 0, 0}},
                                               {"", {"target size", 100, 0, 0}},
                                               {"", {"dimensions", 5000, 16, 16}},
                                               {"webp_lossy", {"webp lossy", 0, 0, 0}},
                                               {"webp_lossless", {"webp lossless", 0, 0, 0}}};
  for (const auto& [to, path] : runs) {
    util::Error err;
    const Bytes out = Run(apng, "png", to, path, &err);
    EXPECT_EQ(err, errorFormatNotSupported) << path.name;
    EXPECT_TRUE(out.empty()) << path.name;
  }
  // One frame declared is a still picture and compresses.
  util::Error err;
  Run(TwoFrameApng(Corpus("png/basn2c08-rgb8.png"), 1), "png", "", {"one frame", 0, 0, 0}, &err);
  EXPECT_FALSE(err) << err.Text();
}

// A grey profile fits neither a WebP nor a palette PNG: the result's colours are converted
// through it, and it carries no profile. Shown, it matches the source shown through its
// profile as well as (within 0.1 dB) the same tools' result of the untagged source would when
// shown through the profile, and far better than the stored grey values would.
TEST_F(FidelityTest, GreyProfilesAreAppliedWhereResultsCannotCarryThem) {
  const Bytes profile = testing::LinearGreyProfile();
  const Bytes key = Of(std::string_view("ICC_PROFILE\0", 12));
  const Bytes greyJpeg = Corpus("jpeg/gray-8bit.jpg");
  auto photo = imaging::DecodeImage(Corpus("jpeg/gray-icc-gamma22.jpg"));
  ASSERT_FALSE(photo.err);
  ASSERT_EQ(photo.value.format, imaging::PixelFormat::kGray8);
  const Bytes greyPng = imaging::PNGImageToBytes(photo.value).value;
  ASSERT_EQ(format::PngColourType(greyPng), 0);
  const Bytes taggedJpeg =
      testing::WithSegmentFirst(greyJpeg, 0xE2, Cat({key, Bytes{1, 1}, profile}));
  const Bytes taggedPng = WithChunksAfterIhdr(greyPng, {IccpChunk(profile)});
  struct Case {
    const char* name;
    bool png;        // the PNG source, else the JPEG
    const char* to;  // the target format
    uint64_t targetSize;
  } cases[] = {
      {"JPEG to lossy WebP", false, "webp_lossy", 0},
      {"JPEG to lossless WebP", false, "webp_lossless", 0},
      {"PNG to lossy WebP", true, "webp_lossy", 0},
      {"PNG to lossless WebP", true, "webp_lossless", 0},
      {"PNG to palette PNG", true, "", 0},
      // Met by the first result, so the search's result is the picture at its full size.
      {"PNG to palette PNG by size", true, "", greyPng.size()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const char* format = c.png ? "png" : "jpg";
    const Path path{c.targetSize > 0 ? "target size" : "plain", c.targetSize, 0, 0};
    const Bytes& untagged = c.png ? greyPng : greyJpeg;
    const Bytes out = Run(c.png ? taggedPng : taggedJpeg, format, c.to, path);
    const Bytes plain = Run(untagged, format, c.to, path);
    ASSERT_FALSE(out.empty());
    if (format::DetectBytesFormat(out) == format::ImageFormat::kPng) {
      EXPECT_EQ(format::PngColourType(out), 3);
      for (const char* type : format::kPngColourChunks) {
        EXPECT_EQ(ShapeOf(out).colour.count(type), 0u) << type;
      }
    } else {
      auto [layout, err] = format::DescribeWebp(out);
      ASSERT_FALSE(err) << err.Text();
      EXPECT_EQ(std::count(layout.chunks.begin(), layout.chunks.end(), "ICCP"), 0);
    }
    auto source = imaging::DecodeImage(untagged);
    ASSERT_FALSE(source.err);
    const std::vector<uint8_t> shownSource = RenderedThrough(profile, GreyLevels(source.value));
    const std::vector<uint8_t> shown = RgbOf(Decoded(out, dir_));
    const double managed = Psnr(shown, shownSource);
    const double kept =
        Psnr(RenderedThrough(profile, GreyLevels(Decoded(plain, dir_))), shownSource);
    const double ignored = Psnr(shown, RgbOf(source.value));
    std::printf(
        "%-28s managed %6.2f dB, untagged result through the profile %6.2f dB, "
        "stored values %6.2f dB\n",
        c.name, managed, kept, ignored);
    EXPECT_GE(managed, kept - 0.1);
    EXPECT_GE(managed, ignored + 6);
  }
}

}  // namespace
}  // namespace core::engine
