#include "imaging/jpeg_resize.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "format/icc_profile.h"
#include "format/jpg_chunks.h"
#include "imaging/image_decode.h"
#include "testing/file_text.h"
#include "testing/image_fixture.h"
#include "testing/temp_dir.h"

namespace core::imaging {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

std::pair<int, int> Dims(const std::string& path) {
  auto d = GetDimensions(path);
  EXPECT_FALSE(d.err) << path << ": " << d.err.Text();
  return {d.width, d.height};
}

bool HasExif(const std::string& path) {
  auto chunks = format::ParseJPGChunks(testing::ReadFileBytes(path));
  return !chunks.err && chunks.value.GetExif() != nullptr;
}

TEST(JpgResizePreserveExifTest, CarriesTheExifBlockOrNothing) {
  testing::TempDir dir;
  // A source with EXIF keeps it; the size is exactly the one asked for.
  auto withExif =
      jpgResizePreserveExif(std::string(CORE_CORPUS_DIR) + "/jpeg/camera-nikon-p6000-gps-xmp.jpg",
                            dir.Path("a.jpg"), 320, 200);
  ASSERT_FALSE(withExif.err) << withExif.err.Text();
  EXPECT_EQ(testing::ReadFileBytes(dir.Path("a.jpg")), withExif.value);
  EXPECT_EQ(Dims(dir.Path("a.jpg")), std::make_pair(320, 200));
  EXPECT_TRUE(HasExif(dir.Path("a.jpg")));
  // Without an output path nothing is written, the bytes come back.
  auto noExif = jpgResizePreserveExif(std::string(CORE_CORPUS_DIR) + "/jpeg/progressive-small.jpg",
                                      "", 20, 10);
  ASSERT_FALSE(noExif.err) << noExif.err.Text();
  EXPECT_EQ(DecodeConfigOf(noExif.value).value.width, 20);
  // A missing input is the open error.
  auto missing = jpgResizePreserveExif(dir.Path("none.jpg"), dir.Path("b.jpg"), 10, 10);
  EXPECT_THAT(missing.err.Text(), HasSubstr("none.jpg"));
  EXPECT_FALSE(fs::exists(dir.Path("b.jpg")));
}

// The profile, split over APP2 segments, comes across whole and in order, after the EXIF
// block; a source with a profile and no EXIF keeps its profile too.
TEST(JpgResizePreserveExifTest, CarriesTheIccProfileSegments) {
  testing::TempDir dir;
  for (const char* name : {"progressive-icc-big-512k.jpg", "gray-icc-gamma22.jpg",
                           "camera-canon40d-exifthumb-icc.jpg"}) {
    SCOPED_TRACE(name);
    const std::string src = std::string(CORE_CORPUS_DIR) + "/jpeg/" + name;
    auto source = format::ParseJPGChunks(testing::ReadFileBytes(src));
    ASSERT_FALSE(source.err);
    auto want = format::JpegIccProfile(source.value);
    ASSERT_FALSE(want.err);
    ASSERT_FALSE(want.value.empty());

    auto resized = jpgResizePreserveExif(src, "", 40, 30);
    ASSERT_FALSE(resized.err) << resized.err.Text();
    auto out = format::ParseJPGChunks(resized.value);
    ASSERT_FALSE(out.err);
    EXPECT_EQ(format::JpegIccProfile(out.value).value, want.value);
    EXPECT_EQ(out.value.GetExif() != nullptr, source.value.GetExif() != nullptr);
    std::vector<uint8_t> types;
    for (const auto& c : out.value.Chunks) types.push_back(c->Type());
    auto firstIcc = std::find(types.begin(), types.end(), 0xE2);
    EXPECT_TRUE(std::none_of(firstIcc, types.end(), [](uint8_t t) { return t == 0xE1; }));
  }
}

}  // namespace
}  // namespace core::imaging
