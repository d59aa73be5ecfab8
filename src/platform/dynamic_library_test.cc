/*
 * Exercises loading and lookup against the real zlib and against names that do not exist, then the
 * last-error helpers. The cases cover a cached address, failures of the library and of the
 * function, and many threads making the first lookup together.
 */
#include "platform/dynamic_library.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace core::platform {
namespace {

using ::testing::HasSubstr;

// zlib is on every machine this builds on, and its version function takes no arguments.
constexpr char kZlib[] = "libz.so.1";

TEST(DynamicLibraryTest, FindsAFunctionAndCallsIt) {
  DynamicLibrary library(kZlib);
  DynamicFunction version(&library, "zlibVersion");
  std::string error;
  auto fn = version.FindAs<const char* (*)()>(&error);
  ASSERT_NE(fn, nullptr) << error;
  EXPECT_THAT(std::string(fn()), ::testing::MatchesRegex("[0-9]+\\.[0-9]+.*"));
  // The second lookup gives the cached address.
  EXPECT_EQ(version.FindAs<const char* (*)()>(&error), fn);
}

TEST(DynamicLibraryTest, MissingLibraryOrFunctionIsAnErrorEachTime) {
  DynamicLibrary absent("libcore-no-such-library.so");
  DynamicFunction fn(&absent, "anything");
  // The second round shows that a failure is not cached: it must fail again with the full text, in
  // a fresh string.
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::string error;
    EXPECT_EQ(fn.Find(&error), nullptr);
    EXPECT_THAT(error, HasSubstr("libcore-no-such-library.so"));
  }
  EXPECT_THAT(absent.Load(), HasSubstr("libcore-no-such-library.so"));

  DynamicLibrary zlib(kZlib);
  DynamicFunction missing(&zlib, "no_such_function_here");
  std::string error;
  EXPECT_EQ(missing.Find(&error), nullptr);
  EXPECT_THAT(error, HasSubstr("no_such_function_here"));
  EXPECT_EQ(zlib.Load(), "");  // the library itself loaded
}

TEST(DynamicLibraryTest, ThreadsRacingToBeFirstGetOneAddress) {
  DynamicLibrary library(kZlib);
  DynamicFunction version(&library, "zlibVersion");
  constexpr int kThreads = 16;
  std::vector<void*> found(kThreads);
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      std::string error;
      // Each thread writes its own element of a vector sized beforehand, so the results need no
      // lock.
      found[i] = version.Find(&error);
    });
  }
  for (auto& t : threads) t.join();
  // If all 16 lookups failed, the set would also hold one element, the null pointer, which the
  // next check rules out.
  EXPECT_EQ(std::set<void*>(found.begin(), found.end()).size(), 1u);
  EXPECT_NE(found[0], nullptr);
}

TEST(LastErrorTest, ReadsWhatTheLastCallSet) {
  ClearLastError();
  EXPECT_EQ(LastError(), 0);
  // Setting errno directly takes the place of a failing native call.
  errno = ENOENT;
  EXPECT_EQ(LastError(), ENOENT);
  EXPECT_EQ(LastErrorText(ENOENT), "No such file or directory");
}

}  // namespace
}  // namespace core::platform
