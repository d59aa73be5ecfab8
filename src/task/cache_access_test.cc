#include "task/cache_access.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "testing/file_text.h"
#include "testing/temp_dir.h"
#include "util/atomic_write.h"
#include "util/path.h"

namespace core::task {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kOtherAccount = 65534;  // "nobody"

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Sets the umask for the life of the object.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : before_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(before_); }

 private:
  mode_t before_;
};

// Giving a file to another account needs root, which the test machines have. Without it the
// refusal of another account's folder would go untested, so the test fails instead.
void GiveToOtherAccount(const std::string& path) {
  ASSERT_EQ(::geteuid(), 0u) << "this test must run as root to give " << path
                             << " to another account";
  ASSERT_EQ(::lchown(path.c_str(), kOtherAccount, kOtherAccount), 0) << path;
}

void MakeFolder(const std::string& path, mode_t mode) {
  fs::create_directories(path);
  ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

void MakeFile(const std::string& path, mode_t mode) {
  testing::WriteFileText(path, "bytes");
  ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

const std::string kKey = CacheKey("/home/me/photos/a.jpg");
// A level of a long key and the key's last part below it.
const std::string kLevel(kMaxCacheNameBytes, 'Q');
const std::string kLastPart = "cGc=";

struct FolderCase {
  std::string name;
  std::function<void(const std::string& cache)> setUp;
  std::string folder;  // the cache folder opened
  std::string error;   // the end of the expected error's text; empty for success
  // Modes afterwards, by path below the cache folder.
  std::vector<std::pair<std::string, mode_t>> modes;
};

// What each situation of a cache folder leads to: used (and made private) or refused, with
// everything of a refused folder left as it was.
TEST(CacheAccessTest, UsesOnlyFoldersOfItsOwn) {
  const std::vector<FolderCase> cases = {
      {"missing: made private", [](const std::string&) {}, "backup", "", {{"backup", 0700}}},
      {"an earlier version's cache: tightened",
       [](const std::string& cache) {
         MakeFolder(cache + "/backup/" + kLevel, 0755);
         ASSERT_EQ(::chmod((cache + "/backup").c_str(), 0777), 0);
         MakeFile(cache + "/backup/" + kKey, 0644);
         MakeFile(cache + "/backup/" + kLevel + "/" + kLastPart, 0666);
         // A replacement's temporary that a killed process left.
         MakeFile(cache + "/backup/." + kKey + ".4711-3-0123456789abcdef.tmp", 0600);
       },
       "backup",
       "",
       {{"backup", 0700},
        {"backup/" + kKey, 0600},
        {"backup/" + kLevel, 0700},
        {"backup/" + kLevel + "/" + kLastPart, 0600}}},
      {"an earlier version's records of temporaries: tightened",
       [](const std::string& cache) {
         MakeFolder(cache + "/temp", 0755);
         MakeFile(cache + "/temp/812-99817-0", 0644);
       },
       "temp",
       "",
       {{"temp", 0700}, {"temp/812-99817-0", 0600}}},
      {"a user's own folder: left alone",
       [](const std::string& cache) {
         MakeFolder(cache + "/backup", 0755);
         MakeFile(cache + "/backup/" + kKey, 0644);
         MakeFile(cache + "/backup/notes.txt", 0644);
       },
       "backup",
       "holds notes.txt, which the cache did not make; left alone",
       {{"backup", 0755}, {"backup/" + kKey, 0644}, {"backup/notes.txt", 0644}}},
      {"a private folder of the user's: left alone as well",
       [](const std::string& cache) {
         MakeFolder(cache + "/thumbnail", 0700);
         MakeFile(cache + "/thumbnail/holiday.png", 0600);
       },
       "thumbnail",
       "holds holiday.png, which the cache did not make; left alone",
       {{"thumbnail", 0700}}},
      {"a foreign entry below a key level",
       [](const std::string& cache) {
         MakeFolder(cache + "/record/" + kLevel, 0755);
         MakeFile(cache + "/record/" + kLevel + "/x.txt", 0644);
       },
       "record",
       "holds " + kLevel + "/x.txt, which the cache did not make; left alone",
       {{"record", 0755}, {"record/" + kLevel, 0755}}},
      {"a key-named file another account planted",
       [](const std::string& cache) {
         MakeFolder(cache + "/backup", 0777);
         MakeFile(cache + "/backup/" + kKey, 0644);
         GiveToOtherAccount(cache + "/backup/" + kKey);
       },
       "backup",
       "holds " + kKey + ", which the cache did not make; left alone",
       {{"backup", 0777}}},
      {"a second link of a key-named file",
       [](const std::string& cache) {
         MakeFile(cache + "/mine.jpg", 0644);
         MakeFolder(cache + "/backup", 0755);
         ASSERT_EQ(::link((cache + "/mine.jpg").c_str(), (cache + "/backup/" + kKey).c_str()), 0);
       },
       "backup",
       "holds " + kKey + ", which the cache did not make; left alone",
       {{"mine.jpg", 0644}}},
      {"a folder of another account: refused",
       [](const std::string& cache) {
         MakeFolder(cache + "/backup", 0777);
         GiveToOtherAccount(cache + "/backup");
       },
       "backup",
       "backup belongs to another account; not used",
       {{"backup", 0777}}},
      {"a symbolic link: refused, its target untouched",
       [](const std::string& cache) {
         MakeFolder(cache + "/elsewhere", 0755);
         fs::create_directory_symlink(cache + "/elsewhere", cache + "/lock");
       },
       "lock",
       "lock is a symbolic link; not used",
       {{"elsewhere", 0755}}},
      {"a file where the folder goes: refused",
       [](const std::string& cache) { MakeFile(cache + "/thumbnail", 0644); },
       "thumbnail",
       "thumbnail is not a folder; not used",
       {{"thumbnail", 0644}}},
  };
  for (const FolderCase& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const std::string cache = dir.Path("cache");
    fs::create_directory(cache);
    c.setUp(cache);
    if (::testing::Test::HasFatalFailure()) return;

    const CacheAccess access(cache);
    auto [fd, err] = access.Open(c.folder, CacheAccess::Missing::kMake);
    if (c.error.empty()) {
      EXPECT_EQ(err.Text(), "");
      EXPECT_TRUE(fd.valid());
    } else {
      EXPECT_TRUE(err.Text().starts_with("cache folder " + cache + "/")) << err.Text();
      EXPECT_TRUE(err.Text().ends_with(c.error)) << err.Text();
      EXPECT_FALSE(fd.valid());
    }
    for (const auto& [path, mode] : c.modes) {
      EXPECT_EQ(ModeOf(cache + "/" + path), mode) << std::oct << path;
    }
    // Start-up names every refused folder once, the same way.
    const std::vector<util::Error> refused = access.CheckExisting();
    if (c.error.empty()) {
      EXPECT_TRUE(refused.empty());
    } else {
      ASSERT_EQ(refused.size(), 1u);
      EXPECT_EQ(refused[0].Text(), err.Text());
    }
  }
}

// Folders the cache makes, down to a long key's levels and the cache folder itself, are 0700
// whatever the umask; a missing folder is made only when asked for.
TEST(CacheAccessTest, MakesPrivateFoldersWhateverTheUmask) {
  for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{0277}}) {
    SCOPED_TRACE(::testing::Message() << "umask " << std::oct << mask);
    ScopedUmask umask(mask);
    testing::TempDir dir;
    const std::string cache = dir.Path("new/cache");
    const CacheAccess access(cache);

    auto [none, noneErr] = access.Open(kBackupFolder, CacheAccess::Missing::kLeave);
    EXPECT_EQ(noneErr.Text(), "");
    EXPECT_FALSE(none.valid());
    EXPECT_FALSE(fs::exists(dir.Path("new")));

    const std::string keyDir = cache + "/backup/" + kLevel + "/" + kLevel;
    auto [made, err] = access.MakeFolders(kBackupFolder, keyDir);
    ASSERT_EQ(err.Text(), "");
    EXPECT_TRUE(made.valid());
    for (const std::string& path :
         {dir.Path("new"), cache, cache + "/backup", cache + "/backup/" + kLevel, keyDir}) {
      EXPECT_EQ(ModeOf(path), 0700) << path;
    }
    EXPECT_TRUE(access.CheckExisting().empty());
  }
}

// A level that appears in a folder already known to be the cache's is checked on its own
// descriptor as it is entered: never a link, never another account's.
TEST(CacheAccessTest, KeyLevelsAreNeverLinksOrOtherAccounts) {
  testing::TempDir dir;
  const std::string cache = dir.path();
  const CacheAccess access(cache);
  fs::create_directories(cache + "/target");
  for (std::string_view folder : {kLockFolder, kRecordFolder}) {
    auto [fd, err] = access.Open(folder, CacheAccess::Missing::kMake);
    ASSERT_EQ(err.Text(), "");
  }
  fs::create_directory_symlink(cache + "/target", cache + "/lock/" + kLevel);
  auto [linked, linkErr] = access.MakeFolders(kLockFolder, cache + "/lock/" + kLevel + "/x");
  EXPECT_EQ(linkErr.Text(),
            "cache folder " + cache + "/lock/" + kLevel + " is a symbolic link; not used");
  EXPECT_TRUE(fs::is_empty(cache + "/target"));

  MakeFolder(cache + "/record/" + kLevel, 0700);
  GiveToOtherAccount(cache + "/record/" + kLevel);
  auto [theirs, theirErr] = access.MakeFolders(kRecordFolder, cache + "/record/" + kLevel + "/x");
  EXPECT_EQ(theirErr.Text(), "cache folder " + cache + "/record/" + kLevel +
                                 " belongs to another account; not used");
  EXPECT_FALSE(fs::exists(cache + "/record/" + kLevel + "/x"));
}

// Only an explicit cache folder of another account is refused for its owner: the working
// folder (an empty cache folder) may be anyone's, a shared temporary folder, say.
TEST(CacheAccessTest, AnExplicitCacheFolderOfAnotherAccountIsRefused) {
  testing::TempDir dir;
  const std::string cache = dir.Path("theirs");
  MakeFolder(cache, 0777);
  GiveToOtherAccount(cache);
  const CacheAccess access(cache);
  EXPECT_EQ(access.CheckOwner().Text(),
            "cache folder " + cache + " belongs to another account (uid 65534)");
  auto [fd, err] = access.Open(kBackupFolder, CacheAccess::Missing::kMake);
  EXPECT_EQ(err.Text(), "cache folder " + cache + " belongs to another account; not used");
  EXPECT_FALSE(fs::exists(cache + "/backup"));

  EXPECT_EQ(CacheAccess(dir.Path("missing")).CheckOwner().Text(), "");
  EXPECT_EQ(CacheAccess("").CheckOwner().Text(), "");
}

TEST(CacheAccessTest, RecordsOfTemporariesGoOnlyToAFolderOfItsOwn) {
  testing::TempDir dir;
  const util::TempRecords records = CacheAccess(dir.path()).Records();
  util::TempRecord record = records.Write({dir.Path("x.jpg")});
  ASSERT_NE(record.file(), "");
  EXPECT_EQ(ModeOf(dir.Path("temp")), 0700);
  EXPECT_EQ(ModeOf(record.file()), 0600);

  // The scratch folder beside them is made private as well.
  EXPECT_EQ(records.ScratchFolder(), dir.Path("scratch"));
  EXPECT_EQ(ModeOf(dir.Path("scratch")), 0700);

  testing::TempDir other;
  fs::create_directories(other.Path("elsewhere"));
  fs::create_directory_symlink(other.Path("elsewhere"), other.Path("temp"));
  EXPECT_EQ(CacheAccess(other.path()).Records().Write({other.Path("x.jpg")}).file(), "");
  EXPECT_TRUE(fs::is_empty(other.Path("elsewhere")));

  // A scratch folder that is a link or another account's is never used: intermediates go to
  // the system's temporary folder, and the records still work.
  testing::TempDir linked;
  MakeFolder(linked.Path("elsewhere"), 0755);
  fs::create_directory_symlink(linked.Path("elsewhere"), linked.Path("scratch"));
  const util::TempRecords withLink = CacheAccess(linked.path()).Records();
  EXPECT_EQ(withLink.ScratchFolder(), "");
  EXPECT_NE(withLink.Write({linked.Path("x.jpg")}).file(), "");
  EXPECT_EQ(ModeOf(linked.Path("elsewhere")), 0755);

  testing::TempDir theirs;
  MakeFolder(theirs.Path("scratch"), 0777);
  GiveToOtherAccount(theirs.Path("scratch"));
  EXPECT_EQ(CacheAccess(theirs.path()).Records().ScratchFolder(), "");
}

TEST(CacheAccessTest, NamesOfTheCache) {
  struct NameCase {
    std::string_view folder;
    std::string name;
    bool isFolder;
    bool ours;
  };
  const NameCase cases[] = {
      {kBackupFolder, kKey, false, true},
      {kBackupFolder, "Zg==", false, true},
      {kBackupFolder, "Zg===", false, false},
      {kBackupFolder, "Z=g=", false, false},
      {kBackupFolder, "a.jpg", false, false},
      {kBackupFolder, std::string(kMaxCacheNameBytes + 1, 'A'), false, false},
      {kBackupFolder, kLevel, true, true},
      {kBackupFolder, kKey, true, false},  // a level is a whole 255 bytes
      {kThumbnailFolder, "." + kKey + ".12-0-00000000deadbeef.tmp", false, true},
      {kThumbnailFolder, "." + kKey + ".tmp", false, false},
      {util::kTempRecordFolder, "12-345-6", false, true},
      {util::kTempRecordFolder, "12-345", false, false},
      {util::kTempRecordFolder, kKey, false, false},
      {util::kScratchFolder, "812-3-00000000deadbeef.png", false, true},
      {util::kScratchFolder, "812-3-00000000deadbeef.png", true, false},
      {util::kScratchFolder, "812-00000000deadbeef.png", false, false},
      {util::kScratchFolder, "812-3-00000000deadbeef.jpg", false, false},
      {util::kScratchFolder, "812-3-00000000DEADBEEF.png", false, false},
      {util::kScratchFolder, kKey, false, false},
  };
  for (const NameCase& c : cases) {
    EXPECT_EQ(IsCacheEntryName(c.folder, c.name, c.isFolder), c.ours) << c.folder << "/" << c.name;
  }
}

// Three images whose long keys share their first folder levels, each written and removed in
// turns: removing one deletes the shared folders whenever they are empty for a moment, which
// the others' writes, made between their mkdir and their file, survive.
TEST(CacheAccessTest, WritesSurviveSharedKeyFoldersRemovedMeanwhile) {
  testing::TempDir cache;
  const CacheAccess access(cache.path());
  const std::string root = cache.Path(std::string(kBackupFolder));
  const std::string shared = "/pics/" + std::string(600, 's');
  std::atomic<int> failures = 0;
  auto writeAndRemove = [&](const std::string& image) {
    const std::string file = CacheFilePath(cache.path(), kBackupFolder, image);
    for (int i = 0; i < 500; ++i) {
      util::Error err = access.WriteInKeyFolder(kBackupFolder, util::PathDir(file), [&] {
        return util::WriteFileAtomic(file, "x", util::TempRecords(), kCacheFileMode,
                                     util::ModeRule::kExact);
      });
      if (err) {
        ++failures;
        ADD_FAILURE() << err.Text();
        continue;
      }
      EXPECT_FALSE(RemoveCacheFile(file, root));
    }
  };
  std::vector<std::thread> threads;
  for (const char* name : {"/a.jpg", "/b.jpg", "/c.jpg"}) {
    threads.emplace_back(writeAndRemove, shared + name);
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_TRUE(fs::is_empty(root));
}

}  // namespace
}  // namespace core::task
