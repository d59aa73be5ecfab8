/*
 * Checks format detection on byte strings, on files written to a temporary folder, and on the
 * corpus images. Formats are compared through FormatName, so failures print readable names and an
 * empty text stands for kUnknown. The file tests give misleading extensions to their files to show
 * that only content decides. DetectContentType is not exercised here.
 */
#include "format/detect_format.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "testing/byte_builders.h"
#include "testing/output_capture.h"

namespace core::format {
namespace {

// Each case: what the loose four-byte check says, and which decoder the whole signature picks.
TEST(DetectBytesFormatTest, SignaturesInOrder) {
  struct Case {
    std::string bytes, want, decodable;
  };
  // GIF88a shows the difference between the checks: its first four bytes, GIF8, satisfy the loose
  // one, but it is neither GIF87a nor GIF89a, so no decoder fits. BMP has no decodable result at
  // all.
  const Case cases[] = {
      {"\xFF\xD8", "jpg", "jpg"},
      {"\xFF\xD8\xFF", "jpg", "jpg"},
      {"\xFF\xD9", "", ""},
      {"BM", "bmp", ""},
      {"BMxxxxxxxx", "bmp", ""},
      {"B", "", ""},
      {"\x89PNG", "png", ""},
      {"\x89PNGxxxx", "png", ""},  // the rest of the signature is not looked at by the loose check
      {"\x89PNG\r\n\x1A\n", "png", "png"},
      {"\x89PNG\r\n\x1A", "png", ""},
      {"\x89PN", "", ""},
      {"GIF87a", "gif", "gif"},
      {"GIF89a", "gif", "gif"},
      {"GIF88a", "gif", ""},
      {"GIF8", "gif", ""},
      {"GIF7", "", ""},
      {"RIFF....WEBP", "", ""},
      {"", "", ""},
      {" \xFF\xD8", "", ""},  // only the very start counts
  };
  // A std::string selects the string_view overload, which forwards to the span one, so both are
  // covered.
  for (const Case& c : cases) {
    EXPECT_EQ(FormatName(DetectBytesFormat(c.bytes)), c.want) << ::testing::PrintToString(c.bytes);
    EXPECT_EQ(FormatName(DetectDecodableFormat(testing::bytes::Of(c.bytes))), c.decodable)
        << ::testing::PrintToString(c.bytes);
  }
}

// Gives each test a folder that is created before it and removed with its contents afterwards.
class DetectFileFormatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's folder.
    dir_ = std::filesystem::temp_directory_path() /
           ("detect_format_test." + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Write(const std::string& name, const std::string& bytes) {
    std::string path = (dir_ / name).string();
    // The stream is a temporary, destroyed at the end of this statement, so the bytes are flushed
    // and the file closed before the path is returned. Binary mode keeps the bytes unchanged.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  std::filesystem::path dir_;
};

TEST_F(DetectFileFormatTest, ContentDecidesNotTheName) {
  struct Case {
    std::string name, bytes, want;
  };
  // The BMP case passes its length explicitly, since a plain literal would stop at the first NUL
  // and leave 2 bytes, too few for DetectFileFormat.
  const Case cases[] = {
      {"photo.png", "\xFF\xD8\xFF\xE0 and more", "jpg"},
      {"anim.jpg", "GIF89a....", "gif"},
      {"short.jpg", "\xFF\xD8\xFF", ""},  // 3 bytes: too short for a file, not an error
      {"empty.png", "", ""},
      {"image.bmp", std::string("BM\0\0", 4), "bmp"},
      {"text.gif", "hello", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [format, err] = DetectFileFormat(Write(c.name, c.bytes));
    EXPECT_FALSE(err) << err.Text();
    EXPECT_EQ(FormatName(format), c.want);
  }
}

TEST_F(DetectFileFormatTest, MissingFileIsTheOnlyErrorAndIsLogged) {
  // The capture must exist before the call, as the warning is written during it.
  testing::OutputCapture out;
  std::string path = (dir_ / "missing.jpg").string();
  auto [format, err] = DetectFileFormat(path);
  EXPECT_EQ(format, ImageFormat::kUnknown);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "open " + path + ": No such file or directory");
  const std::string text = out.Text();
  EXPECT_NE(text.find("!!!DetectFileFormat open " + path), std::string::npos) << text;
  EXPECT_NE(text.find("WARN"), std::string::npos);
  // Exactly one newline means the failure was logged once, on a single line.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
}

TEST(DetectFileFormatCorpusTest, EveryCorpusImageByItsFolder) {
  const std::pair<const char*, const char*> folders[] = {
      {"jpeg", "jpg"}, {"png", "png"}, {"gif", "gif"}};
  for (const auto& [folder, want] : folders) {
    // Counts the files so that an empty corpus folder fails the test instead of passing with
    // nothing checked.
    int files = 0;
    for (const auto& entry :
         std::filesystem::directory_iterator(std::string(CORE_CORPUS_DIR "/") + folder)) {
      // Every entry must be a regular file of the folder's format; a stray readme or subfolder
      // would fail here.
      auto [format, err] = DetectFileFormat(entry.path().string());
      EXPECT_FALSE(err);
      EXPECT_EQ(FormatName(format), want) << entry.path();
      ++files;
    }
    EXPECT_GT(files, 0) << folder;
  }
}

}  // namespace
}  // namespace core::format
