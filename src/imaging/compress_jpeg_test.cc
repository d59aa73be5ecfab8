#include "imaging/compress_jpeg.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "format/jpeg_adobe.h"
#include "format/jpg_chunks.h"
#include "imaging/image_decode.h"
#include "testing/ink_fixture.h"
#include "testing/output_capture.h"
#include "testing/recording_tool.h"
#include "testing/temp_dir.h"

namespace core::imaging {
namespace {

using testing::FakeToolFolder;
using testing::ToolReply;
using Argvs = std::vector<std::vector<std::string>>;

std::string Segment(char type, const std::string& payload) {
  const size_t n = payload.size() + 2;
  return std::string("\xFF") + type + static_cast<char>(n >> 8) + static_cast<char>(n & 0xFF) +
         payload;
}

std::string Le16(int v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
std::string Le32(int v) { return Le16(v & 0xFFFF) + Le16(v >> 16); }
std::string Entry(int tag, int type, int count, const std::string& value4) {
  return Le16(tag) + Le16(type) + Le32(count) + value4;
}

// A little-endian TIFF block: IFD0 (Make) at 8 pointing to IFD1 at 26, which points to a
// 9-byte JPEG thumbnail at 56.
const std::string kThumb = "\xFF\xD8THUMB\xFF\xD9";
const std::string kIfd0 = Le16(1) + Entry(0x010F, 2, 4, std::string("Cam\0", 4));
const std::string kTiff = "II*" + std::string(1, '\0') + Le32(8) + kIfd0 + Le32(26) + Le16(2) +
                          Entry(0x0201, 4, 1, Le32(56)) + Entry(0x0202, 4, 1, Le32(9)) + Le32(0) +
                          kThumb;
const std::string kExifHead = std::string("Exif\0\0", 6);
const std::string kXmp = std::string("http://ns.adobe.com/xap/1.0/\0", 29) + "<x:xmpmeta/>";
const std::string kDqtToEnd = Segment('\xDB', std::string(65, '\x01')) +
                              Segment('\xDA', std::string("\x01\x01\x00\x00\x3F\x00", 6)) +
                              std::string("\x12\x34\x56\xFF\x00\x78\xFF\xD9", 8);

// What cjpeg-mod would print for a camera file: the source's APP1 segments carried over.
const std::string kEncoded =
    "\xFF\xD8" + Segment('\xE1', kExifHead + kTiff) + Segment('\xE1', kXmp) + kDqtToEnd;
// The same file without XMP and with IFD1 and the thumbnail cut off (IFD0's link set to 0).
const std::string kCleaned =
    "\xFF\xD8" + Segment('\xE1', kExifHead + kTiff.substr(0, 22) + Le32(0)) + kDqtToEnd;

std::string Text(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

Argvs CjpegArgs(const std::string& quality, const std::string& src) {
  return {{"-optimize", "-quant-baseline", "-quality", quality, "-sample", "1x1", "-quant-table",
           "3", src}};
}

TEST(DoCjpegTest, ReencodesWithTheExactArgumentsAndStripsXmpAndThumbnail) {
  const char* kCorrupt = "Corrupt JPEG data: 2 extraneous bytes before marker 0xd9";
  for (const char* warning : {"", kCorrupt}) {
    SCOPED_TRACE(warning);
    FakeToolFolder folder;
    testing::RecordingTool& tool = folder.Add("cjpeg-mod", {kEncoded, warning, 0, {}});
    testing::OutputCapture capture;
    util::Result<std::vector<uint8_t>> r = DoCjpeg(folder.runner(), "/photos/in.jpg", 55);
    EXPECT_TRUE(r.err.ok()) << r.err.Text();
    EXPECT_EQ(Text(r.value), kCleaned);
    EXPECT_EQ(tool.Args(), CjpegArgs("55", "/photos/in.jpg"));
    EXPECT_TRUE(capture.LinesStartingWith("warning:").empty());
  }
}

TEST(DoCjpegTest, ThumbnailThatCannotBeCutIsAWarningLine) {
  // An EXIF block too short to hold a TIFF header: the segment stays, XMP still goes.
  const std::string badExif = Segment('\xE1', kExifHead + "II*");
  FakeToolFolder folder;
  folder.Add("cjpeg-mod", {"\xFF\xD8" + badExif + Segment('\xE1', kXmp) + kDqtToEnd, "", 0, {}});
  testing::OutputCapture capture;
  util::Result<std::vector<uint8_t>> r = DoCjpeg(folder.runner(), "in.jpg", 67);
  EXPECT_TRUE(r.err.ok()) << r.err.Text();
  EXPECT_EQ(Text(r.value), "\xFF\xD8" + badExif + kDqtToEnd);
  const std::vector<std::string> lines = capture.LinesStartingWith("warning:");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("warning: DoCjpeg StripThumbnail err: ", 0), 0u) << lines[0];
  EXPECT_GT(lines[0].size(), std::string("warning: DoCjpeg StripThumbnail err: ").size());
}

TEST(DoCjpegTest, ToolAndParseFailuresReachTheCaller) {
  struct Case {
    const char* name;
    ToolReply reply;
    const char* err;
    std::string bytes;  // returned with the error
  };
  const Case cases[] = {
      // A listed warning does not rescue a failed run.
      {"status 2 with a listed warning",
       {"", "Corrupt JPEG data: premature end", 2, {}},
       "exit status 2|Corrupt JPEG data: premature end",
       ""},
      {"status 1", {"", "Bogus DQT index 10\n", 1, {}}, "exit status 1|Bogus DQT index 10\n", ""},
      // Any other text after status 0 stays an error; the bytes come back untouched.
      {"unlisted warning",
       {kEncoded, "Premature end of JPEG file\n", 0, {}},
       "Premature end of JPEG file\n",
       kEncoded},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeToolFolder folder;
    folder.Add("cjpeg-mod", c.reply);
    testing::OutputCapture capture;
    util::Result<std::vector<uint8_t>> r = DoCjpeg(folder.runner(), "in.jpg", 67);
    EXPECT_EQ(r.err.Text(), c.err);
    EXPECT_EQ(Text(r.value), c.bytes);
  }

  // Output that ends right after a segment fails the parse; the caller gets the bytes back.
  FakeToolFolder folder;
  const std::string cut = "\xFF\xD8" + Segment('\xE1', kXmp);
  folder.Add("cjpeg-mod", {cut, "", 0, {}});
  testing::OutputCapture capture;
  util::Result<std::vector<uint8_t>> r = DoCjpeg(folder.runner(), "in.jpg", 67);
  EXPECT_TRUE(r.err == format::ErrEndOfInput) << r.err.Text();
  EXPECT_EQ(Text(r.value), cut);
}

TEST(CjpegTest, WritesQuality67OutputOrPrintsWhyNot) {
  FakeToolFolder folder;
  testing::RecordingTool& tool = folder.Add("cjpeg-mod", {kEncoded, "", 0, {}});
  const std::string out = folder.path() + "/out.jpg";
  testing::OutputCapture capture;

  util::Result<std::vector<uint8_t>> r = Cjpeg(folder.runner(), "/photos/in.jpg", out);
  EXPECT_TRUE(r.err.ok()) << r.err.Text();
  EXPECT_EQ(tool.Args(), CjpegArgs("67", "/photos/in.jpg"));
  std::ifstream f(out, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(f), {}), kCleaned);
  EXPECT_EQ(Text(r.value), kCleaned);
  EXPECT_TRUE(capture.LinesStartingWith("DoCjpeg").empty());
  EXPECT_TRUE(capture.LinesStartingWith("WriteFile").empty());

  // The tool fails: the line names the output, nothing is written.
  const std::string out2 = folder.path() + "/out2.jpg";
  tool.SetReply({"", "Unsupported JPEG data precision 12", 1, {}});
  r = Cjpeg(folder.runner(), "/photos/in.jpg", out2);
  EXPECT_EQ(r.err.Text(), "exit status 1|Unsupported JPEG data precision 12");
  EXPECT_FALSE(std::filesystem::exists(out2));
  EXPECT_EQ(capture.LinesStartingWith("DoCjpeg "),
            std::vector<std::string>{"DoCjpeg " + out2 +
                                     " err: exit status 1|Unsupported JPEG data precision 12"});

  // The write fails: the bytes come back with the write error.
  const std::string out3 = folder.path() + "/missing-folder/out.jpg";
  tool.SetReply({kEncoded, "", 0, {}});
  r = Cjpeg(folder.runner(), "/photos/in.jpg", out3);
  const std::string writeErr = "open " + out3 + ": No such file or directory";
  EXPECT_EQ(r.err.Text(), writeErr);
  EXPECT_EQ(Text(r.value), kCleaned);
  EXPECT_EQ(capture.LinesStartingWith("WriteFile "),
            std::vector<std::string>{"WriteFile " + out3 + " err: " + writeErr});
}

// The real encoder marks every CMYK result as Adobe's inverted ink. A result keeps its
// source's convention, so every viewer shows the same inks as for the original (a plain CMYK
// file would otherwise be shown as a negative).
TEST(DoCjpegTest, CmykResultsKeepTheirSourcesInkConvention) {
  constexpr int kW = 64, kH = 64;
  const ToolRunner tools{std::string(CORE_SOURCE_DIR) + "/tools/bin"};
  ASSERT_TRUE(std::filesystem::exists(tools.folder() + "/cjpeg-mod")) << "run scripts/setup.sh";
  struct Case {
    const char* name;
    testing::InkLayout layout;
    bool marker;  // the result has an Adobe marker
  };
  const Case cases[] = {{"plain CMYK", testing::InkLayout::kPlainCmyk, false},
                        {"Adobe CMYK", testing::InkLayout::kAdobeCmyk, true},
                        {"YCCK", testing::InkLayout::kYcck, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const std::string input = dir.Write(
        "in.jpg", testing::MakeInkJpeg(testing::QuadrantInks(kW, kH), kW, kH, c.layout, {}));
    util::Result<std::vector<uint8_t>> r = DoCjpeg(tools, input, 90);
    ASSERT_FALSE(r.err) << r.err.Text();
    auto parsed = format::ParseJPGChunks(std::vector<uint8_t>(r.value));
    ASSERT_FALSE(parsed.err) << parsed.err.Text();
    EXPECT_EQ(format::HasAdobeMarker(parsed.value), c.marker);

    const std::string output = dir.Write("out.jpg", r.value);
    util::Result<CmykImage> decoded = openCmykImage(output);
    ASSERT_FALSE(decoded.err) << decoded.err.Text();
    ASSERT_EQ(decoded.value.width, kW);
    for (int q = 0; q < 4; ++q) {
      const int x = (q % 2) * kW / 2 + kW / 4, y = (q / 2) * kH / 2 + kH / 4;
      const uint8_t* stored = &decoded.value.pixels[(static_cast<size_t>(y) * kW + x) * 4];
      for (int i = 0; i < 4; ++i) {
        const int ink = decoded.value.inverted ? 255 - stored[i] : stored[i];
        EXPECT_NEAR(ink, testing::kQuadrantInks[q][i], 12) << "quadrant " << q << " ink " << i;
      }
    }
  }
}

}  // namespace
}  // namespace core::imaging
