/*
 * Checks the gifsicle command line and the handling of its warnings against a fake tool, so no
 * real GIF is processed. Each test puts a "gifsicle" with a canned reply into a FakeToolFolder,
 * passes that folder's runner to the compressor, then compares the recorded arguments or the
 * returned bytes and error. Folders are created afresh per case, which keeps recorded runs from
 * adding up across cases.
 */
#include "imaging/compress_gif.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "testing/output_capture.h"
#include "testing/recording_tool.h"

namespace core::imaging {
namespace {

using testing::FakeToolFolder;
using testing::ToolReply;
using Argv = std::vector<std::string>;

TEST(DoGifsicleTest, BuildsTheVectorFromTheOption) {
  struct Case {
    const char* name;
    // nullopt is passed on as a null pointer, which differs from an option whose path is empty and
    // whose sizes are 0, though both add no arguments.
    std::optional<GifOption> option;
    Argv args;
  };
  const Case cases[] = {
      {"no option", std::nullopt, {"-O5", "--lossy=30", "in.gif"}},
      {"output only",
       GifOption{"/o/out.gif", 0, 0},
       {"-O5", "--lossy=30", "-o", "/o/out.gif", "in.gif"}},
      {"width without height",
       GifOption{"/o/out.gif", 200, 0},
       {"-O5", "--lossy=30", "-o", "/o/out.gif", "in.gif"}},
      {"negative width",
       GifOption{"/o/out.gif", -1, 100},
       {"-O5", "--lossy=30", "-o", "/o/out.gif", "in.gif"}},
      {"resize",
       GifOption{"/o/out.gif", 200, 100},
       {"-O5", "--lossy=30", "-o", "/o/out.gif", "--resize=200x100", "in.gif"}},
      {"resize to standard output",
       GifOption{"", 200, 100},
       {"-O5", "--lossy=30", "--resize=200x100", "in.gif"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeToolFolder folder;
    testing::RecordingTool& tool = folder.Add("gifsicle", {"GIF89a...", "", 0, {}});
    util::Result<std::vector<uint8_t>> r =
        DoGifsicle(folder.runner(), "in.gif", c.option ? &*c.option : nullptr);
    EXPECT_TRUE(r.err.ok()) << r.err.Text();
    EXPECT_EQ(std::string(r.value.begin(), r.value.end()), "GIF89a...");
    // Args() holds one vector per run, so comparing with a one-element list also proves that the
    // tool ran exactly once.
    EXPECT_EQ(tool.Args(), std::vector<Argv>{c.args});
  }
}

// Covers the wrapper: its zero width and height must add no --resize, and the path must follow
// "-o" as a separate argument.
TEST(DoGifsicleTest, GifsicleWritesTheOutputPath) {
  FakeToolFolder folder;
  testing::RecordingTool& tool = folder.Add("gifsicle");
  ASSERT_TRUE(Gifsicle(folder.runner(), "in.gif", "out.gif").err.ok());
  const std::vector<Argv> want = {{"-O5", "--lossy=30", "-o", "out.gif", "in.gif"}};
  EXPECT_EQ(tool.Args(), want);
}

TEST(DoGifsicleTest, ClearsTheThreeHarmlessWarningsOnlyAfterStatusZero) {
  struct Case {
    ToolReply reply;
    const char* err;  // nullptr: cleared
  };
  // The last two rows guard the two conditions separately: the read error has status 0 but
  // unlisted text, and the trailing garbage row has listed text but status 1. Both must stay
  // errors, the second with "exit status 1|" in front of the text.
  const Case cases[] = {
      {{"G", "gifsicle: warning: too many colors, using local colormaps\n", 0, {}}, nullptr},
      {{"G",
        "gifsicle: warning: huge GIF, conserving memory (processing may take a while)\n",
        0,
        {}},
       nullptr},
      {{"G", "gifsicle: in.gif: trailing garbage after GIF ignored\n", 0, {}}, nullptr},
      {{"G", "gifsicle: in.gif: read error: image has zero width and/or height\n", 0, {}},
       "gifsicle: in.gif: read error: image has zero width and/or height\n"},
      {{"", "gifsicle: in.gif: trailing garbage after GIF ignored\n", 1, {}},
       "exit status 1|gifsicle: in.gif: trailing garbage after GIF ignored\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply.err);
    FakeToolFolder folder;
    folder.Add("gifsicle", c.reply);
    testing::OutputCapture capture;
    util::Result<std::vector<uint8_t>> r = DoGifsicle(folder.runner(), "in.gif", nullptr);
    if (c.err == nullptr) {
      EXPECT_TRUE(r.err.ok()) << r.err.Text();
      EXPECT_EQ(std::string(r.value.begin(), r.value.end()), "G");
    } else {
      EXPECT_EQ(r.err.Text(), c.err);
    }
  }
}

}  // namespace
}  // namespace core::imaging
