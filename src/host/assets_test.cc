/*
 * Compares what FSByte returns with the picture in the source tree, read through CORE_SOURCE_DIR.
 * One test calls it from eight threads at once, the other tries spellings of the name that must or
 * must not reach the asset.
 */
#include "host/assets.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace core::host {
namespace {

std::string SourcePicture() {
  std::ifstream in(CORE_SOURCE_DIR "/src/host/assets/no-thumbnail.png", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(AssetsTest, ConcurrentFirstCallsAllGetTheEmbeddedPicture) {
  const std::string want = SourcePicture();
  // An unreadable source file gives an empty string, so this stops the test before it compares
  // against nothing.
  ASSERT_GT(want.size(), 1000u);
  std::vector<std::string> got(8);
  std::vector<std::thread> threads;
  threads.reserve(got.size());
  for (auto& out : got) {
    // Each thread writes its own element of `got`, which is never resized, and the joins come
    // before the reads, so no lock is needed.
    threads.emplace_back([&out] {
      util::Result<std::string> bytes = FSByte(false, "/no-thumbnail.png");
      out = bytes.err ? "error: " + bytes.err.Text() : bytes.value;
    });
  }
  for (auto& t : threads) t.join();
  for (const std::string& bytes : got) EXPECT_TRUE(bytes == want) << bytes.size();
  // A 205x205 palette PNG.
  EXPECT_EQ(want.substr(0, 8), "\x89PNG\r\n\x1a\n");
  // The explicit length 10 keeps the zero bytes; 0xcd is 205.
  EXPECT_EQ(want.substr(16, 10), std::string("\0\0\0\xcd\0\0\0\xcd\x08\x03", 10));
}

TEST(AssetsTest, NamesAreCleanedLexicallyAndOthersDoNotExist) {
  const std::string want = SourcePicture();
  for (const char* name : {"/no-thumbnail.png", "//no-thumbnail.png", "/./no-thumbnail.png",
                           "/x/../no-thumbnail.png", "/../no-thumbnail.png"}) {
    util::Result<std::string> bytes = FSByte(false, name);
    EXPECT_FALSE(bytes.err) << name;
    EXPECT_TRUE(bytes.value == want) << name;
  }
  for (const char* name : {"no-thumbnail.png", "/no-thumbnail.PNG", "/", "", "/info"}) {
    util::Result<std::string> bytes = FSByte(false, name);
    ASSERT_TRUE(bytes.err) << name;
    EXPECT_EQ(bytes.err.Text(), "file does not exist") << name;
    EXPECT_TRUE(bytes.value.empty()) << name;
  }
}

}  // namespace
}  // namespace core::host
