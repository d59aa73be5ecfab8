/*
 * Checks the WebP converter against fake encoders that record their arguments and give prepared
 * replies, so no real tool runs. Each case writes a small input file, registers the fakes in a
 * fresh folder and calls CompressWebp through that folder's runner. The tests cover the choice of
 * tool and its arguments, inputs that must start no tool, and which error texts survive.
 */
#include "imaging/compress_webp.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "testing/output_capture.h"
#include "testing/recording_tool.h"

namespace core::imaging {
namespace {

using testing::FakeToolFolder;
using testing::ToolReply;
using Argv = std::vector<std::string>;

// Only the first bytes decide the format.
const char* const kPngHead = "\x89PNG\r\n\x1a\n";
const char* const kJpegHead = "\xFF\xD8\xFF\xE0";
const char* const kGifHead = "GIF89a";

TEST(CompressWebpTest, PicksTheEncoderByContentWithTheExactVector) {
  struct Case {
    const char* head;
    bool lossless;
    const char* tool;
    Argv before;  // the arguments ahead of "-o"
  };
  const Case cases[] = {
      {kPngHead, false, "cwebp", {}},
      {kPngHead, true, "cwebp", {"-lossless"}},
      {kJpegHead, false, "cwebp", {}},
      {kJpegHead, true, "cwebp", {"-lossless"}},
      {kGifHead, false, "gif2webp", {"-lossy"}},
      {kGifHead, true, "gif2webp", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tool) + (c.lossless ? " lossless" : " lossy"));
    FakeToolFolder folder;
    // A name that looks like an option: "--" keeps it a path.
    const std::string in = folder.path() + "/-image.png";
    // None of the heads holds a zero byte, so streaming them as C strings writes them whole.
    std::ofstream(in, std::ios::binary) << c.head;
    testing::RecordingTool& cwebp = folder.Add("cwebp");
    testing::RecordingTool& gif2webp = folder.Add("gif2webp");

    util::Result<std::vector<uint8_t>> r =
        CompressWebp(folder.runner(), in, "/out/x.webp", c.lossless);

    EXPECT_TRUE(r.err.ok()) << r.err.Text();
    Argv want = c.before;
    want.insert(want.end(), {"-o", "/out/x.webp", "--", in});
    const bool isCwebp = std::string(c.tool) == "cwebp";
    // Comparing the full call lists of both fakes also catches a second run or a run of the wrong
    // tool. For a lossy GIF, gif2webp must hold the one vector {"-lossy", "-o", "/out/x.webp",
    // "--", in} and cwebp none.
    EXPECT_EQ(cwebp.Args(), isCwebp ? std::vector<Argv>{want} : std::vector<Argv>{});
    EXPECT_EQ(gif2webp.Args(), isCwebp ? std::vector<Argv>{} : std::vector<Argv>{want});
  }
}

TEST(CompressWebpTest, OtherFormatsRunNothing) {
  // The start of a BMP, a RIFF tag with no WEBP tag after it, and an empty file. All three must
  // get through the detection without an error, because the text expected below is the converter's
  // own.
  for (const std::string& head : {std::string("BM\x36\x10"), std::string("RIFF"), std::string()}) {
    SCOPED_TRACE(head);
    FakeToolFolder folder;
    const std::string in = folder.path() + "/in";
    std::ofstream(in, std::ios::binary) << head;
    testing::RecordingTool& cwebp = folder.Add("cwebp");
    testing::RecordingTool& gif2webp = folder.Add("gif2webp");
    util::Result<std::vector<uint8_t>> r = CompressWebp(folder.runner(), in, "/out/x.webp", false);
    EXPECT_EQ(r.err.Text(), "unsupported format for webp compressions");
    EXPECT_TRUE(cwebp.Calls().empty());
    EXPECT_TRUE(gif2webp.Calls().empty());
  }

  // An input that cannot be opened fails in the detection, before any tool.
  FakeToolFolder folder;
  testing::RecordingTool& cwebp = folder.Add("cwebp");
  testing::OutputCapture capture;  // the detection logs its failure
  util::Result<std::vector<uint8_t>> r =
      CompressWebp(folder.runner(), folder.path() + "/missing", "x", false);
  EXPECT_TRUE(r.err);
  // The detection's error has to come through as it is, not be replaced by the converter's text.
  EXPECT_NE(r.err.Text(), "unsupported format for webp compressions");
  EXPECT_TRUE(cwebp.Calls().empty());
}

TEST(CompressWebpTest, ReportsNamingBytesClearOnlyAfterStatusZero) {
  struct Case {
    ToolReply reply;
    const char* err;  // nullptr: cleared
  };
  // The first row has "bytes" and status 0, so the error is cleared. The second also exits with 0
  // but lacks the word, so its text stays. The third has the word, but status 255 keeps the error
  // and puts the status ahead of the text.
  const Case cases[] = {
      {{"", "Saving file '/out/x.webp'\nOutput: 1234 bytes Y-U-V-All-PSNR 40.1 dB\n", 0, {}},
       nullptr},
      {{"", "some warning\n", 0, {}}, "some warning\n"},
      {{"", "Error! Could not process file: wrote 0 bytes\n", 255, {}},
       "exit status 255|Error! Could not process file: wrote 0 bytes\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply.err);
    FakeToolFolder folder;
    const std::string in = folder.path() + "/in.png";
    std::ofstream(in, std::ios::binary) << kPngHead;
    folder.Add("cwebp", c.reply);
    testing::OutputCapture capture;
    util::Result<std::vector<uint8_t>> r = CompressWebp(folder.runner(), in, "/out/x.webp", false);
    if (c.err == nullptr) {
      EXPECT_TRUE(r.err.ok()) << r.err.Text();
    } else {
      EXPECT_EQ(r.err.Text(), c.err);
    }
  }
}

}  // namespace
}  // namespace core::imaging
