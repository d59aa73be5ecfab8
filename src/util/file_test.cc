/*
 * Tests the file helpers against real files in a temporary folder: what OpenForReading refuses and
 * how it reports it, writing and reading back whole files, quiet removal, and file sizes. The two
 * functions that read through a path, ReadWholeFile and OpenStreamForReading, are given the same
 * refused names as OpenForReading, so that the three keep to one rule.
 */
#include "util/file.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "testing/temp_dir.h"

namespace core::util {
namespace {

// Nothing here may wait: a FIFO without a writer would hang a blocking open forever, and the
// test with it.
TEST(FileTest, OpensOnlyRegularFilesAndNeverWaitsOnOthers) {
  testing::TempDir dir;
  std::ofstream(dir.Path("photo.jpg")) << "bytes";
  ASSERT_EQ(::mkfifo(dir.Path("pipe.jpg").c_str(), 0600), 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socketPath = dir.Path("socket.png");
  // sun_path is a short fixed array. The strict comparison leaves room for a closing zero, which
  // the zeroed `address` already holds after the copied path.
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  socketPath.copy(address.sun_path, socketPath.size());
  UniqueFd sock(::socket(AF_UNIX, SOCK_STREAM, 0));
  ASSERT_TRUE(sock.valid());
  // Binding is what creates the socket's name in the folder.
  ASSERT_EQ(::bind(sock.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  std::filesystem::create_symlink("pipe.jpg", dir.Path("link.jpg"));
  std::filesystem::create_directory(dir.Path("folder.gif"));

  struct Case {
    std::string name;
    std::string error;  // empty: opens
    int errorNumber;
  };
  // The socket is turned away with an errno of its own, ENXIO, which is passed on; the FIFO, the
  // link to it and the folder exist but are not regular, so they give 0.
  const Case cases[] = {
      {"photo.jpg", "", 0},
      {"pipe.jpg", ": not a regular file", 0},
      {"link.jpg", ": not a regular file", 0},
      {"socket.png", ": No such device or address", ENXIO},
      {"folder.gif", ": not a regular file", 0},
      {"missing.jpg", ": No such file or directory", ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Neither 0 nor an errno, so a failure that left the number unset would show.
    int number = -1;
    auto [fd, err] = OpenForReading(dir.Path(c.name), &number);
    if (c.error.empty()) {
      EXPECT_FALSE(err) << err.Text();
      ASSERT_TRUE(fd.valid());
      char buf[8];
      // "bytes" has five characters and the buffer holds eight, so a full read returns 5.
      EXPECT_EQ(::read(fd.get(), buf, sizeof buf), 5);
      continue;
    }
    EXPECT_FALSE(fd.valid());
    EXPECT_EQ(err.Text(), "open " + dir.Path(c.name) + c.error);
    EXPECT_EQ(number, c.errorNumber);
    EXPECT_TRUE(ReadWholeFile(dir.Path(c.name)).err);
    EXPECT_TRUE(OpenStreamForReading(dir.Path(c.name)).err);
  }
}

TEST(FileTest, WritesAndReadsWholeFiles) {
  testing::TempDir dir;
  const std::string path = dir.Path("out.bin");
  const std::vector<uint8_t> big(200000, 0xAB);
  ASSERT_FALSE(WriteWholeFile(path, big));
  EXPECT_EQ(ReadWholeFile(path).value, big);
  const std::vector<uint8_t> small = {1, 2, 3};
  // Three bytes over 200000: if the old content were kept, its tail would make the comparison
  // fail.
  ASSERT_FALSE(WriteWholeFile(path, small));  // truncates
  EXPECT_EQ(ReadWholeFile(path).value, small);
  EXPECT_EQ(WriteWholeFile(dir.Path("no/folder"), small).Text(),
            "open " + dir.Path("no/folder") + ": No such file or directory");

  RemoveQuietly(path);
  EXPECT_FALSE(std::filesystem::exists(path));
  RemoveQuietly(path);  // a second time is no error either
}

TEST(FileTest, GetFileSizeReadsTheSizeOrGivesZeroAndTheFileSystemError) {
  testing::TempDir dir;
  const std::string file = dir.Path("file");
  std::ofstream(file) << std::string(12345, 'x');
  std::filesystem::create_symlink(file, dir.Path("link"));
  std::ofstream(dir.Path("empty")).flush();

  EXPECT_EQ(getFileSize(file).value, 12345);
  EXPECT_TRUE(getFileSize(file).err.ok());
  EXPECT_EQ(getFileSize(dir.Path("link")).value, 12345);  // the file the link points to
  // An empty file and a missing one both give 0; the error alone tells them apart, so it is
  // checked as well.
  EXPECT_EQ(getFileSize(dir.Path("empty")).value, 0);
  EXPECT_TRUE(getFileSize(dir.Path("empty")).err.ok());

  util::Result<int64_t> missing = getFileSize(dir.Path("missing"));
  EXPECT_EQ(missing.value, 0);
  EXPECT_EQ(missing.err.Text(), dir.Path("missing") + ": No such file or directory");
}

}  // namespace
}  // namespace core::util
