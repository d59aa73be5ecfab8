/*
 * Runs the JPEG scaling binding against the real library, on JPEG files written to a temporary
 * folder. The pure size arithmetic is checked first from a table. The later tests call Resize and
 * Thumbnail, decode the returned bytes or the written file again, and compare the dimensions with
 * those requested. Where diagnostic lines or leaks matter, standard output is captured and the
 * process's open descriptors are counted before and after the call. Resize and Thumbnail share the
 * process-wide binding, while the load-failure and thread-race tests construct an Epeg of their
 * own, so that its loading starts fresh.
 */
#include "imaging/epeg.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "testing/file_text.h"
#include "testing/image_fixture.h"
#include "testing/output_capture.h"
#include "testing/temp_dir.h"

namespace core::imaging {
namespace {

using testing::Bytes;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Open file descriptors of this process: a handle the binding forgot to close keeps the
// library's input file open.
size_t OpenDescriptors() {
  // The iterator holds a descriptor on the directory itself while it counts. That extra one is in
  // every result, so only the comparison of two counts means anything, not the number alone.
  size_t n = 0;
  for ([[maybe_unused]] auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// One row of the size table: the source dimensions, the size limit, the rule, and the exact result
// of the integer division.
struct ThumbCase {
  int32_t w, h, size;
  ScaleType type;
  ThumbnailSize want;
};

TEST(CalcThumbnailSizeTest, FollowsBothRules) {
  // Longer side, 4000x3000 at 120: the height is 3000 * 120 / 4000 = 90. Shorter side, 7x1000 at
  // 120: the height is 1000 * 120 / 7 = 17142 after truncation, so this rule puts no bound on the
  // other side. For 1000x7, 7 * 120 / 1000 truncates to 0; calcThumbnailSize leaves that zero for
  // Thumbnail to raise.
  const ThumbCase cases[] = {
      {4000, 3000, 120, ScaleType::kLongerSide, {120, 90}},
      {3000, 4000, 120, ScaleType::kLongerSide, {90, 120}},
      {100, 80, 120, ScaleType::kLongerSide, {100, 80}},
      {120, 120, 120, ScaleType::kLongerSide, {120, 120}},
      {500, 500, 120, ScaleType::kLongerSide, {120, 120}},
      {4000, 3000, 120, ScaleType::kShorterSide, {160, 120}},
      {3000, 4000, 120, ScaleType::kShorterSide, {120, 160}},
      {500, 500, 120, ScaleType::kShorterSide, {120, 120}},
      {100, 80, 120, ScaleType::kShorterSide, {100, 80}},
      // Truncation toward zero, multiplication first.
      {1000, 7, 120, ScaleType::kLongerSide, {120, 0}},
      {7, 1000, 120, ScaleType::kShorterSide, {120, 17142}},
      // Any type but 1 is the longer-side rule.
      {4000, 3000, 120, static_cast<ScaleType>(7), {120, 90}},
      // A zero or negative dimension has no thumbnail, and no division by it.
      {0, 3000, 120, ScaleType::kShorterSide, {0, 0}},
      {4000, 0, 120, ScaleType::kShorterSide, {0, 0}},
      {4000, 0, 120, ScaleType::kLongerSide, {0, 0}},
      {-5, 300, 120, ScaleType::kLongerSide, {0, 0}},
  };
  for (const ThumbCase& c : cases) {
    EXPECT_EQ(calcThumbnailSize(c.w, c.h, c.size, c.type), c.want)
        << c.w << "x" << c.h << " size " << c.size << " type " << static_cast<int>(c.type);
  }
}

class EpegTest : public ::testing::Test {
 protected:
  testing::TempDir dir_;
};

// `channels` picks the kind of source: 1 for grayscale, 3 for colour, 4 for CMYK. The target w and
// h need not keep the aspect ratio.
struct ResizeCase {
  const char* name;
  int src_w, src_h, channels;
  int w, h;
};

TEST_F(EpegTest, ResizeGivesExactlyTheRequestedSizeInMemoryAndInAFile) {
  const ResizeCase cases[] = {
      {"half, exact DCT scale", 640, 480, 3, 320, 240},
      {"between DCT scales", 640, 480, 3, 201, 77},
      {"aspect not kept", 300, 300, 3, 90, 250},
      {"enlarged", 100, 80, 3, 250, 200},
      {"grayscale", 400, 300, 1, 123, 45},
      {"CMYK", 400, 300, 4, 150, 100},
  };
  for (const ResizeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string input = dir_.Write("in.jpg", testing::MakeJpeg(c.src_w, c.src_h, c.channels));
    testing::OutputCapture capture;

    // An empty output path selects encoding to memory, so the JPEG comes back in the result's
    // value.
    auto in_memory = Resize(input, "", c.w, c.h);
    ASSERT_FALSE(in_memory.err) << in_memory.err.Text();
    testing::JpegInfo info = testing::DecodeJpegIndependently(in_memory.value);
    ASSERT_EQ(info.error, "");
    EXPECT_EQ(info.width, c.w);
    EXPECT_EQ(info.height, c.h);
    if (c.channels == 1) {
      EXPECT_EQ(info.colorspace, TJCS_GRAY);
    }
    // Four-component JPEGs are stored either as plain CMYK or as YCCK, and either one shows that
    // the fourth channel survived.
    if (c.channels == 4) {
      EXPECT_TRUE(info.colorspace == TJCS_CMYK || info.colorspace == TJCS_YCCK);
    }
    if (c.channels == 3) {
      // The left half stays red and the right half blue: rows, columns and channels are
      // where they belong.
      const uint8_t* left = &info.rgb[(static_cast<size_t>(c.h / 2) * c.w + c.w / 8) * 3];
      // The index is (row * width + column) * 3 bytes. At 320x240 the row is 120 and the columns
      // are 40 and 280, so this pointer is at byte (120 * 320 + 280) * 3 = 116040. Sampling an
      // eighth in from each edge stays clear of the blurred border between the two halves.
      const uint8_t* right = &info.rgb[(static_cast<size_t>(c.h / 2) * c.w + c.w * 7 / 8) * 3];
      // The limits are loose because JPEG is lossy and the colours come back only approximately.
      EXPECT_GT(left[0], 150);
      EXPECT_LT(left[2], 70);
      EXPECT_LT(right[0], 80);
      EXPECT_GT(right[2], 170);
    }
    // The call to memory must leave no file behind. This holds on later passes only because each
    // pass removes its output at the end.
    EXPECT_FALSE(std::filesystem::exists(dir_.Path("out.jpg")));

    const std::string output = dir_.Path("out.jpg");
    auto to_file = Resize(input, output, c.w, c.h);
    ASSERT_FALSE(to_file.err) << to_file.err.Text();
    EXPECT_TRUE(to_file.value.empty());
    testing::JpegInfo written = testing::DecodeJpegIndependently(testing::ReadFileBytes(output));
    ASSERT_EQ(written.error, "");
    EXPECT_EQ(written.width, c.w);
    EXPECT_EQ(written.height, c.h);
    std::filesystem::remove(output);
  }
}

TEST_F(EpegTest, ThumbnailFitsTheLongerSideInto120) {
  struct Case {
    int w, h;
    int want_w, want_h;
  };
  // The last row gives 16 * 120 / 3000 = 0 by integer division, which Thumbnail raises to 1. In
  // the 100x80 row the longer side is already within 120, so the size stays as it is.
  const Case cases[] = {{4000, 3000, 120, 90},
                        {3000, 4000, 90, 120},
                        {100, 80, 100, 80},
                        // The short side keeps one pixel instead of rounding to none.
                        {3000, 16, 120, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    const std::string input = dir_.Write("photo.jpg", testing::MakeJpeg(c.w, c.h));
    testing::OutputCapture capture;
    auto thumb = Thumbnail(input, 120, 75, ScaleType::kLongerSide);
    ASSERT_FALSE(thumb.err) << thumb.err.Text();
    testing::JpegInfo info = testing::DecodeJpegIndependently(thumb.value);
    ASSERT_EQ(info.error, "");
    EXPECT_EQ(info.width, c.want_w);
    EXPECT_EQ(info.height, c.want_h);
  }
}

TEST_F(EpegTest, EachCallWritesItsLinePairInTheOrderOfTheText) {
  const std::string input = dir_.Write("photo.jpg", testing::MakeJpeg(640, 480));
  testing::OutputCapture capture;
  ASSERT_FALSE(Thumbnail(input, 120, 75, ScaleType::kLongerSide).err);
  std::vector<std::string> lines = capture.Lines();
  // Six wrappers print two lines each. EpegClose also runs but prints nothing, so it adds none to
  // the 12.
  ASSERT_EQ(lines.size(), 12u);
  const char* labels[] = {"EpegFileOpen ret: ",          "EpegSizeGet ret: 0 ",
                          "EpegDecodeSizeSet ret: 0 ",   "EpegQualitySet ret: 0 ",
                          "EpegMemoryOutputSet ret: 0 ", "EpegEncode ret: 0 "};
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_THAT(lines[2 * i], StartsWith(labels[i]));
    EXPECT_THAT(lines[2 * i + 1], StartsWith("err: "));
  }
  // The handle is printed as a non-zero decimal number followed by a blank.
  EXPECT_THAT(lines[0], ::testing::MatchesRegex("EpegFileOpen ret: [1-9][0-9]* "));
}

TEST_F(EpegTest, MissingFileFailsToOpenWithOneLineShowingZero) {
  const std::string input = dir_.Path("missing.jpg");
  testing::OutputCapture capture;
  auto r = Resize(input, "", 10, 10);
  EXPECT_EQ(r.err.Text(), "Epeg could not open image " + input);
  // Exactly one pair: after a failed open, no other printing wrapper may be called with the zero
  // handle.
  EXPECT_THAT(capture.Lines(),
              ElementsAre("EpegFileOpen ret: 0 ", "err: No such file or directory"));
}

TEST_F(EpegTest, PathWithAZeroByteReachesTheLibraryAsNoPath) {
  const std::string real = dir_.Write("a.jpg", testing::MakeJpeg(64, 64));
  // The zero byte is added as a counted string because a literal "\0x" would end at its first
  // byte. The part before it names a real JPEG, so a path cut at the zero byte would open
  // successfully and the test would notice.
  const std::string input = real + std::string(1, '\0') + "x";
  testing::OutputCapture capture;
  auto r = Thumbnail(input, 120, 75, ScaleType::kLongerSide);
  EXPECT_EQ(r.err.Text(), "Epeg could not open image " + input);
  ASSERT_FALSE(capture.Lines().empty());
  EXPECT_EQ(capture.Lines()[0], "EpegFileOpen ret: 0 ");
}

TEST_F(EpegTest, NonAsciiPathReachesTheLibraryUnchanged) {
  const std::string input = dir_.Write("照片 – ü.jpg", testing::MakeJpeg(300, 200));
  testing::OutputCapture capture;
  auto thumb = Thumbnail(input, 120, 75, ScaleType::kLongerSide);
  ASSERT_FALSE(thumb.err) << thumb.err.Text();
  // For 300x200 the longer side becomes 120, and the height would be 200 * 120 / 300 = 80.
  EXPECT_EQ(testing::DecodeJpegIndependently(thumb.value).width, 120);
  const std::string output = dir_.Path("输出.jpg");
  ASSERT_FALSE(Resize(input, output, 30, 20).err);
  EXPECT_TRUE(std::filesystem::exists(output));
}

TEST_F(EpegTest, FailedEncodesAreErrorsAndStillCloseTheHandle) {
  Bytes jpeg = testing::MakeJpeg(800, 600);
  const std::string good = dir_.Write("good.jpg", jpeg);
  // The first half keeps the headers, so the file still opens and the failure comes only at the
  // encode.
  const std::string truncated =
      dir_.Write("truncated.jpg", Bytes(jpeg.begin(), jpeg.begin() + jpeg.size() / 2));
  Bytes damaged = jpeg;
  // Changes every 97th byte from one third of the file on. The headers before that point and the
  // two-byte end marker stay intact, so it is the compressed data that is damaged. XOR with a
  // non-zero mask guarantees that each byte touched really changes.
  for (size_t i = damaged.size() / 3; i < damaged.size() - 2; i += 97) damaged[i] ^= 0x5A;
  const std::string corrupt = dir_.Write("corrupt.jpg", damaged);
  const std::string unwritable = dir_.Path("no-such-folder/out.jpg");

  // The call is kept as a function so that it runs inside the loop, after the capture is in place
  // and the descriptors have been counted.
  struct Case {
    const char* name;
    std::function<util::Result<Bytes>()> run;
  };
  // The last row asks for 20000 * 20000 = 400,000,000 pixels, above 2^28 = 268,435,456. The source
  // is good in the last three rows, so there the output or the requested size alone causes the
  // failure.
  const Case cases[] = {
      {"thumbnail of a truncated file",
       [&] { return Thumbnail(truncated, 120, 75, ScaleType::kLongerSide); }},
      {"thumbnail of corrupt scan data",
       [&] { return Thumbnail(corrupt, 120, 75, ScaleType::kLongerSide); }},
      {"resize of a truncated file to memory", [&] { return Resize(truncated, "", 100, 75); }},
      {"resize into a missing folder", [&] { return Resize(good, unwritable, 100, 75); }},
      {"resize to no pixels", [&] { return Resize(good, "", 0, 75); }},
      {"resize above 2^28 pixels", [&] { return Resize(good, "", 20000, 20000); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::OutputCapture capture;
    // Counted after the capture is set up, so anything it holds open is in both counts.
    const size_t before = OpenDescriptors();
    auto r = c.run();
    EXPECT_EQ(r.err.Text(), "Epeg encode error");
    EXPECT_TRUE(r.value.empty());
    // An equal count shows that the handle was closed on the error path too, since an open handle
    // keeps its input file open.
    EXPECT_EQ(OpenDescriptors(), before);
    EXPECT_EQ(capture.LinesStartingWith("EpegEncode ret: 0 ").size(), 0u);
  }
  EXPECT_FALSE(std::filesystem::exists(unwritable));
}

TEST_F(EpegTest, FileThatIsNotAJpegCannotBeOpened) {
  const std::string input = dir_.Write("text.jpg", Bytes{'h', 'e', 'l', 'l', 'o'});
  testing::OutputCapture capture;
  const size_t before = OpenDescriptors();
  auto r = Resize(input, "", 10, 10);
  EXPECT_EQ(r.err.Text(), "Epeg could not open image " + input);
  // A refused file must not stay open either, although the caller gets no handle to close.
  EXPECT_EQ(OpenDescriptors(), before);
  ASSERT_FALSE(capture.Lines().empty());
  EXPECT_EQ(capture.Lines()[0], "EpegFileOpen ret: 0 ");
}

TEST_F(EpegTest, MissingLibraryOrFunctionIsAnError) {
  const std::string input = dir_.Write("photo.jpg", testing::MakeJpeg(64, 64));
  testing::OutputCapture capture;

  // A separate object is needed here: the default binding may already have loaded the real library
  // in an earlier test.
  Epeg absent("libepeg-absent.so");
  auto r = absent.Resize(input, "", 10, 10);
  EXPECT_THAT(r.err.Text(), HasSubstr("libepeg-absent.so"));
  // The next call tries again and fails the same way.
  EXPECT_THAT(absent.Thumbnail(input, 120, 75, ScaleType::kLongerSide).err.Text(),
              HasSubstr("libepeg-absent.so"));

  // A library that is there but has none of the functions.
  Epeg wrong("libz.so.1");
  // This library loads, so the failure moves on to the function lookup. The text names
  // epeg_file_open because opening is the first step of Resize.
  EXPECT_THAT(wrong.Resize(input, "", 10, 10).err.Text(), HasSubstr("epeg_file_open"));

  // Nothing was called, so nothing was printed.
  EXPECT_TRUE(capture.Lines().empty());
}

TEST_F(EpegTest, ThreadsRacingToLoadTheLibraryAllSucceed) {
  const std::string input = dir_.Write("photo.jpg", testing::MakeJpeg(640, 480));
  testing::OutputCapture capture;
  Epeg fresh(kEpegLibraryName);  // loads nothing until the threads call it
  constexpr int kThreads = 8;
  // Sized up front so that each thread assigns only its own element and the vector never
  // reallocates under them.
  std::vector<util::Result<Bytes>> results(kThreads);
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int i = 0; i < kThreads; ++i) {
    // `i` is captured by value because the loop changes it while the threads run; the rest is
    // shared by reference and outlives them.
    threads.emplace_back(
        [&, i] { results[i] = fresh.Thumbnail(input, 120, 75, ScaleType::kLongerSide); });
  }
  // All threads must have finished before their results are read.
  for (auto& t : threads) t.join();
  for (const auto& r : results) {
    ASSERT_FALSE(r.err) << r.err.Text();
    EXPECT_EQ(testing::DecodeJpegIndependently(r.value).width, 120);
  }
}

}  // namespace
}  // namespace core::imaging
