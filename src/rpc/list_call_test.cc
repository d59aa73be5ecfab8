/*
 * Runs ListCall on a real task manager over three small files, with a compress function that fails
 * each time, and checks order, states and repaired texts.
 */
#include "rpc/list_call.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "testing/temp_dir.h"
#include "testing/time_factor.h"

namespace core::rpc {
namespace {

// Images listed in id order with their wire states; texts that are not UTF-8 (a file name, a
// tool's error) are repaired; an image that never finished a compression has no output.
TEST(ListCallTest, ListsImagesInIdOrderWithStatesAndRepairedTexts) {
  testing::TempDir dir;
  std::filesystem::create_directories(dir.Path("p"));
  // The byte 0xff occurs in no valid UTF-8 text, so this name must be repaired on its way out.
  for (const char* name : {"a.jpg", "b\xff.jpg", "c.png"}) {
    std::ofstream(dir.Path(std::string("p/") + name)) << "xyz";
  }
  {
    // The error text holds e4 b8, the first two bytes of a three-byte sequence; each broken byte
    // becomes one question mark, so two are expected below.
    task::taskManager manager(
        {.folders = {.cacheDir = dir.Path("cache")}, .compress = [](task::TaskImage&) {
           return util::Error::New("tool said \xe4\xb8 nothing");
         }});
    auto images = manager.Include(nullptr, {dir.Path("p")});
    ASSERT_EQ(images.size(), 3u);
    manager.Compress({images[1]->ID}, nullptr);
    const auto deadline =
        std::chrono::steady_clock::now() + testing::Scaled(std::chrono::seconds(20));
    // The test does not count on the compression being done when Compress returns, so it polls. If
    // the deadline passes, the loop just ends and the FAILED check below reports it.
    while (manager.List()[1].state != task::ImageState::kFailed &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    ListResponse response = ListCall(manager, "run-1");
    EXPECT_EQ(response.instance_id(), "run-1");
    ASSERT_EQ(response.images_size(), 3);
    for (int i = 0; i < 3; ++i) {
      const ListedImage& listed = response.images(i);
      EXPECT_EQ(listed.image().id(), images[i]->ID);
      // The three bytes of "xyz".
      EXPECT_EQ(listed.image().original_size(), 3);
      EXPECT_EQ(listed.compressed_path(), "");
      EXPECT_FALSE(listed.replaced());
    }
    EXPECT_EQ(response.images(0).state(), ListedImage::IMPORTED);
    EXPECT_EQ(response.images(1).state(), ListedImage::FAILED);
    EXPECT_EQ(response.images(1).image().path(), dir.Path("p/b?.jpg"));
    EXPECT_EQ(response.images(1).error(), "tool said ?? nothing");
    EXPECT_EQ(response.images(2).error(), "");
  }
}

}  // namespace
}  // namespace core::rpc
