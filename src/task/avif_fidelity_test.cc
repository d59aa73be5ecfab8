// AVIF results with the real avifenc, in place and exported: each is decoded by avifdec, turned
// and mirrored by the rotation and mirroring that `avifdec --info` reports (avifdec does not
// apply them itself), and compared with its source as a viewer shows it: orientation, colour
// profile, alpha, dimensions, depth and modification time. A result that is not smaller leaves
// the original as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "engine/error_kinds.h"
#include "format/icc_profile.h"
#include "format/jpg_chunks.h"
#include "format/png_layout.h"
#include "imaging/execute.h"
#include "imaging/image_decode.h"
#include "imaging/webp_upright.h"
#include "task/cache_key.h"
#include "task/task_image.h"
#include "testing/byte_builders.h"
#include "testing/file_text.h"
#include "testing/output_capture.h"
#include "testing/temp_dir.h"

namespace core::task {
namespace {

namespace fs = std::filesystem;
using namespace testing::bytes;

std::atomic<uint64_t> avifIds{0};
const ImageShared avifShared{std::make_shared<engine::PathRegistry>(),
                             std::make_shared<util::Mutex>()};

Bytes Corpus(const std::string& name) {
  return testing::ReadFileBytes(std::string(CORE_CORPUS_DIR) + "/" + name);
}

// `png` with an iCCP chunk of `profile` right after IHDR.
Bytes WithProfile(const Bytes& png, const Bytes& profile) {
  Bytes out = PngSignature();
  for (const format::PngChunkView& c : format::ListPngChunks(png).chunks) {
    out.insert(out.end(), c.whole.begin(), c.whole.end());
    if (c.type == "IHDR") {
      out = Cat({out, PngChunk("iCCP", Cat({Of("wide"), Bytes{0, 0}, Deflate(profile)}))});
    }
  }
  return out;
}

// What `avifdec --info` reports of a file.
struct AvifFacts {
  int rotation = 0;  // irot: quarter turns anticlockwise
  int mirror = -1;   // imir: 0 top-to-bottom, 1 left-to-right; -1 none
  int iccBytes = 0;
  int depth = 0;
  std::string yuv;  // "YUV420", "YUV400", ...
  bool alpha = false;
};

AvifFacts InfoOf(const std::string& path) {
  imaging::ExecuteResult r = imaging::ToolRunner("/usr/bin").Execute("avifdec", {"--info", path});
  EXPECT_TRUE(r.exitedZero) << r.err.Text();
  const std::string text(r.output.begin(), r.output.end());
  AvifFacts f;
  std::smatch m;
  auto find = [&](const char* pattern) { return std::regex_search(text, m, std::regex(pattern)); };
  if (find(R"(irot \(Rotation\)\s*: (\d))")) f.rotation = std::stoi(m[1]);
  if (find(R"(imir \(Mirror\)\s*: Mode (\d))")) f.mirror = std::stoi(m[1]);
  if (find(R"(ICC Profile\s*: Present \((\d+) bytes\))")) f.iccBytes = std::stoi(m[1]);
  if (find(R"(Bit Depth\s*: (\d+))")) f.depth = std::stoi(m[1]);
  if (find(R"(Format\s*: (YUV\d+))")) f.yuv = m[1];
  f.alpha = find(R"(Alpha\s*: (Not premultiplied|Premultiplied))");
  return f;
}

// A picture as shown on a white page: red, green, blue per pixel.
struct Shown {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;
};

Shown OnWhite(const imaging::Image& image) {
  Shown s{image.width, image.height, {}};
  const int channels = imaging::ChannelsOf(image.format);
  for (size_t i = 0; i < image.pixels.size(); i += static_cast<size_t>(channels)) {
    const uint8_t* p = &image.pixels[i];
    uint8_t rgba[4];
    if (image.format == imaging::PixelFormat::kPaletted8) {
      const imaging::PaletteEntry& e = image.palette[*p];
      rgba[0] = e.r, rgba[1] = e.g, rgba[2] = e.b, rgba[3] = e.a;
    } else if (channels < 3) {
      rgba[0] = rgba[1] = rgba[2] = p[0];
      rgba[3] = channels == 2 ? p[1] : 255;
    } else {
      rgba[0] = p[0], rgba[1] = p[1], rgba[2] = p[2];
      rgba[3] = channels == 4 ? p[3] : 255;
    }
    for (int c = 0; c < 3; ++c) {
      s.rgb.push_back(
          static_cast<uint8_t>((rgba[c] * rgba[3] + 255 * (255 - rgba[3]) + 127) / 255));
    }
  }
  return s;
}

// The rotation, then the mirroring, as the file asks a viewer to apply them.
Shown Transformed(const Shown& in, int rotation, int mirror) {
  Shown s = in;
  for (int turn = 0; turn < rotation; ++turn) {
    // A quarter turn anticlockwise: the last column becomes the first row.
    Shown r{s.height, s.width, std::vector<uint8_t>(s.rgb.size())};
    for (int y = 0; y < r.height; ++y) {
      for (int x = 0; x < r.width; ++x) {
        const size_t from = (static_cast<size_t>(x) * s.width + (s.width - 1 - y)) * 3;
        std::copy_n(&s.rgb[from], 3, &r.rgb[(static_cast<size_t>(y) * r.width + x) * 3]);
      }
    }
    s = std::move(r);
  }
  if (mirror < 0) return s;
  Shown m = s;
  for (int y = 0; y < s.height; ++y) {
    for (int x = 0; x < s.width; ++x) {
      const int fx = mirror == 1 ? s.width - 1 - x : x;
      const int fy = mirror == 0 ? s.height - 1 - y : y;
      std::copy_n(&s.rgb[(static_cast<size_t>(fy) * s.width + fx) * 3], 3,
                  &m.rgb[(static_cast<size_t>(y) * s.width + x) * 3]);
    }
  }
  return m;
}

double Psnr(const Shown& a, const Shown& b) {
  if (a.width != b.width || a.height != b.height || a.rgb.empty()) return 0;
  double sum = 0;
  for (size_t i = 0; i < a.rgb.size(); ++i) sum += (a.rgb[i] - b.rgb[i]) * (a.rgb[i] - b.rgb[i]);
  if (sum == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 * static_cast<double>(a.rgb.size()) / sum);
}

// The AVIF at `path` as a viewer shows it.
Shown ShownAvif(const std::string& path, const AvifFacts& facts, const testing::TempDir& dir) {
  const std::string png = dir.Path("decoded.png");
  imaging::ExecuteResult r =
      imaging::ToolRunner("/usr/bin").Execute("avifdec", {"-d", "8", path, png});
  EXPECT_TRUE(r.exitedZero) << r.err.Text();
  auto image = imaging::openImage(png);
  EXPECT_FALSE(image.err) << image.err.Text();
  fs::remove(png);
  return Transformed(OnWhite(image.value), facts.rotation, facts.mirror);
}

timespec MtimeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mtim;
}

struct Source {
  const char* name;
  const char* file;  // the name it is compressed under
  Bytes bytes;
  // The source as shown: its stored pixels turned by `turns` quarter turns anticlockwise, or,
  // when `viaConverter`, the picture the WebP converter makes of it (sRGB, upright), whose own
  // tests compare it with independent renderings.
  int turns;
  bool viaConverter;
  size_t iccBytes;  // the profile the result carries (its size), 0 for none
  int depth;
  const char* yuv;
  bool alpha;
  double minPsnr;
};

class AvifFidelityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(std::string(CORE_SOURCE_DIR) + "/tools/bin/avifenc"))
        << "the tool folder is made by scripts/setup.sh";
  }

  std::shared_ptr<TaskImage> Image(const std::string& path, const Bytes& bytes,
                                   const std::string& outputDir) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    const timespec times[2] = {kOriginalTime, kOriginalTime};
    EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    auto img =
        NewTaskImage(avifIds, path, static_cast<int64_t>(bytes.size()), folders_, avifShared);
    auto options = std::make_shared<engine::CompressOptions>();
    options->output_dir = outputDir;
    options->format = "avif";
    img->SetOption(options);
    return img;
  }

  static constexpr timespec kOriginalTime{.tv_sec = 1234567890, .tv_nsec = 987654321};
  testing::OutputCapture capture_;
  testing::TempDir dir_;
  const ImageFoldersRef folders_ = std::make_shared<const ImageFolders>(
      ImageFolders{std::string(CORE_SOURCE_DIR) + "/tools/bin", dir_.Path("cache")});
};

TEST_F(AvifFidelityTest, ResultsLookLikeTheirOriginalsInPlaceAndExported) {
  const Bytes adobe = testing::ReadFileBytes("/usr/share/color/icc/compatibleWithAdobeRGB1998.icc");
  const Bytes oriented = Corpus("jpeg/orientation-6.jpg");
  const size_t orientedIcc =
      format::JpegIccProfile(format::ParseJPGChunks(oriented).value).value.size();
  ASSERT_GT(orientedIcc, 0u);
  // name, file, bytes, turns, via the converter, profile bytes, depth, layout, alpha, PSNR.
  const Source sources[] = {
      {"orientation 6", "a.jpg", oriented, 3, false, orientedIcc, 8, "YUV420", false, 30},
      {"wide-gamut profile", "b.png", WithProfile(Corpus("png/photo-no-ancillary.png"), adobe), 0,
       false, adobe.size(), 8, "YUV420", false, 30},
      {"grey with a profile", "c.jpg", Corpus("jpeg/gray-icc-gamma22.jpg"), 0, true, 0, 8, "YUV420",
       false, 30},
      {"grey", "d.jpg", Corpus("jpeg/gray-8bit.jpg"), 0, false, 0, 8, "YUV400", false, 30},
      // Thin red letters on black: 4:2:0 blurs their colour, while a negative or inks read
      // without the Adobe convention would be far below.
      {"CMYK", "e.jpg", Corpus("jpeg/cmyk-adobe-inverted.jpg"), 0, true, 0, 8, "YUV420", false, 20},
      {"RGBA PNG", "f.png", Corpus("png/srgb-rgba-photo.png"), 0, false, 0, 8, "YUV420", true, 30},
      {"16-bit PNG", "g.png", Corpus("png/basn6a16-rgba16.png"), 0, false, 0, 12, "YUV420", true,
       30},
  };

  for (const Source& s : sources) {
    for (const bool inPlace : {true, false}) {
      SCOPED_TRACE(std::string(s.name) + (inPlace ? ", in place" : ", exported"));
      const std::string folder = dir_.Path(inPlace ? "in-place" : "exported");
      const std::string path = folder + "/" + s.file;
      const std::string outDir = inPlace ? "" : dir_.Path("out");
      fs::create_directories(dir_.Path("out"));
      auto img = Image(path, s.bytes, outDir);
      const std::string avif = (inPlace ? path : outDir + "/" + s.file) + ".avif";

      // What a viewer shows of the original, taken before the original may go.
      auto stored = imaging::openImage(path);
      ASSERT_FALSE(stored.err) << stored.err.Text();
      Shown want = Transformed(OnWhite(stored.value), s.turns, -1);
      if (s.viaConverter) {
        auto upright = imaging::UprightPixels(format::DetectFileFormat(path).value, path);
        ASSERT_FALSE(upright.err) << upright.err.Text();
        want = OnWhite(upright.value);
      }

      ASSERT_EQ(img->Compress().Text(), "");
      EXPECT_EQ(img->CompressedImagePath(), avif);
      EXPECT_EQ(fs::exists(path), !inPlace);
      if (inPlace) {
        EXPECT_EQ(testing::ReadFileBytes(CacheFilePath(dir_.Path("cache"), kBackupFolder, path)),
                  s.bytes);
      } else {
        EXPECT_EQ(testing::ReadFileBytes(path), s.bytes);
      }
      const timespec mtime = MtimeOf(avif);
      EXPECT_EQ(mtime.tv_sec, kOriginalTime.tv_sec);
      EXPECT_EQ(mtime.tv_nsec, kOriginalTime.tv_nsec);
      EXPECT_LT(fs::file_size(avif), s.bytes.size());

      const AvifFacts facts = InfoOf(avif);
      EXPECT_EQ(static_cast<size_t>(facts.iccBytes), s.iccBytes);
      EXPECT_EQ(facts.depth, s.depth);
      EXPECT_EQ(facts.yuv, s.yuv);
      EXPECT_EQ(facts.alpha, s.alpha);
      const Shown got = ShownAvif(avif, facts, dir_);
      EXPECT_EQ(got.width, want.width);
      EXPECT_EQ(got.height, want.height);
      const double psnr = Psnr(got, want);
      std::printf("%-22s %-9s %7zu -> %6ju bytes, %5.2f dB\n", s.name,
                  inPlace ? "in place" : "exported", s.bytes.size(),
                  static_cast<uintmax_t>(fs::file_size(avif)), psnr);
      EXPECT_GE(psnr, s.minPsnr);

      // Restored, the original is back as it was and the result is gone.
      ASSERT_EQ(img->Restore().Text(), "");
      EXPECT_EQ(testing::ReadFileBytes(path), s.bytes);
      EXPECT_FALSE(fs::exists(avif));
    }
  }
}

TEST_F(AvifFidelityTest, AResultThatIsNotSmallerLeavesTheOriginal) {
  const Bytes tiny = Corpus("png/basn2c08-rgb8.png");
  for (const bool inPlace : {true, false}) {
    SCOPED_TRACE(inPlace ? "in place" : "exported");
    const std::string path = dir_.Path(inPlace ? "in-place/a.png" : "exported/a.png");
    const std::string outDir = inPlace ? "" : dir_.Path("out");
    fs::create_directories(dir_.Path("out"));
    auto img = Image(path, tiny, outDir);
    EXPECT_EQ(img->Compress(), engine::ErrorCompressLarger);
    EXPECT_FALSE(img->IsCompressed());
    EXPECT_EQ(testing::ReadFileBytes(path), tiny);
    EXPECT_FALSE(fs::exists(path + ".avif"));
    EXPECT_FALSE(fs::exists(dir_.Path("out/a.png.avif")));
    const timespec mtime = MtimeOf(path);
    EXPECT_EQ(mtime.tv_sec, kOriginalTime.tv_sec);
  }
}

// A GIF, and any image with a target size, are refused before a tool runs: the original stays
// as it was, no file is written under an .avif name and the cache keeps no backup.
TEST_F(AvifFidelityTest, GifsAndTargetSizesAreRefusedAndNothingIsWritten) {
  struct Case {
    const char* name;
    const char* file;
    Bytes bytes;
    uint64_t targetSize;
  };
  const Case cases[] = {
      {"a still GIF", "a.gif", Corpus("gif/static-photo-dithered.gif"), 0},
      {"an animated GIF", "b.gif", Corpus("gif/animated-loop.gif"), 0},
      {"a JPEG with a target size", "c.jpg", Corpus("jpeg/orientation-6.jpg"), 50000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_.Path(std::string("in/") + c.file);
    auto img = Image(path, c.bytes, "");
    auto options = std::make_shared<engine::CompressOptions>(*img->Option());
    options->targetSize = c.targetSize;
    img->SetOption(options);
    EXPECT_EQ(img->Compress(), engine::errorFormatNotSupported);
    EXPECT_EQ(testing::ReadFileBytes(path), c.bytes);
    EXPECT_FALSE(fs::exists(path + ".avif"));
    EXPECT_FALSE(fs::exists(CacheFilePath(dir_.Path("cache"), kBackupFolder, path)));
  }
}

}  // namespace
}  // namespace core::task
