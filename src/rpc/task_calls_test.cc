#include "rpc/task_calls.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/error_kinds.h"
#include "rpc/fake_transport.h"
#include "testing/output_capture.h"
#include "testing/temp_dir.h"
#include "testing/time_factor.h"
#include "util/mutex.h"

namespace core::rpc {
namespace {

using ::testing::ElementsAre;
using IncludeStream = fakes::FakeStream<IncludeProgressResponse>;

void WriteFile(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

class TaskCallsTest : public ::testing::Test {
 protected:
  // A manager with a cache folder of the test's own and no tool folder: nothing here runs a
  // tool.
  task::ManagerConfig config(task::internal::CompressFunc compress = {}) const {
    return {.folders = {.cacheDir = dir_.Path("cache")}, .compress = std::move(compress)};
  }

  testing::TempDir dir_;
};

// Checks the shape every Include stream must have: progress messages only before one final
// message, counts that never go back, and no two sends at once.
void ExpectIncludeStream(IncludeStream& stream, uint64_t filesSeen) {
  std::vector<IncludeProgressResponse> got = stream.messages();
  ASSERT_FALSE(got.empty());
  EXPECT_TRUE(got.back().done());
  uint64_t last = 0;
  for (size_t i = 0; i + 1 < got.size(); ++i) {
    EXPECT_FALSE(got[i].done()) << i;
    EXPECT_EQ(got[i].images_size(), 0) << i;
    EXPECT_GE(got[i].included(), last) << i;
    EXPECT_LE(got[i].included(), filesSeen) << i;
    last = got[i].included();
  }
  EXPECT_EQ(stream.overlaps(), 0);
}

TEST_F(TaskCallsTest, IncludeStreamsProgressWhileWalkingThenTheNewImagesLast) {
  // The folder walked many times over: a walk long enough that a 1 ms period sees it in
  // progress, while each path is still imported once.
  constexpr int kFiles = 400;
  constexpr int kWalks = 100;
  std::vector<std::string> names;
  for (int i = 0; i < kFiles; ++i) {
    names.push_back(fmt::format("img{:04}.png", i));
    WriteFile(dir_.Path("pics/" + names.back()), std::string(i % 7 + 1, 'x'));
  }
  WriteFile(dir_.Path("pics/readme.txt"), "not an image");
  task::taskManager manager(config());
  IncludeRequest request;
  for (int i = 0; i < kWalks; ++i) request.add_paths(dir_.Path("pics"));

  IncludeStream first;
  EXPECT_FALSE(IncludeCall(manager, request, first, std::chrono::milliseconds(1)));
  ExpectIncludeStream(first, uint64_t{kFiles} * kWalks);
  std::vector<IncludeProgressResponse> got = first.messages();
  EXPECT_GE(got.size(), 2u) << "no progress message during a walk of " << kFiles << " files";
  const IncludeProgressResponse& final = got.back();
  EXPECT_EQ(final.included(), uint64_t{kFiles});
  EXPECT_EQ(final.sample_name(), names.back());
  ASSERT_EQ(final.images_size(), kFiles);
  for (int i = 0; i < kFiles; ++i) {
    const TaskImageInfo& info = final.images(i);
    EXPECT_EQ(info.path(), dir_.Path("pics/" + names[i]));
    EXPECT_EQ(info.original_size(), i % 7 + 1);
    EXPECT_EQ(info.compressed_size(), 0);
    if (i > 0) {
      EXPECT_EQ(info.id(), final.images(i - 1).id() + 1);
    }
    EXPECT_NE(manager.GetImage(info.id()), nullptr);
  }

  // Again: progress counts the files already imported; the final message has none.
  IncludeStream second;
  EXPECT_FALSE(IncludeCall(manager, request, second, std::chrono::milliseconds(1)));
  ExpectIncludeStream(second, uint64_t{kFiles} * kWalks);
  got = second.messages();
  EXPECT_EQ(got.back().included(), 0u);
  EXPECT_EQ(got.back().images_size(), 0);
  EXPECT_EQ(got.back().sample_name(), names.back());
  bool countedOld =
      std::any_of(got.begin(), got.end() - 1, [](const auto& m) { return m.included() > 0; });
  EXPECT_TRUE(countedOld) << "progress never counted the already imported files";
}

TEST_F(TaskCallsTest, IncludeOfNothingSendsOnlyTheFinalMessage) {
  task::taskManager manager(config());
  IncludeRequest request;
  request.add_paths(dir_.Path("missing"));
  IncludeStream stream;
  // A long period: the walk ends first, and the progress thread must not hold up the end by
  // waiting for the period to pass.
  const auto period = testing::Scaled(std::chrono::minutes(1));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(IncludeCall(manager, request, stream, period));
  EXPECT_LT(std::chrono::steady_clock::now() - start, period);
  std::vector<IncludeProgressResponse> got = stream.messages();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].done());
  EXPECT_EQ(got[0].SerializeAsString(), std::string("\x18\x01", 2));  // only done is set
}

TEST_F(TaskCallsTest, NamesThatAreNotUtf8AreRepairedInMessagesOnly) {
  const std::string raw = dir_.Path("odd/caf\xe9-\xff.png");
  WriteFile(raw, "png bytes");
  task::taskManager manager(config());
  IncludeRequest request;
  request.add_paths(dir_.Path("odd"));
  IncludeStream stream;
  ASSERT_FALSE(IncludeCall(manager, request, stream, std::chrono::milliseconds(1)));
  const IncludeProgressResponse final = stream.messages().back();
  ASSERT_EQ(final.images_size(), 1);
  EXPECT_EQ(final.images(0).path(), dir_.Path("odd/caf?-?.png"));
  EXPECT_EQ(final.sample_name(), "caf?-?.png");
  // The message encodes, and the image keeps the name it has on disk.
  EXPECT_FALSE(final.SerializeAsString().empty());
  EXPECT_EQ(manager.GetImage(final.images(0).id())->Path, raw);
}

// Records the options each compression sees; answers success without touching the file.
class OptionsSeen {
 public:
  task::internal::CompressFunc func() {
    return [this](task::TaskImage& image) -> util::Error {
      util::MutexLock lock(&mu_);
      seen_.push_back({image.ID, image.Option()});
      return engine::errorNoBackup;  // a failure leaves the image uncompressed
    };
  }
  std::vector<std::pair<uint64_t, engine::CompressOptionsRef>> WaitFor(size_t n) {
    for (int i = 0; i < 500; ++i) {
      {
        util::MutexLock lock(&mu_);
        if (seen_.size() >= n) return seen_;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    util::MutexLock lock(&mu_);
    return seen_;
  }

 private:
  util::Mutex mu_;
  std::vector<std::pair<uint64_t, engine::CompressOptionsRef>> seen_ GUARDED_BY(mu_);
};

TEST_F(TaskCallsTest, CompressQueuesWithTheRequestsOptionsAndDumpsTheRequest) {
  WriteFile(dir_.Path("q/a.png"), "a");
  WriteFile(dir_.Path("q/b.png"), "b");
  OptionsSeen seen;
  task::taskManager manager(config(seen.func()));
  auto images = manager.Include(nullptr, {dir_.Path("q")});
  ASSERT_EQ(images.size(), 2u);
  testing::OutputCapture capture;

  CompressRequest request;
  request.add_ids(images[1]->ID);
  request.add_ids(999999999);  // names no image
  ::CompressOptions* options = request.mutable_options();
  options->set_output_dir("/out");
  options->set_format("webp_lossy");
  options->set_targetsize(1000);
  options->set_targetwidth(20);
  options->set_targetheight(30);
  EXPECT_TRUE(CompressCall(manager, request).success());
  auto got = seen.WaitFor(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].first, images[1]->ID);
  ASSERT_NE(got[0].second, nullptr);
  EXPECT_EQ(got[0].second->output_dir, "/out");
  EXPECT_EQ(got[0].second->format, "webp_lossy");
  EXPECT_EQ(got[0].second->targetSize, 1000u);
  EXPECT_EQ(got[0].second->targetWidth, 20u);
  EXPECT_EQ(got[0].second->targetHeight, 30u);
  EXPECT_TRUE(got[0].second->keepDates);

  // No ids and no options: every image, with empty options, shown in the dump too; what the
  // options leave open, the server's defaults decide.
  EXPECT_TRUE(CompressCall(manager, CompressRequest(), {.keepDates = false}).success());
  got = seen.WaitFor(3);
  ASSERT_EQ(got.size(), 3u);
  std::vector<uint64_t> ids{got[1].first, got[2].first};
  std::sort(ids.begin(), ids.end());
  EXPECT_THAT(ids, ElementsAre(images[0]->ID, images[1]->ID));
  for (size_t i = 1; i < 3; ++i) {
    ASSERT_NE(got[i].second, nullptr);
    EXPECT_EQ(got[i].second->output_dir, "");
    EXPECT_EQ(got[i].second->format, "");
    EXPECT_EQ(got[i].second->targetSize, 0u);
    EXPECT_FALSE(got[i].second->keepDates);
  }
  std::vector<std::string> dumps = capture.LinesStartingWith("Compress ");
  ASSERT_EQ(dumps.size(), 2u);
  EXPECT_NE(dumps[0].find("ids: 999999999"), std::string::npos) << dumps[0];
  EXPECT_NE(dumps[0].find("format: \"webp_lossy\""), std::string::npos) << dumps[0];
  EXPECT_EQ(dumps[1], "Compress options { }");
}

TEST_F(TaskCallsTest, RemoveAndRestoreDumpTheirRequestsAndSkipUnknownIds) {
  WriteFile(dir_.Path("r/a.png"), "a");
  task::taskManager manager(config());
  auto images = manager.Include(nullptr, {dir_.Path("r")});
  ASSERT_EQ(images.size(), 1u);
  testing::OutputCapture capture;
  IdsRequest request;
  request.add_ids(images[0]->ID);
  request.add_ids(424242);
  EXPECT_TRUE(RestoreCall(manager, request).success());  // not compressed: nothing to do
  EXPECT_NE(manager.GetImage(images[0]->ID), nullptr);
  EXPECT_TRUE(RemoveCall(manager, request).success());
  EXPECT_EQ(manager.GetImage(images[0]->ID), nullptr);
  const std::string ids = fmt::format("ids: {} ids: 424242", images[0]->ID);
  EXPECT_THAT(capture.LinesStartingWith("Restore "), ElementsAre("Restore " + ids));
  EXPECT_THAT(capture.LinesStartingWith("Remove "), ElementsAre("Remove " + ids));
}

TEST_F(TaskCallsTest, CompressSyncFailureCarriesThePipelinesTextUnchanged) {
  // A BMP header: a format no compressor takes.
  std::string bmp = "BM";
  bmp.resize(64, '\0');
  WriteFile(dir_.Path("in/pic.png"), bmp);
  const imaging::ToolRunner noTools("");  // both calls fail before any tool runs
  engine::PathRegistry paths;
  for (bool withOptions : {false, true}) {
    CompressSyncRequest request;
    request.set_path(dir_.Path("in/pic.png"));
    if (withOptions) request.mutable_options()->set_output_dir(dir_.Path("out"));
    util::Result<CompressSyncResponse> result =
        CompressSyncCall(noTools, util::TempRecords(), paths, request);
    ASSERT_TRUE(result.err) << withOptions;
    EXPECT_EQ(result.err.Text(), "FORMAT_NOT_SUPPORTED") << withOptions;
  }
  CompressSyncRequest missing;
  missing.set_path(dir_.Path("in/none.png"));
  util::Result<CompressSyncResponse> result =
      CompressSyncCall(noTools, util::TempRecords(), paths, missing);
  ASSERT_TRUE(result.err);
  EXPECT_NE(result.err.Text().find("none.png"), std::string::npos) << result.err.Text();
}

}  // namespace
}  // namespace core::rpc
