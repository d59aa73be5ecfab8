// The target-size search with the real tools on the corpus photos, PNGs and GIFs: targets of 30,
// 50 and 70 percent of each file's normal compressed size. Prints, per format, how many results
// land within [0.90, 1.00] of the request, the trials they took and the time; checks that no
// run leaves a temporary file behind, that a failed run leaves the input as it was and that
// every success is a decodable image.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "engine/pipeline.h"
#include "engine/target_size_search.h"
#include "imaging/compress_jpeg.h"
#include "imaging/image_decode.h"
#include "imaging/jpeg_resize.h"
#include "imaging/orientation.h"
#include "testing/file_text.h"
#include "testing/format_named.h"
#include "testing/output_capture.h"
#include "testing/temp_dir.h"

namespace core::engine {
namespace {

namespace fs = std::filesystem;

const util::TempRecords kNoRecords;
// The files the runs of this test program work on, shared by its tests as by a process.
PathRegistry testPaths;

// Names a run must not leave behind: a UUID (temporary input or output) or a trial file.
std::vector<std::string> Leftovers(const std::string& dir) {
  static const std::regex temp(
      "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[0-9a-f]{4}-[0-9a-f]{12}.*|.*try\\.jpg");
  std::vector<std::string> found;
  for (auto& e : fs::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    if (std::regex_match(name, temp)) found.push_back(name);
  }
  return found;
}

class RealToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(tools_.folder() + "/cjpeg-mod"))
        << "the tool folder is made by scripts/setup.sh";
  }

  const imaging::ToolRunner tools_{std::string(CORE_SOURCE_DIR) + "/tools/bin"};
};

struct FormatStats {
  int runs = 0;
  int inBand = 0;
  int failed = 0;
  int trials = 0;
  double seconds = 0;
};

TEST_F(RealToolsTest, TargetsOfThirtyFiftySeventyPercent) {
  struct Source {
    const char* file;
    const char* format;
    // Photos whose size is mostly image data: every target must land in the band. Files whose
    // metadata outweighs the picture (a huge maker note, a Photoshop block that only the normal
    // compression keeps) or that are a few dozen bytes are reported only.
    bool mustHitBand;
  };
  const Source sources[] = {
      {"jpeg/camera-nikon-p6000-gps-xmp.jpg", "jpg", true},
      {"jpeg/orientation-3.jpg", "jpg", true},
      {"jpeg/camera-samsung-big-makernote.jpg", "jpg", false},
      {"jpeg/progressive-app13.jpg", "jpg", false},
      {"png/photo-no-ancillary.png", "png", true},
      {"png/gray16-alpha-iccp.png", "png", false},
      {"gif/static-photo-dithered.gif", "gif", false},
      {"gif/animated-loop.gif", "gif", false},
  };
  std::map<std::string, FormatStats> stats;
  testing::TempDir work;
  for (const Source& src : sources) {
    const std::string original =
        testing::ReadFileText(std::string(CORE_CORPUS_DIR) + "/" + src.file);
    ASSERT_FALSE(original.empty()) << src.file;
    const std::string name = fs::path(src.file).filename().string();
    const std::string inDir = work.Path("in");
    const std::string outDir = work.Path("out");
    fs::create_directories(inDir);
    fs::create_directories(outDir);
    const std::string input = (fs::path(inDir) / name).string();
    const std::string output = (fs::path(outDir) / name).string();
    std::ofstream(input, std::ios::binary) << original;

    // The normal compressed size.
    {
      testing::OutputCapture quiet;
      util::Error err = doCompress(tools_, kNoRecords, testPaths, testing::FormatNamed(src.format),
                                   TargetFormat::kKeep, input, output, nullptr)
                            .err;
      ASSERT_FALSE(err) << src.file << ": " << err.Text();
    }
    const int64_t normal = static_cast<int64_t>(fs::file_size(output));
    fs::remove(output);

    for (int percent : {30, 50, 70}) {
      SCOPED_TRACE(std::string(src.file) + " at " + std::to_string(percent) + "%");
      const uint64_t request = static_cast<uint64_t>(normal * percent / 100);
      CompressOptions options;
      options.targetSize = request;
      testing::OutputCapture capture;
      auto start = std::chrono::steady_clock::now();
      util::Error err = doCompress(tools_, kNoRecords, testPaths, testing::FormatNamed(src.format),
                                   TargetFormat::kKeep, input, output, &options)
                            .err;
      double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

      // The scale search of PNG and GIF starts with a trial at 99% that prints no line of its
      // own; JPEG's starts from the normal result.
      int trials = static_cast<int>(capture.LinesStartingWith("n: ").size());
      if (std::string(src.format) != "jpg" && !capture.LinesStartingWith("percentValue").empty()) {
        ++trials;
      }
      FormatStats& s = stats[src.format];
      ++s.runs;
      s.trials += trials;
      s.seconds += seconds;

      EXPECT_THAT(Leftovers(inDir), ::testing::IsEmpty());
      EXPECT_THAT(Leftovers(outDir), ::testing::IsEmpty());
      EXPECT_THAT(Leftovers(tools_.folder()), ::testing::IsEmpty());
      EXPECT_EQ(testing::ReadFileText(input), original) << "the input must never change";
      if (err) {
        ++s.failed;
        EXPECT_FALSE(fs::exists(output)) << err.Text();
        std::printf("  %-40s %2d%% request %8llu: %s (%d trials, %.2fs)\n", name.c_str(), percent,
                    static_cast<unsigned long long>(request), err.Text().c_str(), trials, seconds);
        continue;
      }
      const int64_t size = static_cast<int64_t>(fs::file_size(output));
      const double ratio = static_cast<double>(size) / static_cast<double>(request);
      const bool inBand = ratio >= 0.90 && ratio <= 1.00;
      if (inBand) ++s.inBand;
      if (src.mustHitBand) {
        EXPECT_TRUE(inBand) << size << " bytes for " << request;
      }
      EXPECT_FALSE(imaging::GetDimensions(output).err) << "the result must decode";
      std::printf("  %-40s %2d%% request %8llu: %8lld bytes, %.3f of request (%d trials, %.2fs)\n",
                  name.c_str(), percent, static_cast<unsigned long long>(request),
                  static_cast<long long>(size), ratio, trials, seconds);
      fs::remove(output);
    }
    fs::remove(input);
  }
  for (auto& [format, s] : stats) {
    std::printf(
        "%s: %d of %d runs within [0.90, 1.00], %d failed, %.1f trials per run, %.2fs per run\n",
        format.c_str(), s.inBand, s.runs, s.failed, static_cast<double>(s.trials) / s.runs,
        s.seconds / s.runs);
  }
}

// The scale search's result is byte for byte what the chain (the resize carrying the EXIF block
// over, then the encoder at quality 67) makes at the scale the search chose.
TEST_F(RealToolsTest, ScaleSearchResultIsTheChainsOutputAtTheChosenScale) {
  testing::OutputCapture capture;
  testing::TempDir dir;
  for (const char* file : {"jpeg/camera-nikon-p6000-gps-xmp.jpg", "jpeg/orientation-3.jpg"}) {
    SCOPED_TRACE(file);
    const std::string input = dir.Path("in.jpg");
    const std::string output = dir.Path("out.jpg");
    fs::copy_file(std::string(CORE_CORPUS_DIR) + "/" + file, input,
                  fs::copy_options::overwrite_existing);
    auto normal = imaging::DoCjpeg(tools_, input, 67);
    ASSERT_FALSE(normal.err) << normal.err.Text();
    const int64_t target = static_cast<int64_t>(normal.value.size()) * 40 / 100;
    auto r =
        CompressJPEG(tools_, input, output, target, 0.05 / 0.95, CompressOption{0, 0, 67, 20, 100});
    ASSERT_FALSE(r.err) << r.err.Text();
    auto chosen = imaging::GetDimensions(output);
    auto source = imaging::GetDimensions(input);
    ASSERT_LT(chosen.width, source.width) << "the scale search must have run";
    const std::string resized = dir.Path("chain.jpg");
    ASSERT_FALSE(imaging::jpgResizePreserveExif(input, resized, chosen.width, chosen.height).err);
    auto chain = imaging::DoCjpeg(tools_, resized, 67);
    ASSERT_FALSE(chain.err) << chain.err.Text();
    EXPECT_EQ(testing::ReadFileText(output), std::string(chain.value.begin(), chain.value.end()));
  }
}

TEST_F(RealToolsTest, RequestedDimensions) {
  testing::OutputCapture capture;
  testing::TempDir dir;
  struct Case {
    const char* file;
    int width, height;
    int64_t target;
    const char* wantErr;  // "" : success at the requested size
  };
  const Case cases[] = {
      // PNG and GIF have no quality to search: a result above the band is refused.
      {"gif/static-photo-dithered.gif", 45, 56, 100, "NO_QUALITY_FOUND"},
      {"png/photo-no-ancillary.png", 100, 140, 100, "NO_QUALITY_FOUND"},
      // JPEG searches quality on the resized image.
      {"jpeg/orientation-3.jpg", 300, 225, 9000, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string name = fs::path(c.file).filename().string();
    const std::string input = dir.Path(name);
    const std::string output = dir.Path("out-" + name);
    fs::copy_file(std::string(CORE_CORPUS_DIR) + "/" + c.file, input,
                  fs::copy_options::overwrite_existing);
    CompressOption option{c.width, c.height, 0, 0, 0};
    if (std::string(c.file).rfind("jpeg/", 0) == 0) option = {c.width, c.height, 67, 20, 100};
    const std::string format = fs::path(c.file).extension() == ".jpg"   ? "jpg"
                               : fs::path(c.file).extension() == ".png" ? "png"
                                                                        : "gif";
    capture.Clear();
    util::Result<Bytes> r;
    if (format == "jpg") r = CompressJPEG(tools_, input, output, c.target, 0.05 / 0.95, option);
    if (format == "png") r = CompressPNG(tools_, input, output, c.target, 0.05 / 0.95, option);
    if (format == "gif") r = CompressGif(tools_, input, output, c.target, 0.05 / 0.95, option);
    EXPECT_EQ(r.err.Text(), c.wantErr);
    if (r.err) {
      EXPECT_FALSE(fs::exists(output));
    } else {
      auto dims = imaging::GetDimensions(output);
      EXPECT_EQ(dims.width, c.width);
      EXPECT_EQ(dims.height, c.height);
      EXPECT_LE(static_cast<int64_t>(fs::file_size(output)), c.target * 105 / 100);
      // The normal result was too large: the quality search ran.
      EXPECT_FALSE(capture.LinesStartingWith("n: ").empty());
    }
  }
}

// Dimensions are asked for the picture as a viewer shows it: a JPEG that its EXIF orientation
// turns a quarter is resized the other way round and keeps its orientation.
TEST_F(RealToolsTest, RequestedDimensionsAreThoseOfThePictureAsShown) {
  testing::OutputCapture capture;
  testing::TempDir dir;
  struct Case {
    const char* file;
    int orientation;
    uint64_t width, height;  // requested, as shown
    int storedWidth, storedHeight;
  };
  const Case cases[] = {
      {"jpeg/orientation-6.jpg", 6, 300, 225, 225, 300},  // stored 450 x 600
      {"jpeg/orientation-8.jpg", 8, 225, 300, 300, 225},  // stored 600 x 450
      {"jpeg/orientation-3.jpg", 3, 300, 225, 300, 225},  // stored 600 x 450
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string input = dir.Path("in.jpg");
    const std::string output = dir.Path("out.jpg");
    fs::copy_file(std::string(CORE_CORPUS_DIR) + "/" + c.file, input,
                  fs::copy_options::overwrite_existing);
    CompressOptions options;
    options.targetSize = 10'000'000;  // met by the first result: no search
    options.targetWidth = c.width;
    options.targetHeight = c.height;
    util::Error err = doCompress(tools_, kNoRecords, testPaths, format::ImageFormat::kJpg,
                                 TargetFormat::kKeep, input, output, &options)
                          .err;
    ASSERT_FALSE(err) << err.Text();
    auto dims = imaging::GetDimensions(output);
    EXPECT_EQ(dims.width, c.storedWidth);
    EXPECT_EQ(dims.height, c.storedHeight);
    EXPECT_EQ(imaging::FileOrientation(output), c.orientation);
    fs::remove(output);
  }
}

TEST_F(RealToolsTest, SyncWithoutOutputFolderWritesIntoTheWorkingFolder) {
  testing::OutputCapture capture;
  testing::TempDir work;
  fs::create_directory(work.Path("src"));
  const char* files[] = {"jpeg/orientation-3.jpg", "png/gray16-alpha-iccp.png",
                         "gif/static-photo-dithered.gif"};
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(work.path().c_str()), 0);
  for (const char* file : files) {
    SCOPED_TRACE(file);
    const std::string name = fs::path(file).filename().string();
    const std::string original = testing::ReadFileText(std::string(CORE_CORPUS_DIR) + "/" + file);
    std::ofstream(work.Path("src/" + name), std::ios::binary) << original;
    CompressSyncResult r = CompressSync(tools_, kNoRecords, testPaths, "src/" + name, nullptr);
    EXPECT_FALSE(r.err) << r.err.Text();
    EXPECT_EQ(r.path, name);
    EXPECT_EQ(r.size, static_cast<int64_t>(fs::file_size(work.Path(name))));
    EXPECT_FALSE(imaging::GetDimensions(work.Path(name)).err);
    EXPECT_EQ(testing::ReadFileText(work.Path("src/" + name)), original);
    EXPECT_FALSE(fs::exists(tools_.folder() + "/" + name));
  }
  ASSERT_EQ(chdir(old), 0);
  EXPECT_THAT(Leftovers(work.path()), ::testing::IsEmpty());
  EXPECT_THAT(Leftovers(work.Path("src")), ::testing::IsEmpty());
  EXPECT_THAT(Leftovers(tools_.folder()), ::testing::IsEmpty());
}

}  // namespace
}  // namespace core::engine
