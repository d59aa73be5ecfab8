#include "task/task_image.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/error_kinds.h"
#include "imaging/image_decode.h"
#include "imaging/thumbnail.h"
#include "task/cache_key.h"
#include "testing/file_text.h"
#include "testing/output_capture.h"
#include "testing/recording_tool.h"
#include "testing/temp_dir.h"
#include "util/base64.h"
#include "util/path.h"

namespace core::task {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::StartsWith;

// The ids and the shared parts of the images these tests make, as one manager's would be.
std::atomic<uint64_t> testIds{0};
const ImageShared testShared{std::make_shared<engine::PathRegistry>(),
                             std::make_shared<util::Mutex>()};

// For images whose tests compress nothing and keep nothing in a cache.
const ImageFoldersRef kNoFolders = std::make_shared<const ImageFolders>();

void writeFile(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string corpus(const std::string& name) {
  return testing::ReadFileText(std::string(CORE_CORPUS_DIR) + "/" + name);
}

engine::CompressOptionsRef options(const std::string& outputDir, const std::string& format = "") {
  auto o = std::make_shared<engine::CompressOptions>();
  o->output_dir = outputDir;
  o->format = format;
  return o;
}

// ---- Paths and modes, decided without touching any file ----

struct ModeCase {
  std::string path;
  std::string outputDir;
  std::string format;
  std::string output;
  bool replacing;
  bool differentFormat;
};

TEST(TaskImagePathsTest, OutputPathAndMode) {
  const std::vector<ModeCase> cases = {
      {"/pics/a.jpg", "", "", "/pics/a.jpg", true, false},
      {"/pics/a.jpg", "", "webp_lossy", "/pics/a.jpg.webp", true, true},
      {"/pics/a.jpg", "", "webp_lossless", "/pics/a.jpg.webp", true, true},
      {"/pics/a.jpg", "", "png", "/pics/a.jpg", true, false},  // only the WebP names convert
      {"/pics/a.jpg", "/out", "", "/out/a.jpg", false, false},
      {"/pics/a.jpg", "/out/", "webp_lossless", "/out/a.jpg.webp", false, false},
      {"/pics/a.jpg", "/pics", "", "/pics/a.jpg", true, false},
      {"/pics/a.jpg", "/Pics", "", "/Pics/a.jpg", false, false},
      // The image's own folder written another way is still the image's own folder.
      {"/pics/a.jpg", "/pics/", "", "/pics/a.jpg", true, false},
      {"/pics/a.jpg", "/pics/./", "", "/pics/a.jpg", true, false},
      {"/pics/a.jpg", "//pics", "webp_lossy", "/pics/a.jpg.webp", true, true},
      {"/pics/a.jpg", "/pics/sub/..", "", "/pics/a.jpg", true, false},
      {"//pics//a.jpg", "/pics", "", "/pics/a.jpg", true, false},
      {"/a.jpg", "/", "", "/a.jpg", true, false},
      {"a.jpg", ".", "", "a.jpg", true, false},
      {"pics/a.jpg", "./pics", "", "pics/a.jpg", true, false},
  };
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(c.path + " | " + c.outputDir + " | " + c.format);
    auto image = NewTaskImage(testIds, c.path, 10, kNoFolders, testShared);
    image->SetOption(options(c.outputDir, c.format));
    EXPECT_EQ(image->OutputPath(), c.output);
    EXPECT_EQ(image->isReplacing(), c.replacing);
    EXPECT_EQ(image->isReplacingWithDifferentFormat(), c.differentFormat);
  }
}

TEST(TaskImagePathsTest, FolderReachedThroughALinkIsTheImagesFolder) {
  testing::TempDir dir;
  writeFile(dir.Path("pics/a.jpg"), "x");
  fs::create_directory_symlink(dir.Path("pics"), dir.Path("alias"));
  auto image = NewTaskImage(testIds, dir.Path("pics/a.jpg"), 1, kNoFolders, testShared);
  image->SetOption(options(dir.Path("alias")));
  EXPECT_TRUE(image->isReplacing());
  EXPECT_FALSE(image->isReplacingWithDifferentFormat());
  image->SetOption(options(dir.Path("alias"), "webp_lossy"));
  EXPECT_TRUE(image->isReplacingWithDifferentFormat());
  image->SetOption(options(dir.Path("other")));
  EXPECT_FALSE(image->isReplacing());
}

TEST(NewTaskImageTest, StartsEmptyWithIdsNeverGivenTwice) {
  constexpr int kThreads = 4;
  constexpr int kEach = 250;
  const uint64_t before = testIds.load();
  std::vector<std::vector<std::shared_ptr<TaskImage>>> made(kThreads);
  std::vector<std::thread> threads;
  threads.reserve(made.size());
  for (auto& out : made) {
    threads.emplace_back([&out] {
      for (int i = 0; i < kEach; ++i)
        out.push_back(NewTaskImage(testIds, "/p/a.jpg", 7, kNoFolders, testShared));
    });
  }
  for (auto& t : threads) t.join();
  std::set<uint64_t> ids;
  for (auto& out : made) {
    for (auto& img : out) ids.insert(img->ID);
  }
  ASSERT_EQ(ids.size(), static_cast<size_t>(kThreads * kEach));
  EXPECT_EQ(*ids.begin(), before + 1);
  EXPECT_EQ(*ids.rbegin(), before + uint64_t{kThreads} * kEach);

  const auto& img = made[0][0];
  EXPECT_EQ(img->Path, "/p/a.jpg");
  EXPECT_EQ(img->OriginalSize, 7);
  EXPECT_EQ(img->CompressedSize(), 0);
  EXPECT_FALSE(img->IsCompressed());
  EXPECT_EQ(img->backupPath(), "");
  EXPECT_EQ(img->thumbnailPath(), "");
  EXPECT_EQ(img->Option(), nullptr);
  EXPECT_EQ(img->OriginalImagePath(), "/p/a.jpg");
  EXPECT_EQ(img->CompressedImagePath(), "");
}

// ---- The life of an image, with the real tools ----

class TaskImageLifeTest : public ::testing::Test {
 protected:
  // An image of the corpus file `name`, copied to `path`, with `opts` attached.
  std::shared_ptr<TaskImage> image(const std::string& name, const std::string& path,
                                   engine::CompressOptionsRef opts) {
    const std::string bytes = corpus(name);
    writeFile(path, bytes);
    auto img =
        NewTaskImage(testIds, path, static_cast<int64_t>(bytes.size()), folders_, testShared);
    img->SetOption(std::move(opts));
    return img;
  }
  std::string backupOf(const std::string& path) const {
    return CacheFilePath(folders_->cacheDir, kBackupFolder, path);
  }

  testing::TempDir dir_;
  const ImageFoldersRef folders_ = std::make_shared<const ImageFolders>(
      ImageFolders{std::string(CORE_SOURCE_DIR) + "/tools/bin", dir_.Path("cache")});
};

TEST_F(TaskImageLifeTest, ReplacedWithTheSameFormat) {
  const std::string path = dir_.Path("pics/a.jpg");
  const std::string original = corpus("jpeg/camera-nikon-d70-exifthumb.jpg");
  auto img = image("jpeg/camera-nikon-d70-exifthumb.jpg", path, options(""));

  testing::OutputCapture out;
  ASSERT_EQ(img->Compress().Text(), "");
  EXPECT_THAT(out.LinesStartingWith("ti.OutputPath())"), ElementsAre("ti.OutputPath()) " + path));
  const std::string compressed = testing::ReadFileText(path);
  EXPECT_LT(compressed.size(), original.size());
  EXPECT_THAT(compressed, StartsWith("\xff\xd8"));
  EXPECT_TRUE(img->IsCompressed());
  EXPECT_EQ(img->CompressedSize(), static_cast<int64_t>(compressed.size()));
  EXPECT_EQ(img->backupPath(), backupOf(path));
  EXPECT_EQ(testing::ReadFileText(backupOf(path)), original);
  EXPECT_EQ(img->OriginalImagePath(), backupOf(path));
  EXPECT_EQ(img->CompressedImagePath(), path);

  // A second compression is refused and changes nothing.
  EXPECT_TRUE(img->Compress() == engine::errorAlreadyCompressed);
  EXPECT_EQ(testing::ReadFileText(path), compressed);
  EXPECT_EQ(testing::ReadFileText(backupOf(path)), original);

  ASSERT_EQ(img->Restore().Text(), "");
  EXPECT_EQ(testing::ReadFileText(path), original);
  EXPECT_FALSE(fs::exists(backupOf(path)));
  EXPECT_FALSE(img->IsCompressed());
  EXPECT_EQ(img->CompressedSize(), 0);
  EXPECT_EQ(img->backupPath(), "");
  EXPECT_EQ(img->OriginalImagePath(), path);
  EXPECT_EQ(img->CompressedImagePath(), "");
  EXPECT_TRUE(img->Restore() == engine::errorNotCompressed);
  EXPECT_EQ(testing::ReadFileText(path), original);
}

TEST_F(TaskImageLifeTest, ReplacedAndConvertedToWebp) {
  const std::string path = dir_.Path("a.png");
  const std::string original = corpus("png/screenshot-ui-rgb.png");
  auto img = image("png/screenshot-ui-rgb.png", path, options("", "webp_lossy"));

  ASSERT_EQ(img->Compress().Text(), "");
  EXPECT_FALSE(fs::exists(path));
  const std::string webp = testing::ReadFileText(path + ".webp");
  EXPECT_EQ(webp.substr(0, 4), "RIFF");
  EXPECT_EQ(webp.substr(8, 4), "WEBP");
  EXPECT_EQ(img->CompressedSize(), static_cast<int64_t>(webp.size()));
  EXPECT_EQ(testing::ReadFileText(backupOf(path)), original);
  EXPECT_EQ(img->OriginalImagePath(), backupOf(path));
  EXPECT_EQ(img->CompressedImagePath(), path + ".webp");

  ASSERT_EQ(img->Restore().Text(), "");
  EXPECT_EQ(testing::ReadFileText(path), original);
  EXPECT_FALSE(fs::exists(path + ".webp"));
  EXPECT_FALSE(fs::exists(backupOf(path)));
}

TEST_F(TaskImageLifeTest, ExportedLeavesTheOriginalAlone) {
  const std::string path = dir_.Path("pics/a.gif");
  const std::string original = corpus("gif/static-photo-dithered.gif");
  auto img = image("gif/static-photo-dithered.gif", path, options(dir_.Path("out")));
  fs::create_directories(dir_.Path("out"));

  ASSERT_EQ(img->Compress().Text(), "");
  const std::string exported = testing::ReadFileText(dir_.Path("out/a.gif"));
  EXPECT_THAT(exported, StartsWith("GIF8"));
  EXPECT_LT(exported.size(), original.size());
  EXPECT_EQ(testing::ReadFileText(path), original);
  EXPECT_EQ(img->backupPath(), "");
  EXPECT_FALSE(fs::exists(backupOf(path)));
  EXPECT_EQ(img->OriginalImagePath(), path);
  EXPECT_EQ(img->CompressedImagePath(), dir_.Path("out/a.gif"));

  ASSERT_EQ(img->Restore().Text(), "");
  EXPECT_FALSE(fs::exists(dir_.Path("out/a.gif")));
  EXPECT_EQ(testing::ReadFileText(path), original);
}

// A tiny 8-bit grey PNG that the tools make larger (138 bytes in, over 600 out).
TEST_F(TaskImageLifeTest, LargerOutputFailsInBothModes) {
  const std::string name = "png/basn0g08-gray8.png";
  const std::string original = corpus(name);

  auto replaced = image(name, dir_.Path("in/a.png"), options(""));
  EXPECT_TRUE(replaced->Compress() == engine::ErrorCompressLarger);
  EXPECT_EQ(testing::ReadFileText(dir_.Path("in/a.png")), original);
  EXPECT_FALSE(replaced->IsCompressed());
  EXPECT_GE(replaced->CompressedSize(), replaced->OriginalSize);
  EXPECT_EQ(replaced->backupPath(), "");
  EXPECT_FALSE(fs::exists(backupOf(dir_.Path("in/a.png"))));

  auto converted = image(name, dir_.Path("in/b.png"), options(dir_.Path("in/"), "webp_lossless"));
  EXPECT_TRUE(converted->Compress() == engine::ErrorCompressLarger);
  EXPECT_EQ(testing::ReadFileText(dir_.Path("in/b.png")), original);
  EXPECT_FALSE(fs::exists(dir_.Path("in/b.png.webp")));
  EXPECT_FALSE(fs::exists(backupOf(dir_.Path("in/b.png"))));

  fs::create_directories(dir_.Path("out"));
  auto exported = image(name, dir_.Path("in/c.png"), options(dir_.Path("out")));
  EXPECT_TRUE(exported->Compress() == engine::ErrorCompressLarger);
  EXPECT_EQ(testing::ReadFileText(dir_.Path("in/c.png")), original);
  EXPECT_GE(exported->CompressedSize(), exported->OriginalSize);
  EXPECT_FALSE(fs::exists(dir_.Path("out/c.png")));  // a failed export leaves no output
  EXPECT_FALSE(exported->IsCompressed());

  // A failed image may be compressed again.
  EXPECT_TRUE(replaced->Compress() == engine::ErrorCompressLarger);
}

// An export never destroys a file it did not write: a file of the same name in the output
// folder is kept in the cache and comes back byte for byte on a restore or a failed export;
// an output that is the original behind a link is compressed in place; two images of one
// name never write the same output.
TEST_F(TaskImageLifeTest, ExportCollisionsLoseNoFile) {
  const std::string jpeg = "jpeg/camera-nikon-d70-exifthumb.jpg";
  const std::string grey = "png/basn0g08-gray8.png";  // made larger by the tools
  const std::string users = "the user's own bytes";
  fs::create_directories(dir_.Path("out"));
  auto cacheFiles = [&] {
    std::vector<std::string> files;
    if (!fs::exists(dir_.Path("cache/backup"))) return files;
    for (auto& e : fs::recursive_directory_iterator(dir_.Path("cache/backup"))) {
      if (!e.is_directory()) files.push_back(e.path().string());
    }
    return files;
  };

  // A user's file where the output goes: backed up, put back by the restore.
  writeFile(dir_.Path("out/a.jpg"), users);
  auto a = image(jpeg, dir_.Path("in/a.jpg"), options(dir_.Path("out")));
  ASSERT_EQ(a->Compress().Text(), "");
  EXPECT_THAT(testing::ReadFileText(dir_.Path("out/a.jpg")), StartsWith("\xff\xd8"));
  EXPECT_EQ(testing::ReadFileText(backupOf(dir_.Path("out/a.jpg"))), users);
  ASSERT_EQ(a->Restore().Text(), "");
  EXPECT_EQ(testing::ReadFileText(dir_.Path("out/a.jpg")), users);
  EXPECT_THAT(cacheFiles(), ::testing::IsEmpty());

  // A failed export over a user's file puts it back; without one, leaves no output.
  writeFile(dir_.Path("out/g.png"), users);
  auto g = image(grey, dir_.Path("in/g.png"), options(dir_.Path("out")));
  EXPECT_TRUE(g->Compress() == engine::ErrorCompressLarger);
  EXPECT_EQ(testing::ReadFileText(dir_.Path("out/g.png")), users);
  EXPECT_THAT(cacheFiles(), ::testing::IsEmpty());

  // The image is a link to a file in the output folder: in place, with a backup.
  const std::string linked = corpus(jpeg);
  writeFile(dir_.Path("out/l.jpg"), linked);
  fs::create_symlink(dir_.Path("out/l.jpg"), dir_.Path("in/l.jpg"));
  auto l = NewTaskImage(testIds, dir_.Path("in/l.jpg"), static_cast<int64_t>(linked.size()),
                        folders_, testShared);
  l->SetOption(options(dir_.Path("out")));
  ASSERT_EQ(l->Compress().Text(), "");
  EXPECT_EQ(testing::ReadFileText(backupOf(dir_.Path("in/l.jpg"))), linked);
  ASSERT_EQ(l->Restore().Text(), "");
  EXPECT_EQ(testing::ReadFileText(dir_.Path("out/l.jpg")), linked);
  EXPECT_TRUE(fs::is_symlink(dir_.Path("in/l.jpg")));

  // Two images named s.jpg: the second fails and the first's output stays; the first's
  // restore then takes only its own output away.
  auto first = image(jpeg, dir_.Path("in/one/s.jpg"), options(dir_.Path("out")));
  auto second = image(jpeg, dir_.Path("in/two/s.jpg"), options(dir_.Path("out")));
  ASSERT_EQ(first->Compress().Text(), "");
  const std::string firstOutput = testing::ReadFileText(dir_.Path("out/s.jpg"));
  EXPECT_THAT(second->Compress().Text(), ::testing::HasSubstr(dir_.Path("out/s.jpg")));
  EXPECT_EQ(testing::ReadFileText(dir_.Path("out/s.jpg")), firstOutput);
  EXPECT_TRUE(second->Restore() == engine::errorNotCompressed);
  EXPECT_EQ(testing::ReadFileText(dir_.Path("out/s.jpg")), firstOutput);
  ASSERT_EQ(first->Restore().Text(), "");
  EXPECT_FALSE(fs::exists(dir_.Path("out/s.jpg")));
  // Once the first one is restored the name is free for the second.
  ASSERT_EQ(second->Compress().Text(), "");
  // A restore leaves alone an output that someone replaced since.
  writeFile(dir_.Path("out/s.jpg"), users);
  testing::OutputCapture out;
  ASSERT_EQ(second->Restore().Text(), "");
  EXPECT_EQ(testing::ReadFileText(dir_.Path("out/s.jpg")), users);
  EXPECT_EQ(out.LinesContaining("no longer the compressed output").size(), 1u);
}

TEST_F(TaskImageLifeTest, UnsupportedContentIsRefusedBeforeAnyBackup) {
  const std::string path = dir_.Path("a.jpg");
  writeFile(path, "BM not really a bitmap");
  auto img = NewTaskImage(testIds, path, 22, folders_, testShared);
  img->SetOption(options(""));
  EXPECT_TRUE(img->Compress() == engine::errorFormatNotSupported);
  EXPECT_FALSE(fs::exists(dir_.Path("cache")));

  auto missing = NewTaskImage(testIds, dir_.Path("gone.jpg"), 1, folders_, testShared);
  missing->SetOption(options(""));
  util::Error err = missing->Compress();
  EXPECT_THAT(err.Text(), ::testing::HasSubstr("No such file"));
}

// ---- Mends ----

// When the backup cannot be made, the compression does not start, so the original cannot be
// lost.
TEST_F(TaskImageLifeTest, NoBackupNoReplacingCompression) {
  writeFile(dir_.Path("cache"), "a file where the cache folder should be");
  const std::string path = dir_.Path("pics/a.jpg");
  const std::string original = corpus("jpeg/camera-nikon-d70-exifthumb.jpg");
  auto img = image("jpeg/camera-nikon-d70-exifthumb.jpg", path, options(dir_.Path("pics/")));

  util::Error err = img->Compress();
  EXPECT_THAT(err.Text(), StartsWith("mkdir "));
  EXPECT_EQ(testing::ReadFileText(path), original);
  EXPECT_FALSE(img->IsCompressed());
  std::vector<std::string> left;
  for (auto& e : fs::directory_iterator(dir_.Path("pics"))) left.push_back(e.path().string());
  EXPECT_THAT(left, ElementsAre(path));
}

// A path whose key is longer than a file name may be (a deep folder with multi-byte names)
// still gets its backup, in folder levels that go away with it.
TEST_F(TaskImageLifeTest, LongKeyGetsABackupInFolderLevels) {
  std::string folder = dir_.Path("pics");
  for (int i = 0; i < 20; ++i) folder += "/\xe5\x9b\xbe\xe7\x89\x87\xe7\x9b\xae\xe5\xbd\x95";
  const std::string path = folder + "/a.jpg";
  ASSERT_GT(util::EncodeBase64(path, util::Base64Alphabet::kUrlSafe).size(), kMaxCacheNameBytes);
  const std::string original = corpus("jpeg/camera-nikon-d70-exifthumb.jpg");
  auto img = image("jpeg/camera-nikon-d70-exifthumb.jpg", path, options(""));

  ASSERT_EQ(img->Compress().Text(), "");
  EXPECT_EQ(img->backupPath(), backupOf(path));
  EXPECT_EQ(testing::ReadFileText(backupOf(path)), original);
  EXPECT_LT(fs::file_size(path), original.size());

  ASSERT_EQ(img->Restore().Text(), "");
  EXPECT_EQ(testing::ReadFileText(path), original);
  EXPECT_TRUE(fs::is_empty(dir_.Path("cache/backup")));
}

// Long names and long paths, as far as the file system takes them, compress in place, get a
// real thumbnail and restore: no temporary or cache name may outgrow a file name.
TEST_F(TaskImageLifeTest, LongNamesAndPathsCompressAndGetThumbnails) {
  const std::string jpeg = "jpeg/camera-nikon-d70-exifthumb.jpg";
  const std::vector<std::string> paths = {
      dir_.Path(std::string(251, 'n') + ".jpg"),                               // a 255-byte name
      dir_.Path(std::string(120, 'f') + "/" + std::string(40, 'g') + ".jpg"),  // ~185-byte path
  };
  for (const std::string& path : paths) {
    SCOPED_TRACE(path.size());
    auto img = image(jpeg, path, options(""));
    ASSERT_EQ(img->Compress().Text(), "");
    EXPECT_LT(fs::file_size(path), corpus(jpeg).size());
    auto thumb = img->ThumbnailImagePath();
    ASSERT_EQ(thumb.err.Text(), "");
    EXPECT_EQ(imaging::readDecodeConfig(thumb.value).value.format, "png");
    ASSERT_EQ(img->Restore().Text(), "");
    EXPECT_EQ(testing::ReadFileText(path), corpus(jpeg));
  }
}

// The image's own folder written with a trailing "/", "./", a doubled "/" or through a link
// is compressed in place with a backup, and restores.
TEST_F(TaskImageLifeTest, OwnFolderWrittenAnotherWayIsInPlace) {
  fs::create_directories(dir_.Path("pics"));
  fs::create_directory_symlink(dir_.Path("pics"), dir_.Path("alias"));
  const std::string original = corpus("jpeg/camera-nikon-d70-exifthumb.jpg");
  const std::vector<std::string> outputDirs = {dir_.Path("pics/"), dir_.Path("pics/./"),
                                               "/" + dir_.Path("pics"), dir_.Path("alias")};
  int n = 0;
  for (const std::string& outputDir : outputDirs) {
    SCOPED_TRACE(outputDir);
    const std::string path = dir_.Path("pics/" + std::to_string(n++) + ".jpg");
    auto img = image("jpeg/camera-nikon-d70-exifthumb.jpg", path, options(outputDir));
    ASSERT_EQ(img->Compress().Text(), "");
    EXPECT_EQ(testing::ReadFileText(backupOf(path)), original);
    EXPECT_LT(fs::file_size(path), original.size());
    EXPECT_EQ(img->OriginalImagePath(), backupOf(path));
    ASSERT_EQ(img->Restore().Text(), "");
    EXPECT_EQ(testing::ReadFileText(path), original);
    EXPECT_FALSE(fs::exists(backupOf(path)));
  }
}

// A put-back that fails leaves the backup, its path and the compressed state, and a later
// restore succeeds.
TEST_F(TaskImageLifeTest, FailedPutBackKeepsTheBackup) {
  const std::string path = dir_.Path("pics/a.jpg");
  const std::string original = corpus("jpeg/camera-nikon-d70-exifthumb.jpg");
  auto img = image("jpeg/camera-nikon-d70-exifthumb.jpg", path, options(""));
  ASSERT_EQ(img->Compress().Text(), "");
  const int64_t size = img->CompressedSize();

  // A folder that is not empty cannot be replaced by a file.
  fs::remove(path);
  writeFile(path + "/blocker", "x");
  EXPECT_NE(img->Restore().Text(), "");
  EXPECT_TRUE(img->IsCompressed());
  EXPECT_EQ(img->CompressedSize(), size);
  EXPECT_EQ(img->backupPath(), backupOf(path));
  EXPECT_EQ(testing::ReadFileText(backupOf(path)), original);
  EXPECT_EQ(img->OriginalImagePath(), backupOf(path));

  fs::remove_all(path);
  ASSERT_EQ(img->Restore().Text(), "");
  EXPECT_EQ(testing::ReadFileText(path), original);
  EXPECT_FALSE(img->IsCompressed());
  EXPECT_FALSE(fs::exists(backupOf(path)));
}

// Options attached after a compression (a request refused with "ALREADY_COMPRESSED") do not
// change where the restore looks: the original comes back from the backup, and a file in the
// new output folder is not touched.
TEST_F(TaskImageLifeTest, RestoreFollowsTheCompressionNotLaterOptions) {
  const std::string path = dir_.Path("pics/a.jpg");
  const std::string original = corpus("jpeg/camera-nikon-d70-exifthumb.jpg");
  auto img = image("jpeg/camera-nikon-d70-exifthumb.jpg", path, options(""));
  ASSERT_EQ(img->Compress().Text(), "");

  writeFile(dir_.Path("out/a.jpg"), "someone else's file");
  img->SetOption(options(dir_.Path("out")));
  EXPECT_TRUE(img->Compress() == engine::errorAlreadyCompressed);
  EXPECT_EQ(img->CompressedImagePath(), path);

  ASSERT_EQ(img->Restore().Text(), "");
  EXPECT_EQ(testing::ReadFileText(path), original);
  EXPECT_EQ(testing::ReadFileText(dir_.Path("out/a.jpg")), "someone else's file");
  EXPECT_FALSE(fs::exists(backupOf(path)));
}

// ---- Thumbnails ----

// After a conversion the file at Path is gone: the thumbnail can only come from the backup.
// Once made, it is returned without being made again, even when its source is gone.
TEST_F(TaskImageLifeTest, ThumbnailIsMadeOnceFromTheOriginal) {
  const std::string path = dir_.Path("a.png");
  auto img = image("png/screenshot-ui-rgb.png", path, options("", "webp_lossy"));
  ASSERT_EQ(img->Compress().Text(), "");

  auto [thumb, err] = img->ThumbnailImagePath();
  ASSERT_EQ(err.Text(), "");
  EXPECT_EQ(thumb, CacheFilePath(folders_->cacheDir, kThumbnailFolder, path));
  EXPECT_EQ(img->thumbnailPath(), thumb);
  auto expected =
      imaging::MakeThumbnail(std::string(CORE_CORPUS_DIR) + "/png/screenshot-ui-rgb.png");
  ASSERT_EQ(expected.err.Text(), "");
  auto expectedPng = imaging::PNGImageToBytes(expected.value);
  ASSERT_EQ(expectedPng.err.Text(), "");
  EXPECT_EQ(testing::ReadFileText(thumb),
            std::string(expectedPng.value.begin(), expectedPng.value.end()));

  fs::remove(img->backupPath());
  auto again = img->ThumbnailImagePath();
  EXPECT_EQ(again.err.Text(), "");
  EXPECT_EQ(again.value, thumb);
}

// What the cache holds is private whatever the umask: a backup, its record and a thumbnail
// are 0600 files in 0700 folders. A new output is data for the user's folder, 0644 less the
// umask; a replaced file keeps its own mode.
TEST_F(TaskImageLifeTest, FilesItCreatesHaveDataModes) {
  struct Case {
    mode_t umask;
    mode_t original;  // the image's own mode, which its in-place output keeps
  };
  const Case cases[] = {{0, 0644}, {022, 0640}, {077, 0604}, {002, 0755}};
  const mode_t before = ::umask(022);
  auto modeOf = [](const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "umask " << std::oct << c.umask);
    ::umask(c.umask);
    const std::string dir = dir_.Path("run" + std::to_string(n++));

    const std::string inPlace = dir + "/a.jpg";
    auto replaced = image("jpeg/camera-nikon-d70-exifthumb.jpg", inPlace, options(""));
    ASSERT_EQ(::chmod(inPlace.c_str(), c.original), 0);
    ASSERT_EQ(replaced->Compress().Text(), "");
    EXPECT_EQ(modeOf(inPlace), c.original);
    EXPECT_EQ(modeOf(backupOf(inPlace)), 0600);
    EXPECT_EQ(modeOf(CacheFilePath(folders_->cacheDir, kRecordFolder, inPlace)), 0600);

    auto exported = image("gif/static-photo-dithered.gif", dir + "/b.gif", options(dir + "/out"));
    fs::create_directories(dir + "/out");
    ASSERT_EQ(exported->Compress().Text(), "");
    EXPECT_EQ(modeOf(dir + "/out/b.gif"), 0644 & ~c.umask);

    auto shown = image("png/screenshot-ui-rgb.png", dir + "/c.png", options(""));
    auto [thumb, err] = shown->ThumbnailImagePath();
    ASSERT_EQ(err.Text(), "");
    EXPECT_EQ(modeOf(thumb), 0600);
    for (std::string_view folder : {kBackupFolder, kRecordFolder, kThumbnailFolder, kLockFolder}) {
      EXPECT_EQ(modeOf(util::JoinPath(folders_->cacheDir, folder)), 0700) << folder;
    }
  }
  ::umask(before);
}

TEST_F(TaskImageLifeTest, FailedThumbnailIsTriedAgain) {
  const std::string path = dir_.Path("a.png");
  writeFile(path, "not an image at all");
  auto img = NewTaskImage(testIds, path, 19, folders_, testShared);

  auto failed = img->ThumbnailImagePath();
  EXPECT_NE(failed.err.Text(), "");
  EXPECT_EQ(failed.value, "");
  EXPECT_EQ(img->thumbnailPath(), "");
  EXPECT_FALSE(fs::exists(CacheFilePath(folders_->cacheDir, kThumbnailFolder, path)));

  writeFile(path, corpus("png/basn2c08-rgb8.png"));
  auto made = img->ThumbnailImagePath();
  ASSERT_EQ(made.err.Text(), "");
  EXPECT_EQ(made.value, CacheFilePath(folders_->cacheDir, kThumbnailFolder, path));
  auto config = imaging::readDecodeConfig(made.value);
  ASSERT_EQ(config.err.Text(), "");
  EXPECT_EQ(config.value.format, "png");
}

TEST_F(TaskImageLifeTest, RemoveCacheFilesDeletesBackupAndThumbnailOnly) {
  const std::string path = dir_.Path("pics/a.jpg");
  auto img = image("jpeg/camera-nikon-d70-exifthumb.jpg", path, options(""));
  ASSERT_EQ(img->Compress().Text(), "");
  const std::string compressed = testing::ReadFileText(path);
  auto [thumb, err] = img->ThumbnailImagePath();
  ASSERT_EQ(err.Text(), "");
  const std::string backup = img->backupPath();

  EXPECT_EQ(img->RemoveCacheFiles().Text(), "");
  EXPECT_FALSE(fs::exists(backup));
  EXPECT_FALSE(fs::exists(thumb));
  EXPECT_EQ(img->backupPath(), "");
  EXPECT_EQ(img->thumbnailPath(), "");
  EXPECT_EQ(testing::ReadFileText(path), compressed);
}

// A restore that cannot put the original back says so in the log, names the path, and the
// image stays compressed: whether the backup vanished from the cache behind our back or was
// never there.
TEST_F(TaskImageLifeTest, RestoreWithoutItsBackupIsLoggedAndStaysCompressed) {
  const std::string path = dir_.Path("pics/a.jpg");
  auto img = image("jpeg/camera-nikon-d70-exifthumb.jpg", path, options(""));
  ASSERT_EQ(img->Compress().Text(), "");
  const std::string compressed = testing::ReadFileText(path);

  fs::remove(img->backupPath());
  testing::OutputCapture out;
  EXPECT_NE(img->Restore().Text(), "");
  EXPECT_TRUE(img->IsCompressed());
  EXPECT_EQ(img->CompressedImagePath(), path);
  EXPECT_EQ(out.LinesContaining("[task] restore " + path + ": ").size(), 1u);

  ASSERT_EQ(img->RemoveCacheFiles().Text(), "");
  EXPECT_TRUE(img->Restore() == engine::errorNoBackup);
  EXPECT_TRUE(img->IsCompressed());
  EXPECT_EQ(out.LinesContaining("[task] restore " + path + ": ").size(), 2u);
  EXPECT_EQ(testing::ReadFileText(path), compressed);
}

// A replacing compression that fails leaves nothing of the image in the cache: the original
// never left its path, so its backup goes.
TEST_F(TaskImageLifeTest, FailedInPlaceCompressionDropsItsBackup) {
  testing::FakeToolFolder tools;
  tools.Add("cjpeg-mod", {"", "broken", 1, std::nullopt});
  const std::string path = dir_.Path("pics/a.jpg");
  const std::string original = corpus("jpeg/camera-nikon-d70-exifthumb.jpg");
  writeFile(path, original);
  auto img = NewTaskImage(
      testIds, path, static_cast<int64_t>(original.size()),
      std::make_shared<const ImageFolders>(ImageFolders{tools.path(), folders_->cacheDir}),
      testShared);
  img->SetOption(options(""));
  EXPECT_EQ(img->Compress().Text(), "exit status 1|broken");
  EXPECT_EQ(testing::ReadFileText(path), original);
  EXPECT_EQ(img->backupPath(), "");
  EXPECT_TRUE(fs::is_empty(dir_.Path("cache/backup")));
}

}  // namespace
}  // namespace core::task
