#include "task/image_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace core::task {
namespace {

// The ids and the shared parts of the images these tests make, as one manager's would be.
std::atomic<uint64_t> testIds{0};
const ImageShared testShared{std::make_shared<engine::PathRegistry>(),
                             std::make_shared<util::Mutex>()};

// Queue entries never touch their folders.
const ImageFoldersRef kFolders = std::make_shared<const ImageFolders>();

// A script of queue operations on images named by one letter, and the names in the queue
// (front first) afterwards. "+A" appends A, "-A" removes A, "pop:A" pops and expects A,
// "pop:" pops and expects nothing.
struct QueueCase {
  std::string name;
  std::vector<std::string> ops;
  std::vector<std::string> after;
};

class ImageQueueTest : public ::testing::TestWithParam<QueueCase> {};

TEST_P(ImageQueueTest, KeepsOrderAndIdentity) {
  std::map<std::string, std::shared_ptr<TaskImage>> images;
  auto image = [&](const std::string& n) {
    auto& slot = images[n];
    if (!slot) slot = NewTaskImage(testIds, "/pics/" + n + ".jpg", 100, kFolders, testShared);
    return slot;
  };
  ImageQueue queue;
  for (const std::string& op : GetParam().ops) {
    SCOPED_TRACE(op);
    if (op.starts_with("+")) {
      queue.Append(image(op.substr(1)));
    } else if (op.starts_with("-")) {
      queue.Remove(image(op.substr(1)).get());
    } else {
      std::string want = op.substr(4);
      std::shared_ptr<TaskImage> got = queue.Pop();
      if (want.empty()) {
        EXPECT_EQ(got, nullptr);
      } else {
        EXPECT_EQ(got, image(want));
      }
    }
  }
  ASSERT_EQ(queue.Length(), static_cast<int64_t>(GetParam().after.size()));
  for (size_t i = 0; i < GetParam().after.size(); ++i) {
    EXPECT_EQ(queue.IndexOf(image(GetParam().after[i]).get()), static_cast<int64_t>(i));
  }
  std::vector<std::string> popped;
  while (std::shared_ptr<TaskImage> img = queue.Pop()) {
    for (const auto& [n, ptr] : images) {
      if (ptr == img) popped.push_back(n);
    }
  }
  EXPECT_EQ(popped, GetParam().after);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ImageQueueTest,
    ::testing::Values(
        QueueCase{"SameImageTwiceIsOneEntry", {"+A", "+A"}, {"A"}},
        QueueCase{"PopOnEmptyGivesNothing", {"pop:"}, {}},
        QueueCase{"FirstInFirstOut", {"+A", "+B", "+C", "pop:A", "pop:B", "pop:C", "pop:"}, {}},
        QueueCase{"RemovedMiddleIsSkipped", {"+A", "+B", "+C", "-B", "pop:A", "pop:C"}, {}},
        QueueCase{"RemoveOfAbsentChangesNothing", {"+A", "+B", "-C"}, {"A", "B"}},
        QueueCase{"RemoveFirstAndLast", {"+A", "+B", "+C", "+D", "-A", "-D"}, {"B", "C"}},
        QueueCase{"PoppedImageReturnsAtTheEnd", {"+A", "+B", "pop:A", "+A"}, {"B", "A"}},
        QueueCase{"RemovedImageReturnsAtTheEnd", {"+A", "+B", "-A", "+C", "+A"}, {"B", "C", "A"}},
        QueueCase{"IndexOfSecondIsOne", {"+A", "+B", "+C"}, {"A", "B", "C"}}),
    [](const auto& info) { return info.param.name; });

TEST(ImageQueueTest, IndexOfIsByIdentityNotPath) {
  ImageQueue queue;
  auto a = NewTaskImage(testIds, "/pics/a.jpg", 1, kFolders, testShared);
  auto twin = NewTaskImage(testIds, "/pics/a.jpg", 1, kFolders,
                           testShared);  // equal fields, another record
  queue.Append(a);
  queue.Append(twin);
  EXPECT_EQ(queue.Length(), 2);
  EXPECT_EQ(queue.IndexOf(twin.get()), 1);
  EXPECT_EQ(queue.IndexOf(NewTaskImage(testIds, "/pics/b.jpg", 1, kFolders, testShared).get()), -1);
  queue.Append(nullptr);
  EXPECT_EQ(queue.Length(), 2);
}

// Several appenders of the same images at once leave each image once; then poppers and a
// remover at once take every image out exactly once, the removed ones never.
TEST(ImageQueueTest, ConcurrentUseKeepsEachImageOnce) {
  constexpr int kImages = 300;
  std::vector<std::shared_ptr<TaskImage>> images;
  images.reserve(kImages);
  for (int i = 0; i < kImages; ++i)
    images.push_back(NewTaskImage(testIds, "/p/" + std::to_string(i), 1, kFolders, testShared));
  ImageQueue queue;
  {
    std::vector<std::thread> appenders;
    appenders.reserve(3);
    for (int t = 0; t < 3; ++t) {
      appenders.emplace_back([&] {
        for (auto& img : images) queue.Append(img);
      });
    }
    for (auto& t : appenders) t.join();
  }
  ASSERT_EQ(queue.Length(), kImages);

  std::vector<std::shared_ptr<TaskImage>> popped[2];
  std::vector<std::thread> workers;
  workers.reserve(3);
  for (auto& out : popped) {
    workers.emplace_back([&queue, &out] {
      while (auto img = queue.Pop()) out.push_back(img);
    });
  }
  workers.emplace_back([&] {
    for (int i = 0; i < kImages; i += 3) queue.Remove(images[i].get());
  });
  for (auto& t : workers) t.join();
  while (auto img = queue.Pop()) popped[0].push_back(img);

  std::map<const TaskImage*, int> count;
  for (auto& out : popped) {
    for (auto& img : out) ++count[img.get()];
  }
  for (const auto& [img, n] : count) EXPECT_EQ(n, 1) << img->Path;
  EXPECT_LE(count.size(), static_cast<size_t>(kImages));
  EXPECT_GE(count.size(), static_cast<size_t>(kImages - (kImages + 2) / 3));
  EXPECT_EQ(queue.Length(), 0);
}

// The state a reader of the queue and the run record computes is "waiting" at every point of
// a pop: the image leaves the queue and is marked dequeued under one lock, so a list taken at
// any moment never shows a queued image as imported.
TEST(ImageQueueTest, PoppedImageIsNeverSeenAsNotWaiting) {
  ImageQueue queue;
  auto image = NewTaskImage(testIds, "/p/a.jpg", 1, kFolders, testShared);
  auto stateNow = [&] {
    const bool queued = queue.Members().contains(image.get());
    return ImageStateOf(image->Run.Get(), queued, false);
  };
  queue.Append(image);
  EXPECT_EQ(stateNow(), ImageState::kWaiting);
  ASSERT_EQ(queue.Pop(), image);
  EXPECT_EQ(stateNow(), ImageState::kWaiting);
  image->Run.Started();
  EXPECT_EQ(stateNow(), ImageState::kCompressing);
  image->Run.Ended({});
  EXPECT_EQ(stateNow(), ImageState::kImported);
}

// A waiting pop sleeps until an image comes, and every one returns null once the queue is
// closed, also while images still wait (they stay).
TEST(ImageQueueTest, WaitPopWaitsForAnImageOrTheClose) {
  ImageQueue queue;
  auto image = NewTaskImage(testIds, "/p/b.jpg", 1, kFolders, testShared);
  std::promise<std::shared_ptr<TaskImage>> got;
  std::thread waiter([&] { got.set_value(queue.WaitPop()); });
  queue.Append(image);
  EXPECT_EQ(got.get_future().get(), image);
  waiter.join();

  std::vector<std::thread> waiters;
  std::atomic<int> nulls{0};
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&] {
      if (!queue.WaitPop()) nulls.fetch_add(1);
    });
  }
  queue.Close();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(nulls.load(), 3);
  queue.Append(NewTaskImage(testIds, "/p/c.jpg", 1, kFolders, testShared));
  EXPECT_EQ(queue.WaitPop(), nullptr);
  EXPECT_EQ(queue.Length(), 1);
}

}  // namespace
}  // namespace core::task
