#include "task/task_manager.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/error_kinds.h"
#include "task/cache_key.h"
#include "testing/concurrency_probe.h"
#include "testing/file_text.h"
#include "testing/output_capture.h"
#include "testing/recording_tool.h"
#include "testing/task_events.h"
#include "testing/temp_dir.h"
#include "testing/time_factor.h"

namespace core::task {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using testing::Gate;
using ::testing::IsEmpty;
using testing::NameSink;
using testing::TaskEvent;
using testing::TaskEvents;

void writeFile(const std::string& path, size_t size) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << std::string(size, 'x');
}

std::vector<std::string> pathsOf(const std::vector<std::shared_ptr<TaskImage>>& images) {
  std::vector<std::string> out;
  out.reserve(images.size());
  for (const auto& img : images) out.push_back(img->Path);
  return out;
}

std::vector<uint64_t> idsOf(const std::vector<std::shared_ptr<TaskImage>>& images) {
  std::vector<uint64_t> out;
  out.reserve(images.size());
  for (const auto& img : images) out.push_back(img->ID);
  return out;
}

engine::CompressOptionsRef optionsFor(const std::string& outputDir) {
  auto o = std::make_shared<engine::CompressOptions>();
  o->output_dir = outputDir;
  return o;
}

std::vector<std::string> filesUnder(const std::string& dir) {
  std::vector<std::string> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (!it->is_directory()) files.push_back(it->path().string());
  }
  return files;
}

TEST(ParallelLimitTest, OneFewerThanProcessorsButAtLeastOne) {
  const std::vector<std::pair<unsigned, int>> cases = {{0, 1}, {1, 1}, {2, 1}, {3, 2}, {8, 7}};
  for (auto [n, want] : cases) EXPECT_EQ(ParallelLimit(n), want) << n;
}

class TaskManagerTest : public ::testing::Test {
 protected:
  // A manager over the tool folder `binDir_` and a cache folder of the test's own.
  ManagerConfig config(int parallelism = 1, CompressListener* listener = nullptr,
                       internal::CompressFunc compress = {}) const {
    return {{binDir_, cacheDir()}, {}, parallelism, listener, std::move(compress)};
  }
  std::string cacheDir() const { return dir_.Path("cache"); }

  testing::TempDir dir_;
  std::string binDir_;  // none: only the tests with the real tools compress
};

TEST_F(TaskManagerTest, IncludeNumbersNewImagesInByteOrderOfPath) {
  writeFile(dir_.Path("one/b.png"), 3);
  writeFile(dir_.Path("one/a.jpg"), 5);
  writeFile(dir_.Path("one/c.gif"), 7);
  writeFile(dir_.Path("one/notes.txt"), 1);
  writeFile(dir_.Path("two/d.png"), 11);
  taskManager manager(config());
  const uint64_t base = 0;  // the ids of a manager start at 1

  NameSink names;
  auto first = manager.Include(names.Callback(), {dir_.Path("one")});
  EXPECT_THAT(names.Names(), ElementsAre("a.jpg", "b.png", "c.gif"));
  EXPECT_THAT(pathsOf(first),
              ElementsAre(dir_.Path("one/a.jpg"), dir_.Path("one/b.png"), dir_.Path("one/c.gif")));
  EXPECT_THAT(idsOf(first), ElementsAre(base + 1, base + 2, base + 3));
  std::vector<int64_t> sizes;
  sizes.reserve(first.size());
  for (auto& img : first) sizes.push_back(img->OriginalSize);
  EXPECT_THAT(sizes, ElementsAre(5, 3, 7));
  for (auto& img : first) {
    EXPECT_EQ(manager.GetImage(img->ID), img);
    EXPECT_FALSE(img->IsCompressed());
    EXPECT_EQ(img->Option(), nullptr);
  }

  auto second = manager.Include(nullptr, {dir_.Path("two")});
  EXPECT_THAT(idsOf(second), ElementsAre(base + 4));
}

TEST_F(TaskManagerTest, IncludeRegistersEachPathOnceButNamesEveryFileFound) {
  writeFile(dir_.Path("pics/a.jpg"), 1);
  writeFile(dir_.Path("pics/b.png"), 1);
  taskManager manager(config());

  // A folder and a file inside it: the file is found twice, named twice, registered once.
  NameSink names;
  auto images = manager.Include(names.Callback(),
                                {dir_.Path("pics"), dir_.Path("pics/b.png"), dir_.Path("missing")});
  EXPECT_THAT(names.Names(), ElementsAre("a.jpg", "b.png", "b.png"));
  EXPECT_THAT(pathsOf(images), ElementsAre(dir_.Path("pics/a.jpg"), dir_.Path("pics/b.png")));

  // Again: nothing new, every file still named.
  NameSink again;
  EXPECT_THAT(manager.Include(again.Callback(), {dir_.Path("pics")}), IsEmpty());
  EXPECT_THAT(again.Names(), ElementsAre("a.jpg", "b.png"));

  EXPECT_THAT(manager.Include(nullptr, {dir_.Path("missing")}), IsEmpty());
  EXPECT_THAT(manager.Include(nullptr, {}), IsEmpty());
}

// The walk runs without the manager's lock: a Remove of another image, called while an
// import is held inside its first report, finishes before the import goes on.
TEST_F(TaskManagerTest, RemoveDoesNotWaitForAnIncludeThatIsStillWalking) {
  writeFile(dir_.Path("old/x.png"), 1);
  writeFile(dir_.Path("new/a.png"), 1);
  writeFile(dir_.Path("new/b.png"), 1);
  taskManager manager(config());
  const uint64_t oldId = manager.Include(nullptr, {dir_.Path("old")}).at(0)->ID;

  std::future<void> remove;
  auto images = manager.Include(
      [&](const std::string&) {
        if (remove.valid()) return;
        remove = std::async(std::launch::async, [&] { manager.Remove({oldId}); });
        EXPECT_EQ(remove.wait_for(testing::Scaled(std::chrono::seconds(60))),
                  std::future_status::ready)
            << "Remove waited for the walk";
      },
      {dir_.Path("new")});
  remove.wait();
  EXPECT_EQ(manager.GetImage(oldId), nullptr);
  EXPECT_THAT(pathsOf(images), ElementsAre(dir_.Path("new/a.png"), dir_.Path("new/b.png")));
}

// The walk hands over a link to an image file with the size of the file it points to, so the
// size check of a compression compares with the real original.
TEST_F(TaskManagerTest, IncludeOfALinkCarriesTheTargetsSize) {
  writeFile(dir_.Path("real/photo.jpg"), 1234);
  fs::create_directories(dir_.Path("pics"));
  fs::create_symlink(dir_.Path("real/photo.jpg"), dir_.Path("pics/link.jpg"));
  taskManager manager(config());
  auto images = manager.Include(nullptr, {dir_.Path("pics")});
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0]->Path, dir_.Path("pics/link.jpg"));
  EXPECT_EQ(images[0]->OriginalSize, 1234);
}

TEST_F(TaskManagerTest, RemovedImageIsGoneAndComesBackWithANewId) {
  writeFile(dir_.Path("pics/a.jpg"), 4);
  writeFile(dir_.Path("pics/b.jpg"), 4);
  taskManager manager(config());
  auto images = manager.Include(nullptr, {dir_.Path("pics")});
  ASSERT_EQ(images.size(), 2u);
  const uint64_t removedId = images[1]->ID;

  testing::OutputCapture out;
  manager.Remove({removedId, 999999999});
  EXPECT_EQ(manager.GetImage(removedId), nullptr);
  EXPECT_EQ(manager.GetImage(images[0]->ID), images[0]);
  EXPECT_THAT(out.LinesStartingWith("remove "),
              ElementsAre(::testing::HasSubstr("{ID:" + std::to_string(removedId) +
                                               " Path:" + dir_.Path("pics/b.jpg"))));
  EXPECT_TRUE(fs::exists(dir_.Path("pics/b.jpg")));  // its file stays

  auto again = manager.Include(nullptr, {dir_.Path("pics")});
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0]->Path, dir_.Path("pics/b.jpg"));
  EXPECT_GT(again[0]->ID, removedId);
  EXPECT_EQ(manager.GetImage(removedId), nullptr);
  EXPECT_EQ(manager.GetImage(again[0]->ID), again[0]);
}

// A stand-in compression that records which image ran with which options, can be held at a
// gate, and fails with its own error so that no file is needed.
struct FakeCompression {
  util::Error err = util::Error::New("fake failure");
  Gate gate;
  uint64_t holdId = 0;  // the image held at the gate; 0 holds none
  util::Mutex mu;
  std::vector<std::pair<uint64_t, engine::CompressOptionsRef>> runs GUARDED_BY(mu);

  internal::CompressFunc func() {
    return [this](TaskImage& image) {
      {
        util::MutexLock lock(&mu);
        runs.emplace_back(image.ID, image.Option());
      }
      if (image.ID == holdId) gate.Wait();
      return err;
    };
  }
  std::vector<std::pair<uint64_t, engine::CompressOptionsRef>> Runs() {
    util::MutexLock lock(&mu);
    return runs;
  }
};

TEST_F(TaskManagerTest, CompressWithoutIdsQueuesEveryImage) {
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg"})
    writeFile(dir_.Path(std::string("p/") + name), 2);
  FakeCompression fake;
  TaskEvents events;
  taskManager manager(config(2, &events, fake.func()));
  auto images = manager.Include(nullptr, {dir_.Path("p")});
  auto options = optionsFor("/out");
  manager.Compress({}, options);
  ASSERT_TRUE(events.WaitForEnds(3));

  std::set<uint64_t> ran;
  for (auto& [id, opts] : fake.Runs()) {
    ran.insert(id);
    EXPECT_EQ(opts, options);
  }
  const std::vector<uint64_t> ids = idsOf(images);
  EXPECT_EQ(ran, std::set<uint64_t>(ids.begin(), ids.end()));

  // Unknown ids are passed over; the known one is queued.
  manager.Compress({999999999, images[1]->ID}, options);
  ASSERT_TRUE(events.WaitForEnds(4));
  EXPECT_EQ(fake.Runs().back().first, images[1]->ID);
}

// List reports what the worker loop is doing with each image, in id order: a held compression,
// two queued behind it (no worker takes one while the only worker is busy), one that failed,
// one never queued and a failed one restored.
TEST_F(TaskManagerTest, ListGivesEachImageItsStateInIdOrder) {
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg", "f.jpg"}) {
    writeFile(dir_.Path(std::string("p/") + name), 2);
  }
  FakeCompression fake;
  TaskEvents events;
  taskManager manager(config(1, &events, fake.func()));
  auto images = manager.Include(nullptr, {dir_.Path("p")});
  ASSERT_EQ(images.size(), 6u);
  auto a = images[0], b = images[1], c = images[2], d = images[3], f = images[5];

  manager.Compress({d->ID, f->ID}, optionsFor(""));
  ASSERT_TRUE(events.WaitForEnds(2));
  manager.Restore({f->ID});
  fake.holdId = a->ID;
  manager.Compress({a->ID}, optionsFor(""));
  ASSERT_TRUE(events.WaitForStarts(3));
  manager.Compress({b->ID}, optionsFor(""));
  manager.Compress({c->ID}, optionsFor(""));

  std::vector<uint64_t> ids;
  std::vector<ImageState> states;
  std::vector<std::string> errors;
  for (const ListedTaskImage& listed : manager.List()) {
    ids.push_back(listed.image->ID);
    states.push_back(listed.state);
    errors.push_back(listed.error.Text());
  }
  EXPECT_EQ(ids, idsOf(images));
  EXPECT_THAT(states,
              ElementsAre(ImageState::kCompressing, ImageState::kWaiting, ImageState::kWaiting,
                          ImageState::kFailed, ImageState::kImported, ImageState::kImported));
  EXPECT_THAT(errors, ElementsAre("", "", "", "fake failure", "", ""));

  fake.gate.Open();
  ASSERT_TRUE(events.WaitForEnds(5));
  for (const ListedTaskImage& listed : manager.List()) {
    if (listed.image == a || listed.image == b || listed.image == c) {
      EXPECT_EQ(listed.state, ImageState::kFailed) << listed.image->Path;
    }
  }
}

// While one compression is held, images wait in the queue: new options replace the old ones
// without a second entry, a restore or a removal takes an image out before it runs. No image is
// held popped while every worker is busy: it stays in the queue.
TEST_F(TaskManagerTest, WaitingImagesTakeNewOptionsAndCanBeTakenOut) {
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg", "f.jpg"}) {
    writeFile(dir_.Path(std::string("p/") + name), 2);
  }
  FakeCompression fake;
  TaskEvents events;
  taskManager manager(config(1, &events, fake.func()));
  auto images = manager.Include(nullptr, {dir_.Path("p")});
  ASSERT_EQ(images.size(), 6u);
  auto a = images[0], b = images[1], c = images[2], d = images[3], e = images[4], f = images[5];
  fake.holdId = a->ID;

  manager.Compress({a->ID}, optionsFor(""));
  ASSERT_TRUE(events.WaitForStarts(1));  // a holds the only worker
  manager.Compress({f->ID}, optionsFor(""));
  EXPECT_EQ(manager.WaitingLength(), 1);

  auto first = optionsFor("/first");
  auto second = optionsFor("/second");
  manager.Compress({b->ID, c->ID, d->ID}, first);
  manager.Compress({b->ID}, second);
  EXPECT_EQ(manager.WaitingLength(), 4);
  manager.Restore({c->ID});
  manager.Remove({d->ID});
  EXPECT_EQ(manager.WaitingLength(), 2);
  manager.Compress({e->ID}, first);
  fake.gate.Open();
  ASSERT_TRUE(events.WaitForEnds(4));

  auto runs = fake.Runs();
  ASSERT_EQ(runs.size(), 4u);
  EXPECT_EQ(runs[0].first, a->ID);
  EXPECT_EQ(runs[1].first, f->ID);
  EXPECT_EQ(runs[2].first, b->ID);
  EXPECT_EQ(runs[2].second, second);
  EXPECT_EQ(runs[3].first, e->ID);  // first in, first out: e was queued last
  EXPECT_THAT(events.Of(c->ID), IsEmpty());
  EXPECT_THAT(events.Of(d->ID), IsEmpty());
}

// Many images, a limit, and callers queueing the same images again from several threads while
// compressions run: the limit holds, and every compression reports one start and then exactly
// one end, with its error passed on unchanged.
TEST_F(TaskManagerTest, LimitAndCallbacksHoldUnderConcurrentCalls) {
  constexpr int kImages = 12;
  for (int i = 0; i < kImages; ++i)
    writeFile(dir_.Path("p/" + std::to_string(100 + i) + ".jpg"), 2);

  for (int limit : {1, 3}) {
    SCOPED_TRACE(limit);
    std::atomic<int> running{0};
    std::atomic<int> most{0};
    const util::Error oddError = util::Error::New("odd image failed");
    TaskEvents events;
    std::vector<uint64_t> ids;
    {
      taskManager manager(config(limit, &events, [&](TaskImage& image) -> util::Error {
        int now = ++running;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        --running;
        // Odd ids fail with their own error; even ones "succeed" without an output file, so the
        // manager cannot examine it and reports COMPRESS_FILE_FAILED.
        return image.ID % 2 ? oddError : util::Error();
      }));
      ids = idsOf(manager.Include(nullptr, {dir_.Path("p")}));  // each manager gives new ids
      ASSERT_EQ(ids.size(), static_cast<size_t>(kImages));
      std::vector<std::thread> callers;
      callers.reserve(3);
      for (int t = 0; t < 3; ++t) {
        callers.emplace_back([&manager, ids, t] {
          for (int round = 0; round < 3; ++round) {
            manager.Compress(t == 0 ? std::vector<uint64_t>{} : ids, optionsFor(""));
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
          }
        });
      }
      for (auto& t : callers) t.join();
      while (manager.WaitingLength() > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }  // the destructor waits for the running compressions

    EXPECT_EQ(most.load(), limit);
    size_t total = 0;
    for (uint64_t id : ids) {
      std::vector<TaskEvent> own = events.Of(id);
      ASSERT_FALSE(own.empty()) << id;
      ASSERT_EQ(own.size() % 2, 0u) << id;
      total += own.size();
      for (size_t k = 0; k < own.size(); k += 2) {
        EXPECT_EQ(own[k].kind, TaskEvent::Kind::kStart);
        EXPECT_EQ(own[k + 1].kind, TaskEvent::Kind::kFailed);
        if (id % 2) {
          EXPECT_TRUE(own[k + 1].err == oddError);
        } else {
          EXPECT_TRUE(own[k + 1].err == engine::ErrorCompressFileFailed);
        }
      }
    }
    EXPECT_EQ(total, events.All().size());
  }
}

// ---- Calls racing a compression that is paused inside its tool ----

// A tool folder whose JPEG encoder marks its start, waits until the test opens its gate, then
// answers with a JPEG-looking output of `outputBytes` bytes: a compression paused at a chosen
// step without any hook in the code under test.
class PausedEncoder {
 public:
  PausedEncoder(const std::string& dir, size_t outputBytes)
      : started_(dir + "/started"), gate_(dir + "/gate") {
    std::ofstream(folder_.path() + "/cjpeg-mod")
        << "#!/bin/sh\ntouch '" << started_ << "'\nwhile [ ! -f '" << gate_
        << "' ]; do sleep 0.01; done\nprintf '\\377\\330'\nhead -c " << outputBytes
        << " /dev/zero\n";
    fs::permissions(folder_.path() + "/cjpeg-mod", fs::perms::owner_all);
  }
  ~PausedEncoder() { Open(); }
  bool WaitStarted() const {
    const auto deadline =
        std::chrono::steady_clock::now() + testing::Scaled(std::chrono::seconds(20));
    while (!fs::exists(started_)) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  void Open() { std::ofstream{gate_}; }
  const std::string& toolDir() const { return folder_.path(); }

 private:
  testing::FakeToolFolder folder_;
  std::string started_;
  std::string gate_;
};

// Runs `call` on a thread of its own; Done tells whether it ended within `wait`.
class Background {
 public:
  explicit Background(std::function<void()> call)
      : thread_([this, call = std::move(call)] {
          call();
          done_ = true;
        }) {}
  ~Background() { thread_.join(); }
  bool Done(std::chrono::milliseconds wait) const {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (!done_ && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done_;
  }

 private:
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// Remove right after an in-place compression started, whose result will be larger than the
// original: the backup must outlive the run that needs it to put the original back, so the
// path ends with the original bytes and the cache holds nothing of the image.
TEST_F(TaskManagerTest, RemoveDuringAnInPlaceCompressionKeepsTheOriginal) {
  const std::string path = dir_.Path("p/a.jpg");
  const std::string original =
      testing::ReadFileText(std::string(CORE_CORPUS_DIR) + "/jpeg/progressive-small.jpg");
  fs::create_directories(dir_.Path("p"));
  std::ofstream(path, std::ios::binary) << original;
  PausedEncoder encoder(dir_.path(), original.size() * 4);
  binDir_ = encoder.toolDir();
  TaskEvents events;
  testing::OutputCapture out;
  taskManager manager(config(1, &events));
  auto images = manager.Include(nullptr, {dir_.Path("p")});
  ASSERT_EQ(images.size(), 1u);
  manager.Compress({}, optionsFor(""));
  ASSERT_TRUE(encoder.WaitStarted());
  {
    Background remove([&] { manager.Remove({images[0]->ID}); });
    remove.Done(std::chrono::milliseconds(300));  // a Remove that does not wait ends here
    encoder.Open();
  }
  ASSERT_TRUE(events.WaitForEnds(1));
  EXPECT_TRUE(events.Of(images[0]->ID).back().err == engine::ErrorCompressLarger);
  EXPECT_EQ(testing::ReadFileText(path), original);
  EXPECT_THAT(filesUnder(dir_.Path("cache/backup")), IsEmpty());
  EXPECT_EQ(manager.GetImage(images[0]->ID), nullptr);
}

// A new version saved while the in-place compression runs, by a rename over the path or by a
// rewrite of the file itself, stays: the result is dropped and the image fails, naming the path.
TEST_F(TaskManagerTest, FileChangedDuringItsCompressionKeepsTheNewVersion) {
  const std::string jpeg =
      testing::ReadFileText(std::string(CORE_CORPUS_DIR) + "/jpeg/progressive-small.jpg");
  const std::string newVersion = jpeg + std::string(64, '\0');
  struct Case {
    const char* name;
    bool rename;
  };
  for (const Case& c : {Case{"a new file renamed over the path", true},
                        Case{"the file rewritten in place", false}}) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const std::string path = dir.Path("p/a.jpg");
    fs::create_directories(dir.Path("p"));
    std::ofstream(path, std::ios::binary) << jpeg;
    PausedEncoder encoder(dir.path(), 10);
    binDir_ = encoder.toolDir();
    TaskEvents events;
    testing::OutputCapture out;
    taskManager manager(config(1, &events));
    auto images = manager.Include(nullptr, {dir.Path("p")});
    ASSERT_EQ(images.size(), 1u);
    manager.Compress({}, optionsFor(""));
    ASSERT_TRUE(encoder.WaitStarted());
    if (c.rename) {
      std::ofstream(dir.Path("new.jpg"), std::ios::binary) << newVersion;
      fs::rename(dir.Path("new.jpg"), path);
    } else {
      std::ofstream(path, std::ios::binary | std::ios::trunc) << newVersion;
    }
    encoder.Open();
    ASSERT_TRUE(events.WaitForEnds(1));
    const TaskEvent end = events.Of(images[0]->ID).back();
    EXPECT_EQ(end.kind, TaskEvent::Kind::kFailed);
    EXPECT_THAT(end.err.Text(), ::testing::HasSubstr(path + ": the file changed"));
    EXPECT_EQ(testing::ReadFileText(path), newVersion);
    EXPECT_FALSE(images[0]->IsCompressed());
    EXPECT_THAT(filesUnder(dir_.Path("cache/backup")), IsEmpty());
  }
}

// While one image waits for its own compression, in a Restore or a thumbnail request, calls on
// other images go on: the manager's lock and the shared thumbnail lock are not held across
// the wait.
TEST_F(TaskManagerTest, WaitsForOneCompressionHoldUpNoOtherImage) {
  const std::string jpeg =
      testing::ReadFileText(std::string(CORE_CORPUS_DIR) + "/jpeg/progressive-small.jpg");
  for (const char* name : {"p/a.jpg", "q/b.jpg"}) {
    fs::create_directories(fs::path(dir_.Path(name)).parent_path());
    std::ofstream(dir_.Path(name), std::ios::binary) << jpeg;
  }
  PausedEncoder encoder(dir_.path(), 10);
  binDir_ = encoder.toolDir();
  TaskEvents events;
  testing::OutputCapture out;
  taskManager manager(config(1, &events));
  auto a = manager.Include(nullptr, {dir_.Path("p")});
  ASSERT_EQ(a.size(), 1u);
  manager.Compress({a[0]->ID}, optionsFor(""));
  ASSERT_TRUE(encoder.WaitStarted());

  Background restore([&] { manager.Restore({a[0]->ID}); });
  // Dropped: only whether the thumbnail waits for the compression counts here.
  Background thumbnail([&] { a[0]->ThumbnailImagePath().IgnoreError(); });
  struct OpenAtEnd {
    PausedEncoder& encoder;
    ~OpenAtEnd() { encoder.Open(); }  // before the waiting threads are joined
  } openAtEnd{encoder};
  EXPECT_FALSE(restore.Done(std::chrono::milliseconds(200)));  // it waits for the compression

  std::vector<std::shared_ptr<TaskImage>> b;
  Background include([&] { b = manager.Include(nullptr, {dir_.Path("q")}); });
  ASSERT_TRUE(include.Done(testing::Scaled(std::chrono::seconds(20))));
  ASSERT_EQ(b.size(), 1u);
  Background otherThumbnail([&] { EXPECT_EQ(b[0]->ThumbnailImagePath().err.Text(), ""); });
  EXPECT_TRUE(otherThumbnail.Done(testing::Scaled(std::chrono::seconds(20))));
}

// ---- With the real pipeline and tools ----

const std::string kJpeg = "jpeg/camera-nikon-d70-exifthumb.jpg";

class TaskManagerToolsTest : public TaskManagerTest {
 protected:
  void SetUp() override {
    binDir_ = toolDir();
    original_ = testing::ReadFileText(std::string(CORE_CORPUS_DIR) + "/" + kJpeg);
  }
  static std::string toolDir() { return std::string(CORE_SOURCE_DIR) + "/tools/bin"; }
  void copyJpeg(const std::string& path) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << original_;
  }

  std::string original_;
};

TEST_F(TaskManagerToolsTest, SuccessIsReportedWithTheCompressedState) {
  copyJpeg(dir_.Path("p/a.jpg"));
  TaskEvents events;
  testing::OutputCapture out;
  taskManager manager(config(1, &events));
  auto images = manager.Include(nullptr, {dir_.Path("p")});
  ASSERT_EQ(images.size(), 1u);
  manager.Compress({images[0]->ID}, optionsFor(""));
  ASSERT_TRUE(events.WaitForEnds(1));

  auto own = events.Of(images[0]->ID);
  ASSERT_EQ(own.size(), 2u);
  EXPECT_EQ(own[0].kind, TaskEvent::Kind::kStart);
  EXPECT_FALSE(own[0].isCompressed);
  ASSERT_EQ(own[1].kind, TaskEvent::Kind::kSuccess);
  EXPECT_TRUE(own[1].isCompressed);
  const auto size = static_cast<int64_t>(fs::file_size(dir_.Path("p/a.jpg")));
  EXPECT_EQ(own[1].compressedSize, size);
  EXPECT_LT(size, images[0]->OriginalSize);
  EXPECT_EQ(out.LinesContaining("[task] compress ... " + dir_.Path("p/a.jpg")).size(), 1u);
  EXPECT_EQ(
      out.LinesContaining(fmt::format("[task] compress >>> {} {}", dir_.Path("p/a.jpg"), size))
          .size(),
      1u);

  // Queued again, the compressed image fails and keeps its state.
  manager.Compress({}, optionsFor(""));
  ASSERT_TRUE(events.WaitForEnds(2));
  auto again = events.Of(images[0]->ID);
  ASSERT_EQ(again.size(), 4u);
  EXPECT_TRUE(again[3].err == engine::errorAlreadyCompressed);
  EXPECT_EQ(
      out.LinesContaining("[task] compress !!! " + dir_.Path("p/a.jpg") + " ALREADY_COMPRESSED")
          .size(),
      1u);
}

// A link to a JPEG is imported with the JPEG's size, so it compresses in place like the file
// itself: the file behind the link is replaced, the link stays, and a restore undoes it.
TEST_F(TaskManagerToolsTest, ImportedLinkToAJpegCompresses) {
  copyJpeg(dir_.Path("real/photo.jpg"));
  fs::create_directories(dir_.Path("p"));
  fs::create_symlink(dir_.Path("real/photo.jpg"), dir_.Path("p/link.jpg"));
  TaskEvents events;
  taskManager manager(config(1, &events));
  auto images = manager.Include(nullptr, {dir_.Path("p")});
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0]->OriginalSize, static_cast<int64_t>(original_.size()));
  manager.Compress({}, optionsFor(""));
  ASSERT_TRUE(events.WaitForEnds(1));
  ASSERT_EQ(events.Of(images[0]->ID).back().kind, TaskEvent::Kind::kSuccess)
      << events.Of(images[0]->ID).back().err.Text();
  EXPECT_TRUE(fs::is_symlink(dir_.Path("p/link.jpg")));
  EXPECT_LT(fs::file_size(dir_.Path("real/photo.jpg")), original_.size());

  manager.Restore({images[0]->ID});
  EXPECT_TRUE(fs::is_symlink(dir_.Path("p/link.jpg")));
  EXPECT_EQ(testing::ReadFileText(dir_.Path("real/photo.jpg")), original_);
}

// Every compression runs the JPEG tool once; the probe counts how many runs overlap. Each run
// waits for a second one to be under way (or for the last to have started), so two overlap
// however the threads are scheduled, and a third would show if the limit let it start.
TEST_F(TaskManagerToolsTest, RealCompressionsStayWithinTheLimit) {
  for (int i = 0; i < 6; ++i) copyJpeg(dir_.Path("p/" + std::to_string(i) + ".jpg"));
  testing::ConcurrencyProbe probe(toolDir(), "cjpeg-mod", std::chrono::milliseconds(150),
                                  {.runs = 2, .total = 6});
  binDir_ = probe.path();
  TaskEvents events;
  taskManager manager(config(2, &events));
  auto images = manager.Include(nullptr, {dir_.Path("p")});
  manager.Compress({}, optionsFor(dir_.Path("p/")));
  ASSERT_TRUE(events.WaitForEnds(6));
  EXPECT_EQ(probe.Runs(), 6);
  EXPECT_EQ(probe.MaxConcurrent(), 2);
  for (auto& img : images) {
    EXPECT_EQ(events.Of(img->ID).back().kind, TaskEvent::Kind::kSuccess) << img->Path;
  }
}

// A restore of an image under compression waits for it, then puts the original back.
TEST_F(TaskManagerToolsTest, RestoreWaitsForARunningCompression) {
  copyJpeg(dir_.Path("p/a.jpg"));
  testing::ConcurrencyProbe probe(toolDir(), "cjpeg-mod", std::chrono::milliseconds(400));
  binDir_ = probe.path();
  TaskEvents events;
  taskManager manager(config(1, &events));
  auto images = manager.Include(nullptr, {dir_.Path("p")});
  manager.Compress({}, optionsFor(""));
  ASSERT_TRUE(events.WaitForStarts(1));
  // The start callback comes before the compression takes the image's lock; once the tool
  // runs, the lock is held, so the restore below must wait for it.
  const auto deadline =
      std::chrono::steady_clock::now() + testing::Scaled(std::chrono::seconds(20));
  while (probe.Runs() < 1 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(probe.Runs(), 1);
  manager.Restore({images[0]->ID});
  // The compression ended before the restore could start, and was reported first.
  auto own = events.Of(images[0]->ID);
  ASSERT_EQ(own.size(), 2u);
  EXPECT_EQ(own[1].kind, TaskEvent::Kind::kSuccess);
  EXPECT_FALSE(images[0]->IsCompressed());
  EXPECT_EQ(testing::ReadFileText(dir_.Path("p/a.jpg")), original_);
  EXPECT_FALSE(fs::exists(CacheFilePath(cacheDir(), kBackupFolder, dir_.Path("p/a.jpg"))));
}

// Removal deletes the cache files of an image compressed in place; the compressed file stays.
TEST_F(TaskManagerToolsTest, RemoveDeletesBackupAndThumbnail) {
  copyJpeg(dir_.Path("p/a.jpg"));
  TaskEvents events;
  taskManager manager(config(1, &events));
  auto images = manager.Include(nullptr, {dir_.Path("p")});
  manager.Compress({}, optionsFor(""));
  ASSERT_TRUE(events.WaitForEnds(1));
  auto thumb = images[0]->ThumbnailImagePath();
  ASSERT_EQ(thumb.err.Text(), "");
  const std::string backup = images[0]->backupPath();
  ASSERT_TRUE(fs::exists(backup));
  const std::string compressed = testing::ReadFileText(dir_.Path("p/a.jpg"));

  manager.Remove({images[0]->ID});
  EXPECT_FALSE(fs::exists(backup));
  EXPECT_FALSE(fs::exists(thumb.value));
  EXPECT_EQ(testing::ReadFileText(dir_.Path("p/a.jpg")), compressed);
  EXPECT_EQ(manager.GetImage(images[0]->ID), nullptr);
}

// Compressions ended by their limits, through a stand-in encoder in a tool folder of the
// test's own: the image, its folder and the cache are as they were, and exactly one FAILED
// names the reason.
class TaskManagerLimitsTest : public TaskManagerTest {
 protected:
  void SetUp() override {
    original_ = testing::ReadFileText(std::string(CORE_CORPUS_DIR) + "/jpeg/progressive-small.jpg");
    fs::create_directories(dir_.Path("p"));
    std::ofstream(dir_.Path("p/a.jpg"), std::ios::binary) << original_;
    binDir_ = tools_.path();
  }
  // Places the stand-in encoder: a shell script with `body`.
  void Encoder(const std::string& body) {
    const std::string path = tools_.path() + "/cjpeg-mod";
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(path, fs::perms::owner_all);
  }
  // Compresses a.jpg in place and returns its events once it has ended.
  std::vector<TaskEvent> CompressOnce(taskManager& manager, TaskEvents& events) {
    auto images = manager.Include(nullptr, {dir_.Path("p")});
    EXPECT_EQ(images.size(), 1u);
    if (images.empty()) return {};
    manager.Compress({images[0]->ID}, optionsFor(""));
    EXPECT_TRUE(events.WaitForEnds(1));
    return events.Of(images[0]->ID);
  }
  void ExpectUntouched() {
    EXPECT_EQ(testing::ReadFileText(dir_.Path("p/a.jpg")), original_);
    EXPECT_EQ(filesUnder(dir_.Path("p")), std::vector<std::string>{dir_.Path("p/a.jpg")});
    for (const std::string& f : filesUnder(cacheDir())) {
      EXPECT_EQ(f.find("/backup/"), std::string::npos) << f;
    }
  }

  testing::FakeToolFolder tools_;
  std::string original_;
};

TEST_F(TaskManagerLimitsTest, TimeLimitEndsTheCompressionAndItsTool) {
  Encoder("exec sleep 60");
  TaskEvents events;
  ManagerConfig c = config(1, &events);
  c.compressTimeout = std::chrono::milliseconds(300);
  taskManager manager(c);
  std::vector<TaskEvent> own = CompressOnce(manager, events);
  ASSERT_EQ(own.size(), 2u);
  EXPECT_EQ(own[0].kind, TaskEvent::Kind::kStart);
  EXPECT_EQ(own[1].kind, TaskEvent::Kind::kFailed);
  EXPECT_TRUE(own[1].err == ErrorCompressTimeout);
  EXPECT_EQ(own[1].err.Text(), "COMPRESS_TIMEOUT");
  ExpectUntouched();
}

TEST_F(TaskManagerLimitsTest, ShutdownEndsRunningCompressions) {
  const std::string started = dir_.Path("started");
  Encoder("touch '" + started + "'; exec sleep 60");
  TaskEvents events;
  std::vector<TaskEvent> own;
  {
    taskManager manager(config(1, &events));
    auto images = manager.Include(nullptr, {dir_.Path("p")});
    ASSERT_EQ(images.size(), 1u);
    manager.Compress({images[0]->ID}, optionsFor(""));
    const auto deadline =
        std::chrono::steady_clock::now() + testing::Scaled(std::chrono::seconds(20));
    while (!fs::exists(started) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(fs::exists(started));
    fs::remove(started);
  }  // the shutdown
  own = events.Of(1);
  ASSERT_EQ(own.size(), 2u);
  EXPECT_EQ(own[1].kind, TaskEvent::Kind::kFailed);
  EXPECT_TRUE(own[1].err == ErrorCancelled);
  EXPECT_EQ(own[1].err.Text(), "CANCELLED");
  ExpectUntouched();
}

// An encoder that needs more memory than its limit fails, and names the limit that ended it
// when a wall clock or CPU limit did; without the limits the same encoder runs to the end.
TEST_F(TaskManagerLimitsTest, ToolLimitsBoundEachToolRun) {
  // Allocates a buffer of 300 MB, then writes its input to standard output as its JPEG.
  Encoder(R"(dd if=/dev/zero of=/dev/null bs=300M count=1 2>/dev/null || exit 9
for last; do :; done
exec cat "$last")");
  struct Case {
    const char* name;
    imaging::ToolLimits limits;
    const char* err;  // the FAILED error's text
  };
  imaging::ToolLimits memory;
  memory.memoryBytes = uint64_t{64} << 20;
  imaging::ToolLimits none;
  none.memoryBytes = 0;
  const Case cases[] = {
      {"memory limit", memory, "exit status 9"},
      // The same bytes are not smaller: the encoder ran to its end.
      {"no limit", none, "COMPRESS_LARGER"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TaskEvents events;
    ManagerConfig config = this->config(1, &events);
    config.folders.toolLimits = c.limits;
    taskManager manager(config);
    std::vector<TaskEvent> own = CompressOnce(manager, events);
    ASSERT_EQ(own.size(), 2u);
    EXPECT_EQ(own[1].kind, TaskEvent::Kind::kFailed);
    EXPECT_EQ(own[1].err.Text(), c.err);
    ExpectUntouched();
  }

  Encoder("exec sleep 60");
  imaging::ToolLimits wall;
  wall.wallBase = std::chrono::milliseconds(200);
  wall.wallPerMegapixel = std::chrono::milliseconds(0);
  TaskEvents events;
  ManagerConfig config = this->config(1, &events);
  config.folders.toolLimits = wall;
  taskManager manager(config);
  std::vector<TaskEvent> own = CompressOnce(manager, events);
  ASSERT_EQ(own.size(), 2u);
  EXPECT_EQ(own[1].err.Text(), "cjpeg-mod stopped: over its wall-clock limit of 0.2 s");
  ExpectUntouched();
}

}  // namespace
}  // namespace core::task
