/*
 * Drives CompressPng with fake versions of its three tools and real files in a temporary folder.
 * The source file is a tiny handmade PNG whose optional colour chunk decides which lossless tool
 * should run. The tests then check which tools ran, with what arguments, what the output file
 * holds and which error comes back.
 */
#include "imaging/compress_png.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "testing/file_text.h"
#include "testing/output_capture.h"
#include "testing/recording_tool.h"

namespace core::imaging {
namespace {

using testing::FakeToolFolder;
using testing::ToolFileWrite;
using testing::ToolReply;
using Argvs = std::vector<std::vector<std::string>>;

// A PNG head the colour-profile scan can walk: signature, IHDR, optionally one colour chunk,
// IEND. The scan never checks CRCs, so they are left zero.
std::string Png(const std::string& colourChunk) {
  // Lays out a chunk as big-endian length, type, data and four CRC bytes. The length counts the
  // data only: 13 bytes give 00 00 00 0D, as each shift moves one byte down and the cast keeps the
  // lowest eight bits.
  auto chunk = [](const std::string& type, const std::string& data) {
    std::string c;
    for (int shift = 24; shift >= 0; shift -= 8) c += static_cast<char>(data.size() >> shift);
    return c + type + data + std::string(4, '\0');
  };
  std::string png = "\x89PNG\r\n\x1a\n";
  // The explicit length 13 is needed because the data starts with a zero byte; built from the bare
  // literal, the string would be empty.
  png += chunk("IHDR", std::string("\0\0\0\x01\0\0\0\x01\x08\x02\0\0\0", 13));
  if (!colourChunk.empty()) png += chunk(colourChunk, std::string(4, '\x01'));
  return png + chunk("IEND", "");
}

TEST(CompressPngTest, RunsThePaletteAndLosslessPassesWithTheirExactArguments) {
  struct Case {
    const char* name;
    std::string colourChunk;
    ToolReply quant;
    std::string wantOutput;  // the file advdef or advpng was left with
    bool advdef;             // the finisher that must run (the other must not)
  };
  // Makes the fake quantiser write "QUANTISED" to the path it finds after "--output=". The status
  // 99 rows leave this out, so there the output file can only come from CompressPng's own copy.
  const ToolFileWrite quantised{"QUANTISED", "", "--output="};
  const Case cases[] = {
      {"no colour chunk", "", {"", "", 0, quantised}, "QUANTISED", false},
      {"sRGB source", "sRGB", {"", "", 0, quantised}, "QUANTISED", true},
      {"gAMA source", "gAMA", {"", "", 0, quantised}, "QUANTISED", true},
      {"iCCP source", "iCCP", {"", "", 0, quantised}, "QUANTISED", true},
      {"cHRM is no profile", "cHRM", {"", "", 0, quantised}, "QUANTISED", false},
      // Quality floor not met: the source itself goes to the output and is finished.
      {"status 99", "", {"", "too low quality", 99, {}}, "SOURCE", false},
      {"status 99, sRGB source", "sRGB", {"", "", 99, {}}, "SOURCE", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeToolFolder folder;
    const std::string src = folder.path() + "/in.png";
    const std::string out = folder.path() + "/out.png";
    const std::string source = Png(c.colourChunk);
    std::ofstream(src, std::ios::binary) << source;
    testing::RecordingTool& quant = folder.Add("pngquant-mod", c.quant);
    // The two finishers print different text, so the returned value shows whose output was passed
    // on.
    testing::RecordingTool& advdef = folder.Add("advdef", {"advdef says", "", 0, {}});
    testing::RecordingTool& advpng = folder.Add("advpng", {"advpng says", "", 0, {}});
    testing::OutputCapture capture;

    util::Result<std::vector<uint8_t>> r = CompressPng(folder.runner(), src, out);

    EXPECT_TRUE(r.err.ok()) << r.err.Text();
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(quant.Args(), (Argvs{{src, "--output=" + out, "--quality=10-98", "-f", "--strip"}}));
    const Argvs finisher = {{"-z", "-3", out}};
    EXPECT_EQ(advdef.Args(), c.advdef ? finisher : Argvs{});
    EXPECT_EQ(advpng.Args(), c.advdef ? Argvs{} : finisher);
    EXPECT_EQ(std::string(r.value.begin(), r.value.end()),
              c.advdef ? "advdef says" : "advpng says");
    // The fake finishers write no file, so the output still holds what the step before them left.
    // "SOURCE" stands for the generated PNG bytes, which differ from case to case.
    EXPECT_EQ(testing::ReadFileText(out), c.wantOutput == "SOURCE" ? source : c.wantOutput);
  }
}

// A warning after status 0 counts as a failure too, since the palette pass has no list of harmless
// texts.
TEST(CompressPngTest, FailuresStopBeforeTheLosslessPass) {
  struct Case {
    const char* name;
    ToolReply quant;
    bool missingSource;
    bool outputFolderMissing;
    std::string err;  // "<out>" and "<src>" stand for the paths
  };
  const Case cases[] = {
      {"palette pass fails",
       {"partial", "error: cannot decode image", 25, {}},
       false,
       false,
       "exit status 25|error: cannot decode image"},
      {"palette pass warns", {"", "odd warning", 0, {}}, false, false, "odd warning"},
      {"source missing", {}, true, false, "open <src>: No such file or directory"},
      {"copy after status 99 cannot be written",
       {"", "", 99, {}},
       false,
       true,
       "open <out>: No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeToolFolder folder;
    const std::string src = folder.path() + "/in.png";
    const std::string out =
        folder.path() + (c.outputFolderMissing ? "/no-folder/out.png" : "/out.png");
    if (!c.missingSource) std::ofstream(src, std::ios::binary) << Png("sRGB");
    testing::RecordingTool& quant = folder.Add("pngquant-mod", c.quant);
    testing::RecordingTool& advdef = folder.Add("advdef");
    testing::RecordingTool& advpng = folder.Add("advpng");
    testing::OutputCapture capture;

    util::Result<std::vector<uint8_t>> r = CompressPng(folder.runner(), src, out);

    std::string want = c.err;
    // 5 is the length of "<src>" and of "<out>"; each is replaced once, which is enough as no
    // expected text repeats one.
    if (auto at = want.find("<src>"); at != std::string::npos) want.replace(at, 5, src);
    if (auto at = want.find("<out>"); at != std::string::npos) want.replace(at, 5, out);
    EXPECT_EQ(r.err.Text(), want);
    // Holds even for the row that prints "partial": with exit status 25 those bytes are expected
    // not to reach the caller.
    EXPECT_TRUE(r.value.empty());
    // The source is read before any tool starts, so a missing one means no palette run at all.
    EXPECT_EQ(quant.Calls().size(), c.missingSource ? 0u : 1u);
    EXPECT_TRUE(advdef.Calls().empty());
    EXPECT_TRUE(advpng.Calls().empty());
  }
}

// Without a colour chunk the finisher is advpng, so advdef needs no fake here; the palette pass
// must succeed for the run to get that far.
TEST(CompressPngTest, LosslessPassErrorIsReturned) {
  FakeToolFolder folder;
  const std::string src = folder.path() + "/in.png";
  std::ofstream(src, std::ios::binary) << Png("");
  folder.Add("pngquant-mod", {"", "", 0, ToolFileWrite{"Q", "", "--output="}});
  folder.Add("advpng", {"", "not a PNG", 1, {}});
  testing::OutputCapture capture;
  EXPECT_EQ(CompressPng(folder.runner(), src, folder.path() + "/out.png").err.Text(),
            "exit status 1|not a PNG");
}

}  // namespace
}  // namespace core::imaging
