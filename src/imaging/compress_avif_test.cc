// The AVIF converter's command line and the files it hands avifenc, seen by a stand-in avifenc
// that notes what it was given; and what the real avifenc makes of the sources that need the
// upright sRGB intermediate.
#include "imaging/compress_avif.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "format/exif_thumbnail.h"
#include "imaging/intermediate_file.h"
#include "testing/byte_builders.h"
#include "testing/file_text.h"
#include "testing/image_fixture.h"
#include "testing/ink_fixture.h"
#include "testing/recording_tool.h"
#include "testing/temp_dir.h"
#include "util/cancel_token.h"

namespace core::imaging {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
constexpr format::ImageFormat kJpg = format::ImageFormat::kJpg;
constexpr format::ImageFormat kPng = format::ImageFormat::kPng;

Bytes Corpus(const std::string& name) {
  return testing::ReadFileBytes(std::string(CORE_CORPUS_DIR) + "/" + name);
}

// A stand-in avifenc that keeps a copy of what it was given: the input it reads (the last
// argument), the EXIF file (after "--exif") with its mode, and the records that exist while it
// runs; then writes a few bytes to the output (after "-o").
constexpr const char* kSpyAvifenc = R"(#!/bin/sh
here=$(dirname "$0")
for a; do last="$a"; done
printf '%s' "$last" > "$here/input"
cat "$RECORDS"/* > "$here/records" 2>/dev/null
while [ $# -gt 0 ]; do
  case "$1" in
    --exif) printf '%s' "$2" > "$here/exif-path"; cp "$2" "$here/exif"; stat -c '%a' "$2" > "$here/exif-mode" ;;
    -o) printf 'avif' > "$2" ;;
  esac
  shift
done
exit 0
)";

class CompressAvifTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* folder : {"temp", "scratch"}) {
      ASSERT_TRUE(fs::create_directory(cache_.Path(folder)));
    }
    records_ = util::TempRecords(cache_.path());
    const std::string spy = tools_.Path("avifenc");
    std::string script = kSpyAvifenc;
    script.replace(script.find("$RECORDS"), 8, cache_.Path("temp"));
    std::ofstream(spy) << script;
    fs::permissions(spy, fs::perms::owner_all);
  }

  std::string Noted(const char* name) { return testing::ReadFileText(tools_.Path(name)); }

  void ExpectNothingLeft() {
    for (const char* folder : {"scratch", "temp"}) {
      for (const auto& entry : fs::directory_iterator(cache_.Path(folder))) {
        ADD_FAILURE() << "left behind: " << entry.path();
      }
    }
  }

  testing::TempDir dir_;
  testing::TempDir cache_;
  testing::TempDir tools_;
  util::TempRecords records_;
};

// The one place the whole command line is written out.
TEST_F(CompressAvifTest, TheCommandLine) {
  AvifInput input{.path = "/p/in.jpg", .grey = false, .deep = false, .exifPath = "/s/1.exif"};
  EXPECT_THAT(
      AvifencArgs({.cqLevel = 31, .speed = 5}, input, "/p/out"),
      ElementsAreArray({"-c", "aom",    "-s", "5",        "-j",           "1",      "--min",
                        "0",  "--max",  "63", "-a",       "end-usage=q",  "-a",     "cq-level=31",
                        "-y", "420",    "-d", "8",        "--ignore-xmp", "--exif", "/s/1.exif",
                        "-o", "/p/out", "--", "/p/in.jpg"}));
  // Grey goes 4:0:0, 16 bits at 12, and without an EXIF block the source's is ignored too.
  input = {.path = "-in.png", .grey = true, .deep = true, .exifPath = ""};
  const std::vector<std::string> args = AvifencArgs(kAvifSettings, input, "/p/out");
  const std::vector<std::string> tail = {
      "-y", "400", "-d", "12", "--ignore-xmp", "--ignore-exif", "-o", "/p/out", "--", "-in.png"};
  EXPECT_EQ(std::vector<std::string>(args.end() - static_cast<ptrdiff_t>(tail.size()), args.end()),
            tail);
}

TEST_F(CompressAvifTest, TheSourcesLayoutPicksSubsamplingAndDepth) {
  struct Case {
    const char* name;
    format::ImageFormat source;
    Bytes bytes;
    bool grey, deep;
  };
  const Case cases[] = {
      {"colour JPEG", kJpg, testing::MakeJpeg(16, 16), false, false},
      {"grey JPEG", kJpg, testing::MakeJpeg(16, 16, 1), true, false},
      {"RGBA PNG", kPng, Corpus("png/basn6a08-rgba8.png"), false, false},
      {"palette PNG", kPng, Corpus("png/basn3p08-pal8.png"), false, false},
      {"grey PNG", kPng, Corpus("png/basn0g08-gray8.png"), true, false},
      {"grey and alpha 16-bit PNG", kPng, Corpus("png/basn4a16-graya16.png"), true, true},
      {"RGBA 16-bit PNG", kPng, Corpus("png/basn6a16-rgba16.png"), false, true},
      {"no image", kPng, Bytes{1, 2, 3}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AvifInput input = DescribeAvifInput(c.source, dir_.Write("f", c.bytes));
    EXPECT_EQ(input.grey, c.grey);
    EXPECT_EQ(input.deep, c.deep);
    EXPECT_EQ(input.path, dir_.Path("f"));
  }
}

// A source given directly keeps its orientation in the EXIF block (avifenc turns it into the
// file's rotation); the preview is gone; the block is a private, recorded temporary file that
// is gone afterwards.
TEST_F(CompressAvifTest, ADirectSourceGoesWithItsExifWithoutPreviewInAPrivateFile) {
  const Bytes jpeg = testing::WithSegmentFirst(
      testing::MakeJpeg(48, 32), 0xE1, testing::ExifPayload(testing::bytes::Filler(400), 6));
  const std::string in = dir_.Write("in.jpg", jpeg);
  auto r = CompressAvif(ToolRunner(tools_.path()), records_, kJpg, in, dir_.Path("out.avif"));
  ASSERT_FALSE(r.err) << r.err.Text();
  EXPECT_EQ(Noted("input"), in);
  const std::string exifPath = Noted("exif-path");
  EXPECT_EQ(fs::path(exifPath).parent_path(), fs::path(cache_.Path("scratch")));
  EXPECT_TRUE(IsIntermediateName(fs::path(exifPath).filename().string())) << exifPath;
  EXPECT_EQ(Noted("exif-mode"), "600\n");
  EXPECT_THAT(Noted("records"), HasSubstr(exifPath));
  const Bytes payload = testing::ExifPayload({}, 6);
  EXPECT_EQ(testing::bytes::TagTree(testing::ReadFileBytes(tools_.Path("exif"))),
            testing::bytes::TagTree(Bytes(payload.begin() + 6, payload.end())));
  EXPECT_EQ(testing::ReadFileText(dir_.Path("out.avif")), "avif");
  ExpectNothingLeft();

  // Without an EXIF block there is no file, and the source's own is ignored.
  fs::remove(tools_.Path("exif-path"));
  auto plain =
      CompressAvif(ToolRunner(tools_.path()), records_, kJpg,
                   dir_.Write("plain.jpg", testing::MakeJpeg(48, 32)), dir_.Path("p.avif"));
  ASSERT_FALSE(plain.err) << plain.err.Text();
  EXPECT_FALSE(fs::exists(tools_.Path("exif-path")));
  ExpectNothingLeft();
}

// A CMYK JPEG never reaches avifenc: it gets the upright sRGB intermediate, and the EXIF block
// says orientation 1.
TEST_F(CompressAvifTest, ACmykSourceGoesAsTheUprightIntermediateWithOrientationOne) {
  const Bytes cmyk =
      testing::WithSegmentFirst(testing::MakeJpeg(48, 32, 4), 0xE1, testing::ExifPayload({}, 6));
  const std::string in = dir_.Write("in.jpg", cmyk);
  auto r = CompressAvif(ToolRunner(tools_.path()), records_, kJpg, in, dir_.Path("out.avif"));
  ASSERT_FALSE(r.err) << r.err.Text();
  const std::string given = Noted("input");
  EXPECT_EQ(fs::path(given).parent_path(), fs::path(cache_.Path("scratch")));
  EXPECT_THAT(Noted("records"), HasSubstr(given));
  const Bytes payload = testing::ExifPayload({}, 1);
  EXPECT_EQ(testing::bytes::TagTree(testing::ReadFileBytes(tools_.Path("exif"))),
            testing::bytes::TagTree(Bytes(payload.begin() + 6, payload.end())));
  ExpectNothingLeft();
}

TEST_F(CompressAvifTest, FailuresNameTheToolAndTheUsersFileAndLeaveNothing) {
  const std::string cmyk = dir_.Write("in.jpg", testing::MakeJpeg(48, 32, 4));
  struct Case {
    const char* name;
    const char* script;
    std::string want;
  };
  const Case cases[] = {
      // The text names the user's file, never the intermediate the tool read.
      {"fails", "for a; do last=\"$a\"; done\necho \"Cannot read $last\" >&2\nexit 1\n",
       "avifenc: exit status 1|Cannot read " + cmyk + "\n"},
      {"killed", "kill -9 $$\n", "avifenc: terminated by signal 9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir folder;
    std::ofstream(folder.Path("avifenc")) << "#!/bin/sh\n" << c.script;
    fs::permissions(folder.Path("avifenc"), fs::perms::owner_all);
    auto r = CompressAvif(ToolRunner(folder.path()), records_, kJpg, cmyk, dir_.Path("out.avif"));
    EXPECT_EQ(r.err.Text(), c.want);
    ExpectNothingLeft();
  }
  // No tool at all.
  testing::TempDir empty;
  auto missing = CompressAvif(ToolRunner(empty.path()), records_, kJpg, cmyk, dir_.Path("o.avif"));
  EXPECT_THAT(missing.err.Text(), HasSubstr(empty.Path("avifenc")));
  ExpectNothingLeft();
  // Neither a GIF nor anything else but JPEG and PNG: nothing runs.
  auto gif =
      CompressAvif(ToolRunner(tools_.path()), records_, format::ImageFormat::kGif,
                   dir_.Write("a.gif", Corpus("gif/static-opaque.gif")), dir_.Path("g.avif"));
  EXPECT_EQ(gif.err.Text(), "unsupported format for avif compressions");
  EXPECT_FALSE(fs::exists(tools_.Path("input")));
}

}  // namespace
}  // namespace core::imaging
