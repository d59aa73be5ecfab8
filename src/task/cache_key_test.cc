/*
 * Checks the key encoding against fixed strings, the cut of long keys into levels, and the joining
 * of cache folder, subfolder and key. The long-key test encodes the path separately and compares
 * that with the levels put back together, so it needs no fixed string of its own.
 */
#include "task/cache_key.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/base64.h"

namespace core::task {
namespace {

struct EncodeCase {
  std::string in;
  std::string out;
};

TEST(CacheKeyTest, EncodesUrlSafeBase64WithPadding) {
  const std::vector<EncodeCase> cases = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {std::string("\xfb\xff", 2), "-_8="},      // "+/" in the standard alphabet
      {std::string("\xfb\xef\xbe", 3), "----"},  // every sextet 62
      {std::string("\xff\xff\xff", 3), "____"},  // every sextet 63
      {std::string("a\0b", 3), "YQBi"},          // bytes, not C strings
      {"/pics/a.jpg", "L3BpY3MvYS5qcGc="},
  };
  // Comparing both functions with one expected string shows that CacheKey passes a short encoding
  // through unchanged, the empty one included.
  for (const EncodeCase& c : cases) {
    EXPECT_EQ(util::EncodeBase64(c.in, util::Base64Alphabet::kUrlSafe), c.out) << c.in;
    EXPECT_EQ(CacheKey(c.in), c.out) << c.in;
  }
}

TEST(CacheKeyTest, PathsDifferingInCaseGetDifferentKeys) {
  // The keys differ in "Q" against "Y", not merely in letter case: "L3BpY3MvQS5qcGc=" and
  // "L3BpY3MvYS5qcGc=".
  EXPECT_NE(CacheKey("/pics/A.jpg"), CacheKey("/pics/a.jpg"));
}

// A key over 255 bytes is cut into levels of at most 255 bytes that together are the key.
TEST(CacheKeyTest, LongKeyIsCutIntoFolderLevels) {
  std::string deep = "/photos";
  for (int i = 0; i < 60; ++i)
    deep += "/\xe5\x9b\xbe\xe7\x89\x87\xe7\x9b\xae\xe5\xbd\x95";  // 图片目录
  // The path is now 7 + 60 * 13 + 6 = 793 bytes, which encode to 1060: four full levels and a last
  // one of 40.
  deep += "/a.jpg";
  const std::string whole = util::EncodeBase64(deep, util::Base64Alphabet::kUrlSafe);
  ASSERT_GT(whole.size(), 3 * kMaxCacheNameBytes);

  const std::string key = CacheKey(deep);
  std::string joined;
  std::vector<std::string> levels;
  size_t start = 0;
  for (size_t slash; (slash = key.find('/', start)) != std::string::npos; start = slash + 1) {
    levels.push_back(key.substr(start, slash - start));
  }
  // No slash follows the last level, so the loop ends before adding it.
  levels.push_back(key.substr(start));
  for (size_t i = 0; i < levels.size(); ++i) {
    EXPECT_LE(levels[i].size(), kMaxCacheNameBytes);
    EXPECT_FALSE(levels[i].empty());
    if (i + 1 < levels.size()) {
      EXPECT_EQ(levels[i].size(), kMaxCacheNameBytes);
    }
    joined += levels[i];
  }
  EXPECT_EQ(joined, whole);
  // The division rounds up: (1060 + 254) / 255 gives 5.
  EXPECT_EQ(levels.size(), (whole.size() + kMaxCacheNameBytes - 1) / kMaxCacheNameBytes);

  // A key that fits stays one name: 189 path bytes make 252 key bytes.
  EXPECT_EQ(CacheKey(std::string(189, 'x')).find('/'), std::string::npos);
}

TEST(CacheKeyTest, CacheFilePathJoinsAndCleans) {
  EXPECT_EQ(CacheFilePath("/cache//x/", kBackupFolder, "foo"), "/cache/x/backup/Zm9v");
  EXPECT_EQ(CacheFilePath("./cache", kThumbnailFolder, "f"), "cache/thumbnail/Zg==");
  // An empty cache folder gives a relative path, with no leading slash.
  EXPECT_EQ(CacheFilePath("", kBackupFolder, "foo"), "backup/Zm9v");
}

}  // namespace
}  // namespace core::task
