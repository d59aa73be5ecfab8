// The score keeper over a real manager, real tools and real files: answers per id in the order
// asked, scores kept while the image stays as it was (even when its output is deleted), the
// difference map written once into the cache and removed with a restore, an abandoned call
// answered with nothing and the keeper still working after it.
#include "task/score_keeper.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "engine/error_kinds.h"
#include "quality/metric_decode.h"
#include "task/cache_key.h"
#include "testing/temp_dir.h"

namespace core::task {
namespace {

namespace fs = std::filesystem;

class ScoreKeeperTest : public ::testing::Test {
 protected:
  ScoreKeeperTest() {
    fs::create_directories(dir_.Path("pics"));
    for (const char* name : {"a.jpg", "b.jpg"}) {
      fs::copy_file(std::string(CORE_CORPUS_DIR) + "/jpeg/camera-nikon-d70-exifthumb.jpg",
                    dir_.Path(std::string("pics/") + name));
    }
    images_ = manager_.Include({}, {dir_.Path("pics")});
  }

  // Compresses every image in place and waits for the compressed states.
  void CompressAll() {
    std::vector<uint64_t> ids;
    for (const auto& image : images_) ids.push_back(image->ID);
    manager_.Compress(ids, std::make_shared<engine::CompressOptions>());
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    for (const auto& image : images_) {
      while (!image->IsCompressed() && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      ASSERT_TRUE(image->IsCompressed()) << image->Path;
    }
  }

  testing::TempDir dir_;
  taskManager manager_{
      ManagerConfig{.folders = {.binDir = std::string(CORE_SOURCE_DIR) + "/tools/bin",
                                .cacheDir = dir_.Path("cache")},
                    .parallelism = 2}};
  std::vector<std::shared_ptr<TaskImage>> images_;
};

TEST_F(ScoreKeeperTest, AnswersEachIdInOrderAndKeepsScoresUntilTheImageChanges) {
  ScoreKeeper keeper(manager_, quality::kDefaultMaxPixels);
  const uint64_t a = images_[0]->ID, b = images_[1]->ID;
  auto before = keeper.Scores({a, 999});
  ASSERT_TRUE(before);
  EXPECT_EQ((*before)[0].err, engine::errorNotCompressed);
  EXPECT_EQ((*before)[1].err, errorImageNotFound);

  CompressAll();
  auto scored = keeper.Scores({b, a});
  ASSERT_TRUE(scored);
  for (const ScoreAnswer& s : *scored) {
    ASSERT_FALSE(s.err) << s.err.Text();
    EXPECT_GT(s.comparison.score, 0);
    EXPECT_LT(s.comparison.score, 100);
  }
  // The same figure as the files give; kept while the image is as it was, files or not.
  auto direct = quality::CompareFiles(images_[0]->OriginalImagePath(), images_[0]->Path);
  ASSERT_FALSE(direct.err);
  EXPECT_EQ((*scored)[1].comparison.score, direct.value.score);
  fs::remove(images_[1]->Path);
  auto kept = keeper.Scores({b});
  ASSERT_TRUE(kept);
  EXPECT_EQ((*kept)[0].comparison.score, (*scored)[0].comparison.score);

  // The map is written once into the cache and goes with a restore; the score goes too.
  auto map = keeper.DifferenceMapFile(a);
  ASSERT_FALSE(map.err) << map.err.Text();
  EXPECT_EQ(map.value, CacheFilePath(dir_.Path("cache"), kDifferenceFolder, images_[0]->Path));
  EXPECT_EQ(fs::status(map.value).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  const auto written = fs::last_write_time(map.value);
  EXPECT_EQ(keeper.DifferenceMapFile(a).value, map.value);
  EXPECT_EQ(fs::last_write_time(map.value), written);
  manager_.Restore({a});
  EXPECT_FALSE(fs::exists(map.value));
  auto restored = keeper.Scores({a});
  ASSERT_TRUE(restored);
  EXPECT_EQ((*restored)[0].err, engine::errorNotCompressed);
  EXPECT_EQ(keeper.DifferenceMapFile(a).err, engine::errorNotCompressed);
}

TEST_F(ScoreKeeperTest, AnAbandonedCallGetsNothingAndLeavesTheKeeperWorking) {
  CompressAll();
  ScoreKeeper keeper(manager_, quality::kDefaultMaxPixels);
  const uint64_t a = images_[0]->ID, b = images_[1]->ID;
  EXPECT_FALSE(keeper.Scores({a, b}, [] { return true; }));
  auto later = keeper.Scores({a, b});
  ASSERT_TRUE(later);
  EXPECT_FALSE((*later)[0].err);
  EXPECT_FALSE((*later)[1].err);

  // A pair above the limit is refused, and the refusal is kept like a score.
  ScoreKeeper small(manager_, 1000);
  auto refused = small.Scores({a});
  ASSERT_TRUE(refused);
  EXPECT_EQ((*refused)[0].err, quality::ErrTooLarge);
}

}  // namespace
}  // namespace core::task
