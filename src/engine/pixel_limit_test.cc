#include "engine/pixel_limit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/error_kinds.h"
#include "engine/pipeline.h"
#include "testing/byte_builders.h"
#include "testing/file_text.h"
#include "testing/image_fixture.h"
#include "testing/recording_tool.h"
#include "testing/temp_dir.h"

namespace core::engine {
namespace {

namespace fs = std::filesystem;
using testing::bytes::Bytes;
using testing::bytes::Cat;

// Small files whose headers declare huge images, as an attacker makes them: nothing big is
// written or committed.
Bytes HugeGifScreen(uint16_t w, uint16_t h) {
  return testing::GifWithDeclaredSize(
      testing::MakeGif({.screen_width = 4, .screen_height = 4, .width = 4, .height = 4}), w, h);
}

// A 1-bit grey PNG header of w x h with a few compressed rows of data.
Bytes OneBitPng(uint32_t w, uint32_t h) {
  Bytes ihdr;
  testing::bytes::PutBE32(ihdr, w);
  testing::bytes::PutBE32(ihdr, h);
  ihdr.insert(ihdr.end(), {1, 0, 0, 0, 0});
  const Bytes rows((w / 8 + 1) * 4, 0);
  return Cat({testing::bytes::PngSignature(), testing::bytes::PngChunk("IHDR", ihdr),
              testing::bytes::PngChunk("IDAT", testing::bytes::Deflate(rows)),
              testing::bytes::PngChunk("IEND", {})});
}

Bytes HugeJpeg(int w, int h) { return testing::WithDeclaredSize(testing::MakeJpeg(16, 16), w, h); }

// A GIF of `frames` frames of fw x fh on a sw x sh screen: descriptors and minimal data only.
Bytes Animation(uint16_t sw, uint16_t sh, uint16_t fw, uint16_t fh, int frames) {
  auto le16 = [](int v) {
    return Bytes{static_cast<uint8_t>(v & 0xFF), static_cast<uint8_t>(v >> 8)};
  };
  Bytes gif = Cat({testing::bytes::Of("GIF89a"), le16(sw), le16(sh), {0, 0, 0}});
  for (int i = 0; i < frames; ++i) {
    gif = Cat({gif, {0x2C}, le16(0), le16(0), le16(fw), le16(fh), {0, 2, 1, 0, 0}});
  }
  gif.push_back(0x3B);
  return gif;
}

// The process's peak resident memory since the last reset, in bytes.
int64_t PeakRss() {
  std::ifstream status("/proc/self/status");
  std::string key;
  int64_t kib = 0;
  while (status >> key) {
    if (key == "VmHWM:") {
      status >> kib;
      return kib * 1024;
    }
  }
  return -1;
}

void ResetPeakRss() { std::ofstream("/proc/self/clear_refs") << "5"; }

const char* const kAllTools[] = {"cjpeg-mod", "pngquant-mod", "advpng",  "advdef",
                                 "gifsicle",  "cwebp",        "gif2webp"};

// Hostile images end with IMAGE_TOO_LARGE before any tool runs, without the process taking
// the memory their headers announce, and the original stays as it was. Images within the
// limits go on to their tools.
TEST(PixelLimitTest, ImagesOverTheLimitNeverReachATool) {
  struct Case {
    const char* name;
    Bytes file;
    format::ImageFormat format;
    const char* toFormat;
    uint64_t targetSize;
    bool refused;
  };
  const Case cases[] = {
      {"GIF screen 30000x30000", HugeGifScreen(30000, 30000), format::ImageFormat::kGif, "", 0,
       true},
      {"1-bit PNG 20000x20000", OneBitPng(20000, 20000), format::ImageFormat::kPng, "", 0, true},
      {"JPEG 20000x20000", HugeJpeg(20000, 20000), format::ImageFormat::kJpg, "", 0, true},
      {"JPEG 20000x20000, target size", HugeJpeg(20000, 20000), format::ImageFormat::kJpg, "",
       50000, true},
      {"PNG over the side limit", OneBitPng(70000, 2), format::ImageFormat::kPng, "", 0, true},
      {"animation whose frames together are over", Animation(12000, 12000, 12000, 12000, 2),
       format::ImageFormat::kGif, "", 0, true},
      {"frame larger than its screen", Animation(10, 10, 30000, 30000, 1),
       format::ImageFormat::kGif, "", 0, true},
      {"WebP wider than 16383", HugeJpeg(16384, 8), format::ImageFormat::kJpg, "webp_lossy", 0,
       true},
      {"same image kept as JPEG", HugeJpeg(16384, 8), format::ImageFormat::kJpg, "", 0, false},
      {"same image with a target size keeps JPEG", HugeJpeg(16384, 8), format::ImageFormat::kJpg,
       "webp_lossy", 50000, false},
      {"GIF screen 16384x16384 within the limit", HugeGifScreen(16384, 16384),
       format::ImageFormat::kGif, "", 0, false},
  };
  PathRegistry paths;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    testing::FakeToolFolder tools;
    std::vector<testing::RecordingTool*> recorded;
    for (const char* name : kAllTools) recorded.push_back(&tools.Add(name, {"", "", 3, {}}));
    const std::string input = dir.Path("image");
    std::ofstream(input, std::ios::binary)
        .write(reinterpret_cast<const char*>(c.file.data()),
               static_cast<std::streamsize>(c.file.size()));
    CompressOptions options;
    options.targetSize = c.targetSize;

    ResetPeakRss();
    auto [written, err] =
        doCompress(tools.runner(), util::TempRecords(), paths, c.format,
                   ParseTargetFormat(c.toFormat), input, dir.Path("out"), &options);
    EXPECT_LT(PeakRss(), int64_t{200} << 20);
    size_t runs = 0;
    for (const testing::RecordingTool* tool : recorded) runs += tool->Calls().size();
    if (c.refused) {
      EXPECT_TRUE(err == errorImageTooLarge) << err.Text();
      EXPECT_EQ(err.Text(), "IMAGE_TOO_LARGE");
      EXPECT_EQ(runs, 0u);
    } else {
      EXPECT_FALSE(err == errorImageTooLarge);
      EXPECT_GT(runs, 0u);
    }
    EXPECT_FALSE(written.committed);
    EXPECT_EQ(testing::ReadFileText(input), std::string(c.file.begin(), c.file.end()));
    // Nothing of the run is left beside the original.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  }
}

// The limit is a setting: the same small image passes or is refused by it, on its pixels and
// on its longest side; a header that does not read is left to the tools.
TEST(PixelLimitTest, LimitsComeFromTheSettings) {
  const ImageExtent extent{.width = 300,
                           .height = 200,
                           .maxFrameWidth = 300,
                           .maxFrameHeight = 200,
                           .maxFramePixels = 60000,
                           .totalPixels = 60000};
  imaging::ToolLimits limits;
  EXPECT_TRUE(CheckExtent(extent, limits, false).ok());
  limits.maxPixels = 59999;
  EXPECT_TRUE(CheckExtent(extent, limits, false) == errorImageTooLarge);
  limits.maxPixels = 60000;
  limits.maxSide = 299;
  EXPECT_TRUE(CheckExtent(extent, limits, false) == errorImageTooLarge);

  testing::TempDir dir;
  const std::string garbage = dir.Path("garbage.jpg");
  std::ofstream(garbage) << "\xFF\xD8 not really";
  EXPECT_TRUE(CheckPixelLimit(imaging::ToolRunner(dir.path()), format::ImageFormat::kJpg,
                              TargetFormat::kKeep, nullptr, garbage)
                  .ok());
}

}  // namespace
}  // namespace core::engine
