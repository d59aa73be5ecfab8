/*
 * Checks that an error kind is one value with a fixed text, equal to its copies but not to another
 * error with the same words. The first test walks a table of kinds and expected texts, the second
 * compares kinds fetched on several threads, and the third covers the errors derived from a kind
 * and a size.
 */
#include "engine/error_kinds.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "format/jpg_chunks.h"
#include "format/png_chunks.h"
#include "imaging/image_decode.h"
#include "imaging/thumbnail.h"
#include "testing/temp_dir.h"

namespace core::engine {
namespace {

// Refers to the header's own constant instead of a copy, so the comparisons run against the object
// that callers name. The constants have static storage, so the reference stays valid.
struct Kind {
  const ErrorKind& kind;
  const char* text;
};

const Kind kKinds[] = {
    {errorNotCompressed, "not compressed"},
    {errorNoBackup, "no backup"},
    {errorFormatNotSupported, "FORMAT_NOT_SUPPORTED"},
    {errorAlreadyCompressed, "ALREADY_COMPRESSED"},
    {errorRenameFilename, "RENAME_FILENAME_FAILED"},
    {errorNoQualityFound, "NO_QUALITY_FOUND"},
    {errorTargetSizeRequired, "TARGET_SIZE_REQUIRED"},
    {errorTargetSizePredictSearchNotFound, "TARGET_SIZE_PREDICT_SEARCH_NOT_FOUND"},
    {errorTargetSizeBinarySearchNotFound, "TARGET_SIZE_BINARY_SEARCH_NOT_FOUND"},
    {ErrorCompressLarger, "COMPRESS_LARGER"},
    {ErrorCompressFileFailed, "COMPRESS_FILE_FAILED"},
};

TEST(ErrorKindsTest, EachKindHasItsTextAndIsOneValueComparedByIdentity) {
  InitErrorKinds();
  for (size_t i = 0; i < std::size(kKinds); ++i) {
    const Kind& k = kKinds[i];
    SCOPED_TRACE(k.text);
    util::Error copy = k.kind;  // how callers return a kind
    EXPECT_TRUE(copy);
    EXPECT_EQ(copy.Text(), k.text);
    EXPECT_EQ(k.kind.Text(), k.text);
    EXPECT_TRUE(copy == k.kind);
    EXPECT_TRUE(k.kind == copy);
    // The same text made anew is another error.
    EXPECT_FALSE(util::Error::New(k.text) == k.kind);
    // Compares both orders of each pair: 11 kinds give 110 comparisons.
    for (size_t j = 0; j < std::size(kKinds); ++j) {
      if (j == i) continue;
      EXPECT_FALSE(copy == kKinds[j].kind) << kKinds[j].text;
    }
  }
}

// Kinds of the engine's table and of the tables of the layers below it.
std::vector<util::Error> KindsOfEveryTable() {
  return {ErrorCompressLarger,       errorNoBackup,           format::ErrEndOfInput,
          format::ErrPNGChunkLength, imaging::ErrNoThumbnail, imaging::ErrUnknownFormat};
}

// InitErrorKinds is not called here, so when this test runs alone the threads may be the first
// users of these kinds.
TEST(ErrorKindsTest, EveryThreadSeesTheSameValue) {
  // Sized before any thread starts and not resized afterwards: each thread assigns its own
  // element, so no lock is needed.
  std::vector<std::vector<util::Error>> seen(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) {
    // `i` is captured by value because the loop goes on changing it while the thread runs.
    threads.emplace_back([&seen, i] { seen[i] = KindsOfEveryTable(); });
  }
  // Joining makes the threads' writes visible here, so `seen` may be read only after this loop.
  for (std::thread& t : threads) t.join();
  const std::vector<util::Error> expected = KindsOfEveryTable();
  for (const std::vector<util::Error>& kinds : seen) {
    // Stops the test on a mismatch, since the loop below indexes both vectors with `j`.
    ASSERT_EQ(kinds.size(), expected.size());
    for (size_t j = 0; j < kinds.size(); ++j) {
      EXPECT_TRUE(kinds[j] == expected[j]) << expected[j].Text();
      // Each kind is its own value, even beside kinds of other tables.
      for (size_t k = 0; k < j; ++k) EXPECT_FALSE(kinds[j] == kinds[k]) << expected[j].Text();
    }
  }
}

TEST(ErrorKindsTest, ErrorWithSizeAppendsCommaAndSizeAsANewError) {
  struct Case {
    util::Error err;
    int32_t size;
    const char* text;
  };
  // Covers a plain error as well as kinds, zero, a negative size, and both ends of the int32_t
  // range.
  const Case cases[] = {
      {util::Error::New("X"), 0, "X,0"},
      {errorNoQualityFound, 81920, "NO_QUALITY_FOUND,81920"},
      {errorTargetSizeBinarySearchNotFound, -1, "TARGET_SIZE_BINARY_SEARCH_NOT_FOUND,-1"},
      {errorTargetSizeRequired, INT32_MAX, "TARGET_SIZE_REQUIRED,2147483647"},
      {errorTargetSizeRequired, INT32_MIN, "TARGET_SIZE_REQUIRED,-2147483648"},
  };
  for (const Case& c : cases) {
    util::Error sized = errorWithSize(c.err, c.size);
    EXPECT_EQ(sized.Text(), c.text);
    EXPECT_FALSE(sized == c.err) << c.text;
  }
  // Even equal arguments give two distinct errors, so a sized error can be recognised by its text
  // but not by comparison.
  EXPECT_FALSE(errorWithSize(errorNoQualityFound, 1) == errorWithSize(errorNoQualityFound, 1));
}

}  // namespace
}  // namespace core::engine
