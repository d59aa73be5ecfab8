/*
 * Exercises atomic file replacement, both through the single call WriteFileAtomic and through
 * AtomicFile, whose separate Create, Write and Commit let a test look at the temporary before it
 * takes the target's place. The fixture gives each test an emptied directory, so counting its
 * entries shows whether a temporary stayed behind. Errors come back as values that are true on
 * failure, hence ASSERT_FALSE for success.
 */
#include "util/atomic_write.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "testing/temp_dir.h"

namespace core::util {
namespace {

namespace fs = std::filesystem;

// For tests that do not look at the records of temporaries; the one that does builds its own from
// a cache folder.
const TempRecords kNoRecords;

class AtomicWriteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time apart. Tests within one
    // process share the path, so it is emptied before each.
    dir_ = fs::temp_directory_path() / ("atomic_write_test." + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string P(const std::string& name) const { return (dir_ / name).string(); }
  // A file that cannot be opened reads as an empty string, so a moment without the file fails the
  // size check of the race test.
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  size_t Entries() const {
    return static_cast<size_t>(std::distance(fs::directory_iterator(dir_), {}));
  }
  fs::path dir_;
};

TEST_F(AtomicWriteTest, ReadersSeeOneWholeVersionWhileWritersRace) {
  const std::string path = P("out.jpg");
  // The file exists before any thread starts, so the reader has no excuse for finding it missing.
  ASSERT_FALSE(WriteFileAtomic(path, std::string(size_t{64} * 1024, 'a'), kNoRecords));
  std::atomic<bool> done{false};
  std::vector<std::thread> writers;
  for (char c : {'b', 'c', 'd'}) {
    // The letter is captured by copy because the loop variable changes while the thread runs; the
    // rest outlives the joins below.
    writers.emplace_back([&, c] {
      const std::string content(size_t{64} * 1024, c);
      for (int i = 0; i < 40; ++i) EXPECT_FALSE(WriteFileAtomic(path, content, kNoRecords));
    });
  }
  std::thread reader([&] {
    int reads = 0;
    // At least ten reads happen even if the writers finish before this thread gets going.
    while (!done || reads < 10) {
      std::string got = Read(path);
      // Also guards the next line, which needs a first character. A failed assertion here leaves
      // only the lambda, so the joins still run.
      ASSERT_EQ(got.size(), 64u * 1024) << "a torn or partial file";
      ASSERT_EQ(got.find_first_not_of(got[0]), std::string::npos) << "two versions mixed";
      ++reads;
    }
  });
  for (auto& w : writers) w.join();
  // Set after the writers are joined, so that reading overlaps all their writes, and before
  // joining the reader, which would otherwise loop forever.
  done = true;
  reader.join();
  EXPECT_EQ(Entries(), 1u);  // no temporary file left behind
}

// Every name the file system accepts can be replaced, up to the longest one.
TEST_F(AtomicWriteTest, NamesUpToTheLongestAllowedAreWritten) {
  // 255 bytes is the usual Linux limit for one name, which leaves no room for a temporary name
  // that merely adds to it.
  for (size_t length : {1u, 180u, 181u, 255u}) {
    SCOPED_TRACE(length);
    const std::string path = P(std::string(length, 'n'));
    ASSERT_EQ(WriteFileAtomic(path, std::string_view("first"), kNoRecords).Text(), "");
    // The first write creates the file, this one replaces it. Comparing the text shows the error
    // itself when the test fails.
    ASSERT_EQ(WriteFileAtomic(path, std::string_view("second"), kNoRecords).Text(), "");
    std::ifstream in(path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "second");
    fs::remove(path);
  }
}

TEST_F(AtomicWriteTest, AnUncommittedFileLeavesNoTrace) {
  const std::string path = P("keep.png");
  ASSERT_FALSE(WriteFileAtomic(path, std::string_view("old"), kNoRecords));
  {
    // Commit is not called, so the end of this block destroys the object while the new content is
    // only in the temporary.
    auto [file, err] = AtomicFile::Create(path, kNoRecords);
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(file->target(), path);
    EXPECT_TRUE(fs::exists(file->temp_path()));
    // Staying in the target's directory keeps both on one file system, which a rename needs.
    EXPECT_EQ(fs::path(file->temp_path()).parent_path(), dir_);
    ASSERT_FALSE(file->Write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>("new"), 3)));
  }
  EXPECT_EQ(Read(path), "old");
  EXPECT_EQ(Entries(), 1u);
  // A new file takes the mode asked for, less the umask; an existing one keeps its own.
  mode_t mask = ::umask(0);
  ::umask(mask);
  ASSERT_FALSE(WriteFileAtomic(P("new.png"), std::string_view("x"), kNoRecords, 0666));
  // With a umask of 022, for example, 0666 becomes 0644.
  EXPECT_EQ(fs::status(P("new.png")).permissions(), static_cast<fs::perms>(0666 & ~mask));
  ASSERT_EQ(::chmod(P("new.png").c_str(), 0600), 0);
  ASSERT_FALSE(WriteFileAtomic(P("new.png"), std::string_view("y"), kNoRecords, 0666));
  EXPECT_EQ(fs::status(P("new.png")).permissions(), fs::perms(0600));
  // A folder that does not exist is not created here.
  EXPECT_TRUE(WriteFileAtomic(P("no/such/dir/x"), std::string_view("x"), kNoRecords));
}

// A temporary beside a user's file is recorded from its creation until it is renamed or
// removed; one in the cache folder is not.
TEST_F(AtomicWriteTest, RecordsItsTemporaryWhileItExistsOutsideTheCacheFolder) {
  testing::TempDir cache;
  const TempRecords records(cache.path());
  const fs::path recordFolder = fs::path(cache.path()) / "temp";
  fs::create_directory(recordFolder);
  // Returns the whole content of each record. The error code turns a folder that cannot be opened
  // into an empty list instead of an exception.
  const auto recorded = [&] {
    std::vector<std::string> texts;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(recordFolder, ec)) texts.push_back(Read(e.path()));
    return texts;
  };
  for (const bool commit : {true, false}) {
    SCOPED_TRACE(commit ? "committed" : "dropped");
    {
      auto [file, err] = AtomicFile::Create(P("photo.jpg"), records);
      ASSERT_FALSE(err) << err.Text();
      // A record is the temporary's path followed by one NUL byte.
      EXPECT_EQ(recorded(), std::vector<std::string>{file->temp_path() + '\0'});
      if (commit) {
        ASSERT_FALSE(file->Commit());
        // Checked while the object still lives: Commit itself must clear the record, not the
        // destructor.
        EXPECT_TRUE(recorded().empty());
      }
    }
    EXPECT_TRUE(recorded().empty());
  }
  auto [inCache, err] = AtomicFile::Create(cache.Path("thumbnail.png"), records);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_TRUE(recorded().empty());
}

// A private file gets exactly the bits asked for, new or replacing a looser one, whatever the
// umask, and its temporary is never more open than that.
TEST_F(AtomicWriteTest, AnExactModeHoldsWhateverTheUmaskAndTheOldFile) {
  // The umask can only be read by setting it, so this call fetches the old value for restoring at
  // the end.
  const mode_t before = ::umask(0);
  // 0 would hide no excess bits, while 0277 would cut 0600 down to 0400 if the umask were applied.
  for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{0277}}) {
    SCOPED_TRACE(::testing::Message() << "umask " << std::oct << mask);
    ::umask(mask);
    // The number is printed in decimal (022 gives private18), and a new name each round makes the
    // first write create its file.
    const std::string path = P("private" + std::to_string(mask));
    ASSERT_FALSE(
        WriteFileAtomic(path, std::string_view("new"), kNoRecords, 0600, ModeRule::kExact));
    EXPECT_EQ(fs::status(path).permissions(), fs::perms(0600));
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    auto [file, err] = AtomicFile::Create(path, kNoRecords, 0600, ModeRule::kExact);
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(fs::status(file->temp_path()).permissions(), fs::perms(0600));
    ASSERT_FALSE(file->Commit());
    EXPECT_EQ(fs::status(path).permissions(), fs::perms(0600));
  }
  ::umask(before);
}

TEST_F(AtomicWriteTest, KnowsTheNamesOfItsTemporaries) {
  for (const std::string& name :
       std::vector<std::string>{"a.jpg", "Zm9vYg==", std::string(255, 'k'), "x.y.z"}) {
    auto [file, err] = AtomicFile::Create(P(name), kNoRecords);
    ASSERT_FALSE(err) << err.Text();
    EXPECT_TRUE(IsAtomicTempName(fs::path(file->temp_path()).filename().string()))
        << file->temp_path();
  }
  // After the plain names, each entry breaks one part of the form: the ending, the leading dot,
  // lower-case hex, the second number, digits only, a non-empty name.
  for (const char* name :
       {"a.jpg", ".a.jpg.tmp", ".a.12-3-0123456789abcdef", "a.12-3-0123456789abcdef.tmp",
        ".a.12-3-0123456789ABCDEF.tmp", ".a.12-0123456789abcdef.tmp",
        ".a.1x-3-0123456789abcdef.tmp", "..12-3-0123456789abcdef.tmp"}) {
    EXPECT_FALSE(IsAtomicTempName(name)) << name;
  }
}

}  // namespace
}  // namespace core::util
