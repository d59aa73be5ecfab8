#include "engine/pipeline.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "engine/error_kinds.h"
#include "imaging/compress_avif.h"
#include "testing/file_text.h"
#include "testing/format_named.h"
#include "testing/output_capture.h"
#include "testing/recording_tool.h"
#include "testing/temp_dir.h"
#include "util/cancel_token.h"

namespace core::engine {
namespace {

namespace fs = std::filesystem;

// Default-built and handed to the calls whose records are not looked at. Only the test about
// recorded temporaries builds one on a folder of its own.
const util::TempRecords kNoRecords;
// The files the runs of this test program work on, shared by its tests as by a process.
PathRegistry testPaths;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The canned results start with different signatures, so comparing an output's bytes also shows
// which format was produced. The filler only gives them a known size: this one has 2 + 100 = 102
// bytes.
const std::string kFakeJpeg = std::string("\xFF\xD8", 2) + std::string(100, 'j');
// The 8 bytes are the PNG signature. The hex escape ends at the P, which is no hex digit, so the
// literal does not have to be split.
const std::string kFakePng = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(50, 'p');
// 6 + 40 = 46 bytes. The test that compresses over the input builds its sources one byte below, at
// and above this size, so it follows a change made here.
const std::string kFakeGif = "GIF89a" + std::string(40, 'g');
const std::string kFakeWebp = "RIFF0000WEBP" + std::string(30, 'w');
const std::string kFakeAvif = "ftypavif" + std::string(30, 'a');
// Serves as a source, not as a result: a format that is recognised but has no compression path.
const std::string kBmp = "BM" + std::string(60, 'b');

// Replaces what the file held. The stream is a temporary, so it is flushed and closed before the
// next statement, and a tool or a stat call that follows sees the complete bytes. The parent
// folder must exist already, as opening a stream creates none.
void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Reads a real sample image below the corpus folder that the build passes in as CORE_CORPUS_DIR.
std::string Corpus(const std::string& rel) {
  return testing::ReadFileText(std::string(CORE_CORPUS_DIR) + "/" + rel);
}

// Directory iteration has no fixed order, so the names are sorted to compare with ElementsAre.
// Subfolders and dot files are listed too, which is what makes a forgotten temporary file show up
// as an extra name.
std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Matches a recorded argument against a template in which $IN stands for the temporary input
// (a UUID and the input's extension beside the input) and $OUT for the temporary output (the
// same name plus ".out" beside the output).
class TempPathMatcher {
 public:
  // The folders and the extension are escaped because they are literal text: an unescaped dot in
  // ".jpg" would match any character. The 36 characters of the name form the only capture group of
  // each pattern, and Match relies on that.
  TempPathMatcher(const std::string& inDir, const std::string& outDir, const std::string& ext)
      : in_(Escape(inDir) + "/([0-9a-f-]{36})" + Escape(ext)),
        out_(Escape(outDir) + "/([0-9a-f-]{36})" + Escape(ext) + "\\.out") {}

  // Must be called on one object for the arguments of a single run, since the first name found is
  // remembered and later ones are compared with it. A new run needs a new matcher.
  bool Match(const std::string& tmpl, const std::string& actual) {
    // Escaping comes first and puts a backslash before the dollar, so the placeholders are
    // searched for in that form, 4 and 5 characters long. For example "--output=$OUT" becomes
    // "--output=\$OUT", and its last 5 characters give way to the output pattern. Escaping after
    // the replacement would turn the patterns into literal text.
    std::string pattern = Escape(tmpl);
    size_t at;
    while ((at = pattern.find("\\$IN")) != std::string::npos) pattern.replace(at, 4, in_);
    while ((at = pattern.find("\\$OUT")) != std::string::npos) pattern.replace(at, 5, out_);
    std::smatch m;
    // regex_match needs the whole argument to fit, so a path with something before or after it
    // fails. A template without a placeholder has no groups and is simply compared as text.
    if (!std::regex_match(actual, m, std::regex(pattern))) return false;
    // Both temporary files of one run share one name.
    for (size_t i = 1; i < m.size(); ++i) {
      // Group 0 is the whole match, so the names start at 1. The first one seen is adopted; with
      // an empty uuid_ there is nothing to compare it with yet.
      if (uuid_.empty()) uuid_ = m[i].str();
      if (m[i].str() != uuid_) return false;
    }
    return true;
  }

 private:
  static std::string Escape(const std::string& s) {
    // The characters with a meaning in an ECMAScript pattern. In the replacement, the backslash is
    // literal and "$&" stands for the character found, so "a.b" becomes "a\.b".
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(s, special, R"(\$&)");
  }
  std::string in_, out_, uuid_;
};

// One run of a tool and its arguments, in order; $IN and $OUT in them are filled in by
// TempPathMatcher.
struct ExpectedCall {
  std::string tool;
  std::vector<std::string> args;
};

// One case of the decision table. The fields are initialised by position, so a field added in the
// middle shifts the values in DecisionRows.
struct Row {
  const char* name;
  const char* format;
  // Empty keeps the source's format.
  const char* toFormat;
  // 0 means no target size, so the run encodes once instead of searching for a size.
  uint64_t targetSize;
  const char* source;  // corpus file, or "bmp"
  const char* outName;
  // Runs of one tool are compared in the order given here. The order between different tools is
  // not checked.
  std::vector<ExpectedCall> calls;
  std::string wantOutput;  // "" : no output file
  const char* wantErr;     // "" : success
};

// avifenc's command line for a colour source of 8 bits without EXIF, from $IN to $OUT.
const std::vector<std::string> kAvifencArgs = imaging::AvifencArgs(
    imaging::kAvifSettings, {.path = "$IN", .grey = false, .deep = false, .exifPath = ""}, "$OUT");

const std::vector<std::string> kCjpegArgs67 = {
    "-optimize", "-quant-baseline", "-quality", "67", "-sample", "1x1", "-quant-table", "3", "$IN"};

// The rows cross the source format with the target format and with having a target size. Rows with
// no calls and an error text are refusals, for which the test also demands that no tool ran and no
// output exists. Both PNG rows end with advpng working on $OUT itself, so it has to come after
// pngquant-mod has written that file.
std::vector<Row> DecisionRows() {
  return {
      {"target, gif: the GIF search",
       "gif",
       "",
       100000,
       "gif/static-opaque.gif",
       "o.gif",
       {{"gifsicle", {"-O5", "--lossy=30", "$IN"}}},
       kFakeGif,
       ""},
      {"target, jpg: the JPEG search; target format not consulted",
       "jpg",
       "webp_lossy",
       100000,
       "jpeg/progressive-small.jpg",
       "o.jpg.webp",
       {{"cjpeg-mod", kCjpegArgs67}},
       kFakeJpeg,
       ""},
      {"target, png: the PNG search",
       "png",
       "",
       100000,
       "png/photo-no-ancillary.png",
       "o.png",
       {{"pngquant-mod", {"$IN", "--output=$OUT", "--quality=10-98", "-f", "--strip"}},
        {"advpng", {"-z", "-3", "$OUT"}}},
       kFakePng,
       ""},
      {"target, other format", "bmp", "", 100000, "bmp", "o.bmp", {}, "", "FORMAT_NOT_SUPPORTED"},
      {"no target, webp_lossless",
       "jpg",
       "webp_lossless",
       0,
       "jpeg/progressive-small.jpg",
       "o.webp",
       {{"cwebp", {"-lossless", "-o", "$OUT", "--", "$IN"}}},
       kFakeWebp,
       ""},
      {"no target, webp_lossy, jpg",
       "jpg",
       "webp_lossy",
       0,
       "jpeg/progressive-small.jpg",
       "o.webp",
       {{"cwebp", {"-o", "$OUT", "--", "$IN"}}},
       kFakeWebp,
       ""},
      {"no target, webp_lossy, gif",
       "gif",
       "webp_lossy",
       0,
       "gif/static-opaque.gif",
       "o.webp",
       {{"gif2webp", {"-lossy", "-o", "$OUT", "--", "$IN"}}},
       kFakeWebp,
       ""},
      {"no target, other target format",
       "jpg",
       "jpg",
       0,
       "jpeg/progressive-small.jpg",
       "o.jpg",
       {},
       "",
       "FORMAT_NOT_SUPPORTED"},
      {"no target, gif",
       "gif",
       "",
       0,
       "gif/static-opaque.gif",
       "o.gif",
       {{"gifsicle", {"-O5", "--lossy=30", "-o", "$OUT", "$IN"}}},
       kFakeGif,
       ""},
      {"no target, jpg",
       "jpg",
       "",
       0,
       "jpeg/progressive-small.jpg",
       "o.jpg",
       {{"cjpeg-mod", kCjpegArgs67}},
       kFakeJpeg,
       ""},
      {"no target, png",
       "png",
       "",
       0,
       "png/photo-no-ancillary.png",
       "o.png",
       {{"pngquant-mod", {"$IN", "--output=$OUT", "--quality=10-98", "-f", "--strip"}},
        {"advpng", {"-z", "-3", "$OUT"}}},
       kFakePng,
       ""},
      {"no target, other format", "bmp", "", 0, "bmp", "o.bmp", {}, "", "FORMAT_NOT_SUPPORTED"},
      {"no target, avif, jpg",
       "jpg",
       "avif",
       0,
       "jpeg/progressive-small.jpg",
       "o.jpg.avif",
       {{"avifenc", kAvifencArgs}},
       kFakeAvif,
       ""},
      {"no target, avif, png",
       "png",
       "avif",
       0,
       "png/photo-no-ancillary.png",
       "o.png.avif",
       {{"avifenc", kAvifencArgs}},
       kFakeAvif,
       ""},
      // Refused before anything is made: a size search would keep the source's format.
      {"target, avif",
       "jpg",
       "avif",
       100000,
       "jpeg/progressive-small.jpg",
       "o.jpg.avif",
       {},
       "",
       "FORMAT_NOT_SUPPORTED"},
      {"no target, avif, gif",
       "gif",
       "avif",
       0,
       "gif/static-opaque.gif",
       "o.gif.avif",
       {},
       "",
       "FORMAT_NOT_SUPPORTED"},
      {"no target, avif, other format",
       "bmp",
       "avif",
       0,
       "bmp",
       "o.bmp.avif",
       {},
       "",
       "FORMAT_NOT_SUPPORTED"},
  };
}

// Every tool of the pipeline as a recording stand-in that writes the output it is told to.
struct FakeTools {
  testing::FakeToolFolder folder;
  std::map<std::string, testing::RecordingTool*> tools;

  explicit FakeTools(bool gifToStdout) {
    tools["cjpeg-mod"] = &folder.Add("cjpeg-mod", {kFakeJpeg, "", 0, std::nullopt});
    // This tool takes its output path glued to "--output=", so the path is found by prefix. The
    // tools further down take it as the argument after "-o".
    tools["pngquant-mod"] =
        &folder.Add("pngquant-mod", {"", "", 0, testing::ToolFileWrite{kFakePng, "", "--output="}});
    // With no reply given, advpng and advdef only record their calls. The file pngquant-mod wrote
    // therefore stays as it was, and the PNG rows can expect exactly kFakePng.
    tools["advpng"] = &folder.Add("advpng");
    tools["advdef"] = &folder.Add("advdef");
    tools["gifsicle"] =
        gifToStdout
            ? &folder.Add("gifsicle", {kFakeGif, "", 0, std::nullopt})
            : &folder.Add("gifsicle", {"", "", 0, testing::ToolFileWrite{kFakeGif, "-o", ""}});
    tools["cwebp"] = &folder.Add("cwebp", {"", "", 0, testing::ToolFileWrite{kFakeWebp, "-o", ""}});
    tools["gif2webp"] =
        &folder.Add("gif2webp", {"", "", 0, testing::ToolFileWrite{kFakeWebp, "-o", ""}});
    tools["avifenc"] =
        &folder.Add("avifenc", {"", "", 0, testing::ToolFileWrite{kFakeAvif, "-o", ""}});
  }
};

TEST(DoCompressTest, DecisionTableRowByRow) {
  for (const Row& row : DecisionRows()) {
    SCOPED_TRACE(row.name);
    testing::OutputCapture capture;
    testing::TempDir inDir;
    // A folder apart from the input's, so the arguments show that the temporary input lies beside
    // the source and the temporary output beside the destination.
    testing::TempDir outDir;
    const std::string sourceBytes = std::string(row.source) == "bmp" ? kBmp : Corpus(row.source);
    const std::string ext =
        std::string(".") + (std::string(row.format) == "jpg" ? "jpg" : row.format);
    const std::string input = inDir.Path("in" + ext);
    const std::string output = outDir.Path(row.outName);
    WriteFile(input, sourceBytes);
    FakeTools fake(/*gifToStdout=*/row.targetSize > 0);

    CompressOptions options;
    options.targetSize = row.targetSize;
    util::Error err =
        doCompress(fake.folder.runner(), kNoRecords, testPaths, testing::FormatNamed(row.format),
                   ParseTargetFormat(row.toFormat), input, output, &options)
            .err;

    EXPECT_EQ(err.Text(), row.wantErr);
    TempPathMatcher matcher(inDir.path(), outDir.path(), ext);
    // Counts the runs already matched per tool, so a second expected call of the same tool is
    // compared with that tool's second recorded run.
    std::map<std::string, int> seen;
    for (const ExpectedCall& call : row.calls) {
      auto args = fake.tools[call.tool]->Args();
      int i = seen[call.tool]++;
      // Both checks stop the test, because the lines after them index into the recorded runs and
      // arguments and would read past the end.
      ASSERT_GT(static_cast<int>(args.size()), i) << call.tool << " did not run";
      ASSERT_EQ(args[i].size(), call.args.size()) << call.tool;
      for (size_t k = 0; k < call.args.size(); ++k) {
        EXPECT_TRUE(matcher.Match(call.args[k], args[i][k]))
            << call.tool << " arg " << k << ": " << args[i][k] << " vs " << call.args[k];
      }
    }
    // No tool ran beyond the expected ones.
    for (auto& [name, tool] : fake.tools) {
      // A tool without an expected call is not in the map yet; looking it up adds it with 0, so
      // such a tool must have recorded nothing. This is what proves that the refused rows stop
      // before any tool starts.
      EXPECT_EQ(tool->Args().size(), static_cast<size_t>(seen[name])) << name;
    }
    // The input keeps its name and bytes; only the output is new; no temporary file remains.
    EXPECT_EQ(testing::ReadFileText(input), sourceBytes);
    EXPECT_THAT(Names(inDir.path()), ElementsAre("in" + ext));
    if (row.wantOutput.empty()) {
      EXPECT_THAT(Names(outDir.path()), IsEmpty());
    } else {
      EXPECT_THAT(Names(outDir.path()), ElementsAre(row.outName));
      EXPECT_EQ(testing::ReadFileText(output), row.wantOutput);
    }
  }
}

TEST(DoCompressTest, LogLinesOfARun) {
  testing::OutputCapture capture;
  testing::TempDir dir;
  WriteFile(dir.Path("a.jpg"), Corpus("jpeg/progressive-small.jpg"));
  FakeTools fake(false);
  // By position: folder, format, target size, width, height. The folder "out" is only logged here,
  // since doCompress writes to the path it is given, b.jpg.
  CompressOptions options{"out", "", 0, 640, 0};
  ASSERT_FALSE(doCompress(fake.folder.runner(), kNoRecords, testPaths, format::ImageFormat::kJpg,
                          TargetFormat::kKeep, dir.Path("a.jpg"), dir.Path("b.jpg"), &options)
                   .err);
  EXPECT_THAT(capture.LinesContaining("doCompress Option: "),
              ElementsAre(HasSubstr(R"(doCompress Option: {output_dir:"out" format:"" )"
                                    R"(targetSize:0 targetWidth:640 targetHeight:0})")));
  auto cpLines = capture.LinesStartingWith("cp ");
  // One line, for the step that puts the finished temporary output in place. A second one would
  // mean that the run also copied something else through cp.
  ASSERT_EQ(cpLines.size(), 1u);
  EXPECT_THAT(cpLines[0],
              ::testing::MatchesRegex("cp " + dir.path() + "/[0-9a-f-]{36}\\.jpg\\.out " +
                                      dir.Path("b.jpg")));
}

// Input and output are the same path, and the options are null, which doCompress accepts. The mode
// 0640 differs from the 0644 a new file is created with, so a replacement that ignored the old
// mode would be noticed.
TEST(DoCompressTest, InPlaceLeavesOneFileWithTheCompressedBytes) {
  testing::OutputCapture capture;
  testing::TempDir dir;
  const std::string path = dir.Path("a.png");
  WriteFile(path, Corpus("png/photo-no-ancillary.png"));
  ::chmod(path.c_str(), 0640);
  FakeTools fake(false);
  ASSERT_FALSE(doCompress(fake.folder.runner(), kNoRecords, testPaths, format::ImageFormat::kPng,
                          TargetFormat::kKeep, path, path, nullptr)
                   .err);
  EXPECT_THAT(Names(dir.path()), ElementsAre("a.png"));
  EXPECT_EQ(testing::ReadFileText(path), kFakePng);
  // The replaced file keeps its permission bits.
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// A result has its original's modification time, to the nanosecond, on every path, unless the
// options ask for the time of the compression.
TEST(DoCompressTest, TheResultKeepsTheOriginalsModificationTimeUnlessTheOptionsSayNot) {
  testing::OutputCapture capture;
  // The nanoseconds use all nine digits, so a copy that keeps only seconds or microseconds fails.
  // The second lies far in the past, which lets a fresh time be recognised as a later one.
  const timespec original{.tv_sec = 1234567890, .tv_nsec = 987654321};
  struct Case {
    const char* name;
    bool inPlace;
    const char* toFormat;
    uint64_t targetSize;
    std::optional<bool> keepDates;  // none: no options at all
  };
  const Case cases[] = {
      {"in place, no options", true, "", 0, std::nullopt},
      {"in place", true, "", 0, true},
      {"exported", false, "", 0, true},
      {"converted to WebP", false, "webp_lossy", 0, true},
      {"converted to AVIF", false, "avif", 0, true},
      {"target size", false, "", 100000, true},
      {"in place, dates not kept", true, "", 0, false},
      {"exported, dates not kept", false, "webp_lossless", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const std::string input = dir.Path("a.jpg");
    WriteFile(input, Corpus("jpeg/progressive-small.jpg"));
    // The first entry is the access time, the second the modification time. They are set after the
    // file is written, because writing would renew the modification time.
    const timespec times[2] = {original, original};
    ASSERT_EQ(::utimensat(AT_FDCWD, input.c_str(), times, 0), 0);
    // The result is called out.jpg even when it is WebP or AVIF: the format comes from the
    // argument, not from the name.
    const std::string output = c.inPlace ? input : dir.Path("out.jpg");
    FakeTools fake(/*gifToStdout=*/false);
    CompressOptions options;
    options.targetSize = c.targetSize;
    options.keepDates = c.keepDates.value_or(true);
    // Without a value in the case the call gets a null pointer, not default options, so the first
    // case covers the behaviour of having no options.
    ASSERT_FALSE(doCompress(fake.folder.runner(), kNoRecords, testPaths, format::ImageFormat::kJpg,
                            ParseTargetFormat(c.toFormat), input, output,
                            c.keepDates ? &options : nullptr)
                     .err);
    struct stat st {};
    ASSERT_EQ(::stat(output.c_str(), &st), 0);
    if (c.keepDates.value_or(true)) {
      EXPECT_EQ(st.st_mtim.tv_sec, original.tv_sec);
      EXPECT_EQ(st.st_mtim.tv_nsec, original.tv_nsec);
    } else {
      // Whole seconds are enough here, because the current time is years after the original one.
      EXPECT_GT(st.st_mtim.tv_sec, original.tv_sec);
    }
  }
}

TEST(DoCompressTest, TargetSizeEdges) {
  testing::OutputCapture capture;
  testing::TempDir dir;
  const std::string input = dir.Path("a.jpg");
  WriteFile(input, Corpus("jpeg/progressive-small.jpg"));
  {
    // 1 byte is reduced to 0: refused before any tool runs.
    FakeTools fake(false);
    CompressOptions options;
    options.targetSize = 1;
    util::Error err =
        doCompress(fake.folder.runner(), kNoRecords, testPaths, format::ImageFormat::kJpg,
                   TargetFormat::kKeep, input, dir.Path("o.jpg"), &options)
            .err;
    // Elsewhere a target size of 0 means that there is none. A request that shrinks to 0 has to be
    // an error, or it would run without a limit and report success.
    EXPECT_TRUE(err == errorTargetSizeRequired);
    for (auto& [name, tool] : fake.tools) EXPECT_THAT(tool->Args(), IsEmpty()) << name;
    EXPECT_FALSE(fs::exists(dir.Path("o.jpg")));
  }
  {
    // The largest request saturates instead of overflowing, and any result meets it.
    FakeTools fake(false);
    CompressOptions options;
    options.targetSize = std::numeric_limits<uint64_t>::max();
    ASSERT_FALSE(doCompress(fake.folder.runner(), kNoRecords, testPaths, format::ImageFormat::kJpg,
                            TargetFormat::kKeep, input, dir.Path("o.jpg"), &options)
                     .err);
    // The 102-byte answer fits such a limit at the first attempt, so the search ends after one
    // run.
    EXPECT_EQ(fake.tools["cjpeg-mod"]->Args().size(), 1u);
    EXPECT_EQ(testing::ReadFileText(dir.Path("o.jpg")), kFakeJpeg);
  }
  // Dimensions beyond 32 signed bits fail instead of being cut to their low bits, with or
  // without a target size; 2^31-1 itself passes the check.
  struct DimCase {
    uint64_t targetSize, width, height;
    bool refused;
  };
  // 4294967297 is 2^32 + 1, whose low 32 bits are just 1, so a cut value would pass as a tiny
  // width. 2147483648 is 2^31 and would turn negative as a signed 32-bit number. The second case
  // has the bad value in the height only, so both dimensions must be checked.
  const DimCase dims[] = {{100000, 4294967297ull, 100, true},
                          {0, 100, 4294967297ull, true},
                          {100000, 2147483648ull, 2147483648ull, true},
                          {0, 2147483647ull, 0, false}};
  for (const DimCase& c : dims) {
    SCOPED_TRACE(c.width);
    FakeTools fake(false);
    // The block before and the accepted case leave an o.jpg behind, which would make the later
    // check for its absence meaningless. Removing a file that is not there is no error.
    fs::remove(dir.Path("o.jpg"));
    CompressOptions options;
    options.targetSize = c.targetSize;
    options.targetWidth = c.width;
    options.targetHeight = c.height;
    util::Error err =
        doCompress(fake.folder.runner(), kNoRecords, testPaths, format::ImageFormat::kJpg,
                   TargetFormat::kKeep, input, dir.Path("o.jpg"), &options)
            .err;
    if (!c.refused) {
      EXPECT_FALSE(err) << err.Text();
      continue;
    }
    EXPECT_THAT(err.Text(), HasSubstr("exceeds 2147483647"));
    for (auto& [name, tool] : fake.tools) EXPECT_THAT(tool->Args(), IsEmpty()) << name;
    EXPECT_FALSE(fs::exists(dir.Path("o.jpg")));
  }
}

TEST(DoCompressTest, FailuresLeaveInputAndOutputAlone) {
  testing::OutputCapture capture;
  testing::TempDir dir;
  const std::string input = dir.Path("a.jpg");
  const std::string original = Corpus("jpeg/progressive-small.jpg");
  WriteFile(input, original);
  {
    // A missing input cannot get its temporary name.
    FakeTools fake(false);
    util::Error err =
        doCompress(fake.folder.runner(), kNoRecords, testPaths, format::ImageFormat::kJpg,
                   TargetFormat::kKeep, dir.Path("missing.jpg"), dir.Path("o.jpg"), nullptr)
            .err;
    // The input gets its temporary name before a tool is started, so a missing source shows up at
    // that step and the encoder records no call.
    EXPECT_TRUE(err == errorRenameFilename);
    EXPECT_EQ(capture.LinesContaining("rename error").size(), 1u);
    EXPECT_THAT(fake.tools["cjpeg-mod"]->Args(), IsEmpty());
  }
  {
    // A failing tool: its error; an existing output keeps its bytes; no temporary remains.
    FakeTools fake(false);
    // The reply is standard output, standard error, exit status and a file to write. Nothing is
    // written, and the run ends with status 2.
    fake.tools["cjpeg-mod"]->SetReply({"", "broken input", 2, std::nullopt});
    WriteFile(dir.Path("o.jpg"), "previous");
    util::Error err =
        doCompress(fake.folder.runner(), kNoRecords, testPaths, format::ImageFormat::kJpg,
                   TargetFormat::kKeep, input, dir.Path("o.jpg"), nullptr)
            .err;
    // The exit status and the tool's standard error are joined by a bar, so the user sees the
    // tool's own words.
    EXPECT_EQ(err.Text(), "exit status 2|broken input");
    EXPECT_EQ(testing::ReadFileText(dir.Path("o.jpg")), "previous");
    EXPECT_EQ(testing::ReadFileText(input), original);
    EXPECT_THAT(Names(dir.path()), ElementsAre("a.jpg", "o.jpg"));
  }
  {
    // The output's folder does not exist: nothing creates it.
    FakeTools fake(false);
    util::Error err =
        doCompress(fake.folder.runner(), kNoRecords, testPaths, format::ImageFormat::kJpg,
                   TargetFormat::kKeep, input, dir.Path("none/o.jpg"), nullptr)
            .err;
    EXPECT_TRUE(err);
    EXPECT_FALSE(fs::exists(dir.Path("none")));
    // The o.jpg is the one written by the block before. The input is back under its own name,
    // although this run failed on its output side.
    EXPECT_THAT(Names(dir.path()), ElementsAre("a.jpg", "o.jpg"));
  }
}

// Tools only see temporary names, so their messages contain them. The run has to put the user's
// paths back before the error is returned, for the input as well as for the output.
TEST(DoCompressTest, ErrorsNameTheUsersPathsNotTemporaryNames) {
  testing::OutputCapture capture;
  testing::TempDir dir;
  const std::string input = dir.Path("a.gif");
  WriteFile(input, Corpus("gif/static-opaque.gif"));
  fs::create_directory(dir.Path("out"));
  const std::string output = dir.Path("out/a.gif");
  struct Case {
    const char* name;
    std::string script;  // the gifsicle stand-in; its last argument is the temporary input
    std::string want;    // in the error text
  };
  const Case cases[] = {
      {"a tool names its input",
       "for a; do last=$a; done\necho \"cannot read $last\" >&2\nexit 1\n", "cannot read " + input},
      {"a tool writes no output", "exit 0\n", "open " + output + ":"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakeToolFolder folder;
    WriteFile(folder.path() + "/gifsicle", "#!/bin/sh\n" + c.script);
    ::chmod((folder.path() + "/gifsicle").c_str(), 0755);
    util::Error err = doCompress(folder.runner(), kNoRecords, testPaths, format::ImageFormat::kGif,
                                 TargetFormat::kKeep, input, output, nullptr)
                          .err;
    EXPECT_THAT(err.Text(), HasSubstr(c.want));
    // Looks for the start of a UUID, 8 and then 4 hex digits with their hyphens, so that a
    // leftover is found even where the folder or the extension was replaced.
    EXPECT_FALSE(std::regex_search(err.Text(), std::regex("[0-9a-f]{8}-[0-9a-f]{4}-")))
        << err.Text();
  }
}

// The run's two temporaries are recorded before a tool sees them, and the record is gone
// once the run has ended.
TEST(DoCompressTest, RecordsItsTemporariesWhileTheRunLasts) {
  testing::OutputCapture capture;
  testing::TempDir cache;
  testing::TempDir inDir;
  testing::TempDir outDir;
  const std::string input = inDir.Path("a.gif");
  WriteFile(input, Corpus("gif/static-opaque.gif"));
  // Lies beside the temp folder, not in it, so the script's cat does not pick up the file it is
  // writing.
  const std::string seen = cache.Path("seen");
  testing::FakeToolFolder folder;
  // A gifsicle stand-in that keeps what the record folder holds while it runs.
  WriteFile(folder.path() + "/gifsicle",
            fmt::format("#!/bin/sh\ncat '{}'/temp/* > '{}'\n"
                        "for a; do [ \"$prev\" = -o ] && out=$a; prev=$a; done\n"
                        "printf '{}' > \"$out\"\n",
                        cache.path(), seen, kFakeGif));
  ::chmod((folder.path() + "/gifsicle").c_str(), 0755);
  const util::TempRecords records(cache.path());
  fs::create_directory(cache.Path("temp"));
  ASSERT_FALSE(doCompress(folder.runner(), records, testPaths, format::ImageFormat::kGif,
                          TargetFormat::kKeep, input, outDir.Path("a.gif"), nullptr)
                   .err);
  EXPECT_EQ(testing::ReadFileText(outDir.Path("a.gif")), kFakeGif);
  // One record: the temporary input, then the temporary output, each ending with a NUL.
  const std::string text = testing::ReadFileText(seen);
  // The record is split at its first NUL. For the text "ab", NUL, "cd", NUL the size is 6 and the
  // first NUL is at 2, so the second path starts at 3 and has 6 - 2 - 2 = 2 characters.
  const size_t nul = text.find('\0');
  ASSERT_TRUE(nul != std::string::npos && text.back() == '\0') << text;
  TempPathMatcher temp(inDir.path(), outDir.path(), ".gif");
  // One matcher checks both paths, so they must also share the same UUID. A second record in the
  // folder would add text to the second path and fail the match.
  EXPECT_TRUE(temp.Match("$IN", text.substr(0, nul))) << text;
  EXPECT_TRUE(temp.Match("$OUT", text.substr(nul + 1, text.size() - nul - 2))) << text;
  EXPECT_THAT(Names(cache.Path("temp")), IsEmpty());
}

// The order is fixed by two files: "started" tells the test that the first run is inside its tool,
// and "gate" lets that tool finish. Between the two, the second run has to return without waiting.
TEST(DoCompressTest, SecondRunOnABusyInputFailsAtOnce) {
  testing::OutputCapture capture;
  testing::TempDir dir;
  const std::string input = dir.Path("a.jpg");
  WriteFile(input, Corpus("jpeg/progressive-small.jpg"));
  testing::FakeToolFolder folder;
  // An encoder whose first run waits for the test's word before it answers; later runs answer
  // at once, so a missing exclusion shows as a failed expectation rather than a hang.
  const std::string started = dir.Path("started");
  const std::string gate = dir.Path("gate");
  // Only one mkdir of the same folder can succeed, so it picks out the first run even if two start
  // together. The octal escapes print FF D8, the start of a JPEG.
  WriteFile(folder.path() + "/cjpeg-mod",
            "#!/bin/sh\nif mkdir '" + dir.Path("first") + "' 2>/dev/null; then\n  touch '" +
                started + "'\n  while [ ! -f '" + gate +
                "' ]; do sleep 0.01; done\nfi\nprintf '\\377\\330jjjj'\n");
  ::chmod((folder.path() + "/cjpeg-mod").c_str(), 0755);

  // Written by the thread and read only after the join, so it needs no lock. Both runs must use
  // the same registry, as that is what they share to notice each other.
  util::Error first;
  std::thread t([&] {
    first = doCompress(folder.runner(), kNoRecords, testPaths, format::ImageFormat::kJpg,
                       TargetFormat::kKeep, input, dir.Path("o1.jpg"), nullptr)
                .err;
  });
  while (!fs::exists(started)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Another spelling of the same path is the same input.
  util::Error second =
      doCompress(folder.runner(), kNoRecords, testPaths, format::ImageFormat::kJpg,
                 TargetFormat::kKeep, dir.path() + "//./a.jpg", dir.Path("o2.jpg"), nullptr)
          .err;
  // Opens the gate before the join; the other way round, the test would wait for a tool that is
  // waiting for the test.
  WriteFile(gate, "");
  t.join();
  // The same error as for a missing input: in both cases the source cannot be taken under its
  // temporary name.
  EXPECT_TRUE(second == errorRenameFilename);
  EXPECT_FALSE(first) << first.Text();
  EXPECT_TRUE(fs::exists(dir.Path("o1.jpg")));
  EXPECT_FALSE(fs::exists(dir.Path("o2.jpg")));
  // Once the first run ended the path is free again.
  EXPECT_FALSE(doCompress(folder.runner(), kNoRecords, testPaths, format::ImageFormat::kJpg,
                          TargetFormat::kKeep, input, dir.Path("o2.jpg"), nullptr)
                   .err);
}

// A run whose work is cancelled while its tool runs: the tool is killed, a search makes no
// further trial, and nothing of the run is left.
TEST(DoCompressTest, CancelledRunStopsItsToolAndSearchAndLeavesNothing) {
  testing::OutputCapture capture;
  struct Case {
    const char* name;
    uint64_t targetSize;
    int stallAtRun;  // the encoder's run that waits; earlier runs answer a large result
  };
  // Without a target size, the first encoder run is the one that stalls. With a target of 1000
  // bytes, the first run answers 100002 bytes, which is too large, so the search goes on and
  // stalls in its second run.
  const Case cases[] = {{"plain", 0, 1}, {"first trial of a scale search", 1000, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const std::string input = dir.Path("a.jpg");
    const std::string original = Corpus("jpeg/progressive-small.jpg");
    WriteFile(input, original);
    fs::create_directory(dir.Path("out"));
    fs::create_directory(dir.Path("runs"));
    testing::FakeToolFolder folder;
    const std::string started = dir.Path("started");
    // Each run counts the files in "runs", adds one of its own and so learns its number. The exec
    // makes the sleep take over the tool's own process, so killing the tool ends the wait too; a
    // child of the shell could survive and hold its output open.
    WriteFile(folder.path() + "/cjpeg-mod",
              fmt::format("#!/bin/sh\nn=$(($(ls '{0}/runs' | wc -l) + 1)); touch '{0}/runs/'$n\n"
                          "if [ $n -ge {1} ]; then touch '{2}'; exec sleep 60; fi\n"
                          "printf '\\377\\330'; head -c 100000 /dev/zero\n",
                          dir.path(), c.stallAtRun, started));
    ::chmod((folder.path() + "/cjpeg-mod").c_str(), 0755);
    CompressOptions options;
    options.targetSize = c.targetSize;

    util::CancelToken cancel;
    // Cancels from another thread, as doCompress blocks this one. It waits for "started" so that
    // the cancellation arrives while a tool is running, not before.
    std::thread client([&] {
      while (!fs::exists(started)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      cancel.Cancel();
    });
    util::Error err =
        doCompress(folder.runner(&cancel), kNoRecords, testPaths, format::ImageFormat::kJpg,
                   TargetFormat::kKeep, input, dir.Path("out/a.jpg"), &options)
            .err;
    // A thread that is still joinable when destroyed ends the program, and this one also uses the
    // token, which must outlive it.
    client.join();
    EXPECT_TRUE(err == util::CancelledError()) << err.Text();
    // One file per encoder run, so a trial begun after the cancellation would show up as an extra
    // one.
    EXPECT_EQ(Names(dir.Path("runs")).size(), static_cast<size_t>(c.stallAtRun));
    EXPECT_THAT(Names(dir.path()), ElementsAre("a.jpg", "out", "runs", "started"));
    EXPECT_THAT(Names(dir.Path("out")), IsEmpty());
    EXPECT_EQ(testing::ReadFileText(input), original);
    // A count of 2 would mean that the input's data still has another name somewhere, even outside
    // the folders listed above.
    EXPECT_EQ(fs::hard_link_count(input), 1u);
  }
}

// Relative paths go in and come back in the result, while the tools are given absolute ones. The
// working folder belongs to the whole process, so it is changed only around the two calls.
TEST(DoCompressTest, ToolsGetAbsolutePathsAndSyncWritesIntoTheWorkingFolder) {
  testing::OutputCapture capture;
  testing::TempDir work;
  const std::string original = Corpus("gif/static-opaque.gif");
  WriteFile(work.Path("pic.gif"), original);
  fs::create_directory(work.Path("out"));
  FakeTools fake(false);
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(work.path().c_str()), 0);
  CompressSyncResult noFolder =
      CompressSync(fake.folder.runner(), kNoRecords, testPaths, "pic.gif", nullptr);
  CompressOptions withFolder;
  withFolder.output_dir = "out/";
  // The first call has already replaced pic.gif with the 46-byte result, so this one yields an
  // output as large as its input. It is still written, because the rule that a result must be
  // smaller applies only over the input itself.
  CompressSyncResult folder =
      CompressSync(fake.folder.runner(), kNoRecords, testPaths, "pic.gif", &withFolder);
  // Restored before the results are checked, since a failing ASSERT leaves the test at once and
  // would keep later tests in a folder that is about to be removed.
  ASSERT_EQ(chdir(old), 0);

  ASSERT_FALSE(noFolder.err) << noFolder.err.Text();
  // The path is returned as the caller spelled it, not as the absolute path the tool received.
  EXPECT_EQ(noFolder.path, "pic.gif");
  EXPECT_EQ(format::FormatName(noFolder.type), "gif");
  EXPECT_EQ(noFolder.size, static_cast<int64_t>(kFakeGif.size()));
  // Written over the input itself: the result lands in the working folder.
  EXPECT_EQ(testing::ReadFileText(work.Path("pic.gif")), kFakeGif);

  ASSERT_FALSE(folder.err);
  EXPECT_EQ(folder.path, "out/pic.gif");
  EXPECT_EQ(testing::ReadFileText(work.Path("out/pic.gif")), kFakeGif);

  for (auto& args : fake.tools["gifsicle"]->Args()) {
    // The arguments are "-O5", "--lossy=30", "-o", the output and the input, so the two paths are
    // at 3 and 4. Searching backwards from position 0 finds the prefix only at the very start.
    ASSERT_EQ(args.size(), 5u);
    EXPECT_EQ(args[3].rfind(work.path() + "/", 0), 0u) << args[3];
    EXPECT_EQ(args[4].rfind(work.path() + "/", 0), 0u) << args[4];
  }
}

// In each case the refusal comes before a tool is started. The type still tells how far the run
// got: "bmp" when the format was recognised, empty when it was not.
TEST(CompressSyncTest, RefusesWhatItCannotCompress) {
  testing::OutputCapture capture;
  testing::TempDir dir;
  WriteFile(dir.Path("a.bmp"), kBmp);
  WriteFile(dir.Path("empty.jpg"), "");
  FakeTools fake(false);
  CompressSyncResult bmp =
      CompressSync(fake.folder.runner(), kNoRecords, testPaths, dir.Path("a.bmp"), nullptr);
  EXPECT_TRUE(bmp.err == errorFormatNotSupported);
  EXPECT_EQ(format::FormatName(bmp.type), "bmp");
  EXPECT_EQ(bmp.path, "");
  EXPECT_EQ(bmp.size, 0);
  // The name ends in .jpg but the file is empty, and the type stays empty as well: the format is
  // taken from the content, not from the extension.
  CompressSyncResult unknown =
      CompressSync(fake.folder.runner(), kNoRecords, testPaths, dir.Path("empty.jpg"), nullptr);
  EXPECT_TRUE(unknown.err == errorFormatNotSupported);
  EXPECT_EQ(format::FormatName(unknown.type), "");
  CompressSyncResult missing =
      CompressSync(fake.folder.runner(), kNoRecords, testPaths, dir.Path("missing.gif"), nullptr);
  EXPECT_TRUE(missing.err);
  EXPECT_EQ(format::FormatName(missing.type), "");
  for (auto& [name, tool] : fake.tools) EXPECT_THAT(tool->Args(), IsEmpty()) << name;
}

// Written over the input itself, only a smaller result replaces it; otherwise the input stays
// and is the answer, with its own size.
TEST(CompressSyncTest, OverTheInputKeepsItUnlessTheResultIsSmaller) {
  testing::OutputCapture capture;
  testing::TempDir dir;
  struct Case {
    size_t inputBytes;
    bool replaced;
  };
  // The result has 46 bytes, so the inputs have 45, 46 and 47. At 46 nothing would be gained, and
  // the input is kept; only at 47 is it replaced.
  for (const Case& c : {Case{kFakeGif.size() - 1, false}, Case{kFakeGif.size(), false},
                        Case{kFakeGif.size() + 1, true}}) {
    SCOPED_TRACE(c.inputBytes);
    // The signature takes 6 of the bytes, so the file is recognised as a GIF and has exactly the
    // size of the case.
    const std::string input = "GIF89a" + std::string(c.inputBytes - 6, 'i');
    WriteFile(dir.Path("pic.gif"), input);
    FakeTools fake(false);
    CompressOptions options;
    // Naming the input's own folder leads to the same path as the input, so the rule also has to
    // hold when the output is given through the options.
    options.output_dir = dir.path() + "/";
    CompressSyncResult r =
        CompressSync(fake.folder.runner(), kNoRecords, testPaths, dir.Path("pic.gif"), &options);
    ASSERT_FALSE(r.err) << r.err.Text();
    const std::string now = testing::ReadFileText(dir.Path("pic.gif"));
    EXPECT_EQ(now, c.replaced ? kFakeGif : input);
    // The size describes the file that is there now, which for a kept input is not the size of the
    // rejected result.
    EXPECT_EQ(r.size, static_cast<int64_t>(now.size()));
    EXPECT_THAT(Names(dir.path()), ElementsAre("pic.gif"));
  }
}

TEST(CpTest, ReplacesWholeKeepsModeFollowsLinksAndReportsAnUnwritableDestination) {
  testing::OutputCapture capture;
  testing::TempDir dir;
  WriteFile(dir.Path("src"), "new bytes");
  {
    // A new file: 0644 (less the umask).
    ASSERT_FALSE(cp(dir.Path("src"), dir.Path("fresh"), kNoRecords));
    struct stat st {};
    ASSERT_EQ(::stat(dir.Path("fresh").c_str(), &st), 0);
    // The mask can only be read by setting another one, so it is set to 0 and put back at once.
    // With a mask of 022 the expected mode is 0644, with 077 it is 0600.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0644u & ~mask);
    EXPECT_EQ(testing::ReadFileText(dir.Path("fresh")), "new bytes");
  }
  {
    // An existing file keeps its mode; a link keeps pointing at the replaced file.
    WriteFile(dir.Path("target"), "old bytes, longer than the new ones");
    ::chmod(dir.Path("target").c_str(), 0600);
    // The link's text is relative and resolved from the link's own folder. Replacing the path as
    // given would turn the link into a plain file and leave "target" with its old bytes.
    fs::create_symlink("target", dir.Path("link"));
    ASSERT_FALSE(cp(dir.Path("src"), dir.Path("link"), kNoRecords));
    EXPECT_TRUE(fs::is_symlink(dir.Path("link")));
    // The old content was longer, so overwriting it in place without shortening the file would
    // leave its tail behind the new bytes.
    EXPECT_EQ(testing::ReadFileText(dir.Path("target")), "new bytes");
    struct stat st {};
    ASSERT_EQ(::stat(dir.Path("target").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  EXPECT_THAT(capture.Lines(), ElementsAre("cp " + dir.Path("src") + " " + dir.Path("fresh"),
                                           "cp " + dir.Path("src") + " " + dir.Path("link")));
  // The lines of the two successful copies are dropped, so the count further down covers only the
  // two failing calls.
  capture.Clear();
  {
    // A missing source: its error, no other line.
    util::Error err = cp(dir.Path("nothing"), dir.Path("fresh"), kNoRecords);
    EXPECT_THAT(err.Text(), HasSubstr("nothing"));
    // The destination exists from the first block and must keep its bytes, so a missing source has
    // to be noticed before the destination is touched.
    EXPECT_EQ(testing::ReadFileText(dir.Path("fresh")), "new bytes");
  }
  {
    // A destination that cannot be written.
    util::Error err = cp(dir.Path("src"), dir.Path("no/such/folder"), kNoRecords);
    EXPECT_TRUE(err);
    EXPECT_FALSE(fs::exists(dir.Path("no")));
  }
  auto lines = capture.Lines();
  ASSERT_EQ(lines.size(), 3u);
  // The last of the three lines comes from the second failing call and reports in Chinese that the
  // file could not be opened. Only its fixed beginning is compared, as the rest holds the reason.
  EXPECT_EQ(lines[2].rfind("打开文件 b 出错: ", 0), 0u) << lines[2];
  // Nothing but the files the test made.
  EXPECT_THAT(Names(dir.path()), ElementsAre("fresh", "link", "src", "target"));
}

}  // namespace
}  // namespace core::engine
