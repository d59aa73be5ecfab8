/*
 * Runs the thumbnail functions on files built in memory and on the shared corpus, and infers from
 * the outcome which route was taken. A JPEG goes to its EXIF preview or to the scaling library,
 * and the two differ in size and in the line the library prints; other formats go through a full
 * decode. The tests therefore capture output around the call and compare size, pixels, error text
 * and printed lines. The last tests compare the reduced result with a full resample and encode
 * corpus thumbnails as PNG and back.
 */
#include "imaging/thumbnail.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "imaging/resize.h"
#include "testing/image_fixture.h"
#include "testing/output_capture.h"
#include "testing/temp_dir.h"

namespace core::imaging {
namespace {

using testing::Bytes;
using ::testing::HasSubstr;

// A PNG of w x h made by our encoder from the two-tone picture.
Bytes MakePng(int w, int h) {
  Image image;
  image.width = w;
  image.height = h;
  image.format = PixelFormat::kRgb8;
  image.pixels = testing::TwoToneRgb(w, h);
  auto png = PNGImageToBytes(image);
  // ASSERT macros need a function that returns void, so a failed encode is thrown and GoogleTest
  // reports it as a failure of the calling test.
  if (png.err) throw std::runtime_error(png.err.Text());
  return png.value;
}

// GoogleTest builds a new fixture for each test, so tests do not share a directory. Cases within
// one test do, and often reuse one file name; each must finish with its file before the next is
// written.
class ThumbnailTest : public ::testing::Test {
 protected:
  testing::TempDir dir_;
};

TEST_F(ThumbnailTest, JpegUsesTheFirstApp1PreviewElseTheLibrary) {
  // The sizes tell the routes apart. The preview is 160 x 120, larger than the library's box of
  // 120, so a width of 160 can only come from the preview. The library turns 640 x 480 into 120 x
  // 90, since 480 * 120 / 640 is 90.
  const Bytes photo = testing::MakeJpeg(640, 480);
  const Bytes preview = testing::MakeJpeg(160, 120);
  const Bytes exif = testing::ExifPayload(preview);
  // 6000 x 5000 is 30,000,000 pixels, above the limit of 26,214,400. Only the declared size
  // differs from the good preview, so the fallback is due to the header check.
  Bytes huge_preview = testing::WithDeclaredSize(preview, 6000, 5000);
  Bytes broken_preview(preview.begin(), preview.begin() + 40);

  struct Case {
    const char* name;
    Bytes file;
    int want_w, want_h;
    bool library_used;
  };
  // In nested WithSegmentFirst calls the outer segment ends up in front of the inner one. An APP1
  // in front hides the EXIF block behind it, while an APP2 in front does not.
  const Case cases[] = {
      {"EXIF preview", testing::WithSegmentFirst(photo, 0xE1, exif), 160, 120, false},
      {"no EXIF", photo, 120, 90, true},
      {"XMP as the first APP1, EXIF behind it",
       testing::WithSegmentFirst(testing::WithSegmentFirst(photo, 0xE1, exif), 0xE1,
                                 testing::XmpPayload()),
       120, 90, true},
      {"EXIF after another APPn segment",
       testing::WithSegmentFirst(testing::WithSegmentFirst(photo, 0xE1, exif), 0xE2, Bytes(300, 7)),
       160, 120, false},
      {"EXIF without IFD1", testing::WithSegmentFirst(photo, 0xE1, testing::ExifPayload({})), 120,
       90, true},
      {"preview whose header is above the limit",
       testing::WithSegmentFirst(photo, 0xE1, testing::ExifPayload(huge_preview)), 120, 90, true},
      {"preview that does not decode",
       testing::WithSegmentFirst(photo, 0xE1, testing::ExifPayload(broken_preview)), 120, 90, true},
      {"EXIF payload shorter than its header",
       testing::WithSegmentFirst(photo, 0xE1, Bytes{'E', 'x', 'i'}), 120, 90, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_.Write("photo.jpg", c.file);
    // A fresh capture per case, started before the call, keeps the library line of one case out of
    // the next one's count.
    testing::OutputCapture capture;
    auto thumb = MakeThumbnail(path);
    ASSERT_FALSE(thumb.err) << thumb.err.Text();
    EXPECT_EQ(thumb.value.width, c.want_w);
    EXPECT_EQ(thumb.value.height, c.want_h);
    EXPECT_EQ(capture.LinesStartingWith("EpegFileOpen ret:").size(), c.library_used ? 1u : 0u);
  }
}

TEST_F(ThumbnailTest, JpegThumbnailsAreDrawnAsTheImageIsShown) {
  // Stored 64 x 32 with a 16 x 8 preview, both in four flat quadrants.
  const Bytes photo = testing::EncodeJpegRgb(testing::QuadrantRgb(64, 32), 64, 32);
  // The preview has the same quadrants as the photo at another size, so one table of colours
  // serves both routes while the size still shows which one ran.
  const Bytes preview = testing::EncodeJpegRgb(testing::QuadrantRgb(16, 8), 16, 8);
  struct Case {
    const char* name;
    bool withPreview;
    uint16_t orientation;
    int want_w, want_h;
    int shownTopLeft;  // the stored quadrant seen at the top left
  };
  // Quadrants count from the top left, row by row: 0 and 1 above, 2 and 3 below. Turning clockwise
  // (orientation 6) brings the stored bottom left, 2, to the top left and makes 16 x 8 into 8 x
  // 16. The 64 x 32 photo already fits the library's box, so orientation 8 gives 32 x 64 without
  // scaling.
  const Case cases[] = {
      {"preview, upright", true, 1, 16, 8, 0},
      {"preview, turned clockwise", true, 6, 8, 16, 2},
      {"library, turned counter-clockwise", false, 8, 32, 64, 1},
      {"library, half way", false, 3, 64, 32, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes exif = testing::ExifPayload(c.withPreview ? preview : Bytes{}, c.orientation);
    auto thumb = MakeThumbnail(dir_.Write("o.jpg", testing::WithSegmentFirst(photo, 0xE1, exif)));
    ASSERT_FALSE(thumb.err) << thumb.err.Text();
    EXPECT_EQ(thumb.value.width, c.want_w);
    EXPECT_EQ(thumb.value.height, c.want_h);
    // A quarter of the way in is the middle of the top left quadrant, away from the borders where
    // JPEG blends neighbouring colours. For 8 x 16 that is x = 2, y = 4. The index takes three
    // bytes per pixel.
    const int x = thumb.value.width / 4, y = thumb.value.height / 4;
    const uint8_t* px = &thumb.value.pixels[(static_cast<size_t>(y) * thumb.value.width + x) * 3];
    for (int ch = 0; ch < 3; ++ch) {
      // JPEG is lossy, so even a flat colour comes back only approximately.
      EXPECT_NEAR(px[ch], testing::kQuadrantColours[c.shownTopLeft][ch], 12) << "channel " << ch;
    }
  }
}

// Calls the EXIF method directly, because MakeThumbnail drops its error and falls back to the
// library. The method must also print nothing, since a JPEG without a preview is an ordinary case.
TEST_F(ThumbnailTest, ExifMethodReportsWhyItFailed) {
  const Bytes photo = testing::MakeJpeg(320, 240);
  const Bytes huge = testing::WithDeclaredSize(testing::MakeJpeg(16, 16), 6000, 5000);
  struct Case {
    const char* name;
    Bytes file;
    const char* error;
  };
  const Case cases[] = {
      {"no APP1", photo, "exif: no APP1 segment"},
      {"XMP first", testing::WithSegmentFirst(photo, 0xE1, testing::XmpPayload()),
       "exif: the first APP1 segment is not an EXIF block"},
      {"no preview", testing::WithSegmentFirst(photo, 0xE1, testing::ExifPayload({})),
       "exif: no preview in the EXIF block"},
      {"preview too large", testing::WithSegmentFirst(photo, 0xE1, testing::ExifPayload(huge)),
       "exif: preview of 6000x5000 pixels is above the limit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::OutputCapture capture;
    EXPECT_EQ(ThumbnailByExif(dir_.Write("a.jpg", c.file)).err.Text(), c.error);
    EXPECT_TRUE(capture.Lines().empty());
  }
}

TEST_F(ThumbnailTest, OtherFormatsAreFittedIntoTheBoxAndNeverEnlarged) {
  struct Case {
    const char* name;
    Bytes file;
    int want_w, want_h;
  };
  // The width is fitted first, then the height, with integer division. For 200 x 1000 the first
  // step gives 120 x 600 and the second 120 * 120 / 600 = 24 by 120; the box factor is min(200 /
  // 48, 1000 / 240) = 4. For 130 x 1000 the steps give 120 x 923, then 15 x 120. For 1000 x 3 the
  // height 3 * 120 / 1000 is 0 and is raised to 1.
  const Case cases[] = {
      {"PNG 300x200", MakePng(300, 200), 120, 80},
      {"GIF 200x1000", testing::MakeGif({200, 1000, 0, 0, 200, 1000}), 24, 120},
      {"PNG 130x1000", MakePng(130, 1000), 15, 120},
      {"PNG 100x80", MakePng(100, 80), 100, 80},
      {"PNG 120x120", MakePng(120, 120), 120, 120},
      {"GIF 1000x3 keeps one row at least", testing::MakeGif({1000, 3, 0, 0, 1000, 3}), 120, 1},
      {"GIF frame 50x40 of a 300x300 screen is the frame",
       testing::MakeGif({300, 300, 10, 5, 50, 40}), 50, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::OutputCapture capture;
    // The name has no extension, so the format has to come from the contents.
    auto thumb = MakeThumbnail(dir_.Write("image", c.file));
    ASSERT_FALSE(thumb.err) << thumb.err.Text();
    EXPECT_EQ(thumb.value.width, c.want_w);
    EXPECT_EQ(thumb.value.height, c.want_h);
    EXPECT_TRUE(capture.Lines().empty());
  }
}

TEST_F(ThumbnailTest, SmallImageComesBackAsDecoded) {
  const std::string path = dir_.Write("small.png", MakePng(100, 80));
  auto thumb = MakeThumbnail(path);
  auto decoded = openImage(path);
  ASSERT_FALSE(thumb.err);
  ASSERT_FALSE(decoded.err);
  // Equal format and pixels show that an image inside the box skips the resampler, not merely that
  // its size is kept.
  EXPECT_EQ(thumb.value.format, decoded.value.format);
  EXPECT_EQ(thumb.value.pixels, decoded.value.pixels);
}

TEST_F(ThumbnailTest, ImagesAboveTheLimitGetNoThumbnailFromTheHeaderAlone) {
  // The scan data is that of a 16x16 picture: a decode would fail, so ErrNoThumbnail shows
  // that none was tried.
  const Bytes tiny_jpeg = testing::MakeJpeg(16, 16);
  const Bytes tiny_png = MakePng(16, 16);
  struct Case {
    const char* name;
    Bytes file;
  };
  // 5121 x 5120 is 26,219,520, only 5,120 pixels over the limit. 65535 x 65535 is 4,294,836,225,
  // which overflows a signed 32-bit product, so the check has to multiply in 64 bits. For the GIF
  // the screen size counts, although its frame is only 4 x 4.
  const Case cases[] = {
      {"JPEG 6000x5000", testing::WithDeclaredSize(tiny_jpeg, 6000, 5000)},
      {"JPEG 5121x5120", testing::WithDeclaredSize(tiny_jpeg, 5121, 5120)},
      {"PNG 6000x5000", testing::PngWithDeclaredSize(tiny_png, 6000, 5000)},
      {"PNG 65535x65535", testing::PngWithDeclaredSize(tiny_png, 65535, 65535)},
      {"GIF screen 6000x5000", testing::MakeGif({6000, 5000, 0, 0, 4, 4})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::OutputCapture capture;
    auto thumb = MakeThumbnail(dir_.Write("big", c.file));
    EXPECT_TRUE(thumb.err == ErrNoThumbnail) << thumb.err.Text();
    EXPECT_EQ(thumb.err.Text(), "image should not produce thumbnail");
    EXPECT_TRUE(capture.Lines().empty());
  }
}

TEST_F(ThumbnailTest, ImageAtTheLimitGetsAThumbnail) {
  // 5120 x 5120 is exactly 26,214,400 pixels.
  const std::string path = dir_.Write("limit.jpg", testing::MakeJpeg(5120, 5120, 1));
  // The limit check is a strict greater-than, so equality passes. The capture is not inspected; it
  // takes in the line that the library route prints.
  testing::OutputCapture capture;
  auto thumb = MakeThumbnail(path);
  ASSERT_FALSE(thumb.err) << thumb.err.Text();
  EXPECT_EQ(thumb.value.width, 120);
  EXPECT_EQ(thumb.value.height, 120);
}

TEST_F(ThumbnailTest, FilesNoDecoderKnowsFailQuietly) {
  struct Case {
    const char* name;
    Bytes file;
  };
  const Case cases[] = {
      {"text", Bytes{'h', 'e', 'l', 'l', 'o', '\n'}},
      {"empty", Bytes{}},
      {"BMP", Bytes{'B', 'M', 0x3A, 0, 0, 0, 0, 0, 0, 0, 0x36, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::OutputCapture capture;
    auto thumb = MakeThumbnail(dir_.Write("file", c.file));
    // The header read fails before a route is chosen, so neither the library's line nor "decode
    // failed" may appear.
    EXPECT_TRUE(thumb.err == ErrUnknownFormat) << thumb.err.Text();
    EXPECT_TRUE(capture.Lines().empty());
  }
  testing::OutputCapture capture;
  EXPECT_EQ(MakeThumbnail(dir_.Path("missing.png")).err.Text(),
            "open " + dir_.Path("missing.png") + ": No such file or directory");
  EXPECT_TRUE(capture.Lines().empty());
}

TEST_F(ThumbnailTest, DamagedFileWhoseHeaderReadsFails) {
  const Bytes png = MakePng(300, 200);
  const Bytes gif = testing::MakeGif({200, 200, 0, 0, 200, 200});
  const Bytes jpeg = testing::MakeJpeg(300, 200);
  struct Case {
    const char* name;
    Bytes file;
    const char* decode_failed;  // the line, or nullptr when the library path is taken
  };
  // Half of each file keeps the header readable, so the failure comes from the route chosen after
  // it. PNG and GIF fail in the full decode, which prints its line. The JPEG has no preview, so
  // the library is tried and its error replaces the EXIF one.
  const Case cases[] = {
      {"PNG cut in its image data", Bytes(png.begin(), png.begin() + png.size() / 2),
       "decode failed"},
      {"GIF cut in its image data", Bytes(gif.begin(), gif.begin() + gif.size() / 2),
       "decode failed"},
      {"JPEG cut in its scan data", Bytes(jpeg.begin(), jpeg.begin() + jpeg.size() / 2), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::OutputCapture capture;
    auto thumb = MakeThumbnail(dir_.Write("damaged", c.file));
    EXPECT_TRUE(thumb.err);
    EXPECT_FALSE(thumb.err.Text().empty());
    if (c.decode_failed != nullptr) {
      EXPECT_EQ(capture.Lines(), std::vector<std::string>{c.decode_failed});
    } else {
      EXPECT_EQ(thumb.err.Text(), "Epeg encode error");
    }
  }
}

// Peak signal-to-noise ratio of two images of the same size and format, over colour weighted
// by alpha where there is alpha (the colour of a transparent pixel is not seen).
double Psnr(const Image& a, const Image& b) {
  const int channels = ChannelsOf(a.format);
  const bool alpha = a.format == PixelFormat::kRgba8;
  double sum = 0;
  size_t n = 0;
  // Both images are read with the same index and channel count, so the caller must make sure that
  // size and format agree.
  for (size_t p = 0; p < a.pixels.size(); p += channels) {
    for (int c = 0; c < channels; ++c) {
      double x = a.pixels[p + c], y = b.pixels[p + c];
      // A colour value of 200 at alpha 51 counts as 200 * 51 / 255 = 40. Alpha itself, the fourth
      // channel, is compared unweighted, so a difference in transparency still counts.
      if (alpha && c < 3) {
        x = x * a.pixels[p + 3] / 255;
        y = y * b.pixels[p + 3] / 255;
      }
      sum += (x - y) * (x - y);
      ++n;
    }
  }
  // Identical images have no error to divide by; 99 stands in for infinity and passes the
  // threshold.
  return sum == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * n / sum);
}

// The thumbnail made by box reduction and resampling looks like the one a resample of the full
// decode gives (the two large PNGs are reduced by 10 and 8; the others are too small to be
// reduced and come out the same).
TEST_F(ThumbnailTest, ReducedThumbnailsLookLikeTheFullResample) {
  for (const char* file :
       {"png/screenshot-ui-rgb.png", "png/srgb-rgba-photo.png", "png/photo-no-ancillary.png",
        "png/srgb-palette-indexed.png", "gif/animated-380frames-muybridge.gif"}) {
    SCOPED_TRACE(file);
    const std::string path = std::string(CORE_CORPUS_DIR) + "/" + file;
    auto thumb = ThumbnailByResize(path);
    ASSERT_FALSE(thumb.err) << thumb.err.Text();
    auto full = openImage(path);
    ASSERT_FALSE(full.err);
    // The reference takes its size from the thumbnail, so only the way the pixels were computed
    // can differ.
    auto reference = Resample(full.value, thumb.value.width, thumb.value.height);
    ASSERT_FALSE(reference.err);
    ASSERT_EQ(thumb.value.format, reference.value.format);
    // 40 dB is a mean squared error of 255 * 255 / 10,000, about 6.5, or roughly 2.5 levels out of
    // 255 per channel.
    EXPECT_GE(Psnr(thumb.value, reference.value), 40.0);
  }
}

// Every image of the shared corpus gets a thumbnail that encodes as PNG, or a clear error.
TEST_F(ThumbnailTest, EveryCorpusFileGetsAThumbnailOrAClearError) {
  size_t files = 0, thumbnails = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(CORE_CORPUS_DIR)) {
    if (!entry.is_regular_file()) continue;
    const std::string ext = entry.path().extension().string();
    if (ext != ".jpg" && ext != ".jpeg" && ext != ".png" && ext != ".gif") continue;
    ++files;
    const std::string path = entry.path().string();
    SCOPED_TRACE(path);
    testing::OutputCapture capture;
    auto thumb = MakeThumbnail(path);
    // Damaged corpus files may fail with any non-empty text. One that does yield a thumbnail still
    // has to pass the checks below.
    const bool malformed = path.find("/malformed/") != std::string::npos;
    if (thumb.err) {
      EXPECT_FALSE(thumb.err.Text().empty());
      // Well-formed files fail only for a feature our JPEG decoder lacks.
      if (!malformed) {
        EXPECT_THAT(thumb.err.Text(), HasSubstr("precision"));
      }
      continue;
    }
    ++thumbnails;
    const Image& image = thumb.value;
    EXPECT_GT(image.width, 0);
    EXPECT_GT(image.height, 0);
    // Rows are stored without extra bytes at the end of the buffer, whatever the pixel format.
    EXPECT_EQ(image.pixels.size(), image.RowBytes() * image.height);
    auto png = PNGImageToBytes(image);
    ASSERT_FALSE(png.err) << png.err.Text();
    auto back = DecodeImage(png.value);
    ASSERT_FALSE(back.err) << back.err.Text();
    EXPECT_EQ(back.value.width, image.width);
    EXPECT_EQ(back.value.height, image.height);
  }
  // An empty or incomplete corpus directory would let the loop pass without testing much; these
  // lower bounds catch that.
  EXPECT_GT(files, 40u);
  EXPECT_GT(thumbnails, 35u);
}

}  // namespace
}  // namespace core::imaging
