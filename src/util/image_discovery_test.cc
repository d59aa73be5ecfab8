/*
 * Builds real trees of files, links, FIFOs and sockets in a temporary folder and checks what
 * GrepImages hands over, in which order and with which metadata. The fixture makes a fresh folder
 * before each test and removes it afterwards; Collect gathers the records of a walk and Paths
 * strips the folder's prefix. Two tests call GrepImages directly, because they need the
 * skipped-folder callback or a callback that ends the walk.
 */
#include "util/image_discovery.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace core::util {
namespace {

namespace fs = std::filesystem;

// Removes a tree through directory handles, so that paths longer than the system allows are
// removed too.
void RemoveAt(int dirfd, const char* name) {
  // O_NOFOLLOW makes a link fail to open, so the link itself is unlinked below and its target is
  // left alone. Files and FIFOs fail on O_DIRECTORY and take the same path.
  int fd = ::openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    ::unlinkat(dirfd, name, 0);
    return;
  }
  // The stream takes over fd: closedir closes both, so fd serves the recursive calls until then
  // and needs no close of its own.
  DIR* d = ::fdopendir(fd);
  // Names are gathered before anything is deleted, since deleting entries during a readdir loop
  // can affect what it returns.
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  for (const std::string& n : names) RemoveAt(fd, n.c_str());
  ::closedir(d);
  ::unlinkat(dirfd, name, AT_REMOVEDIR);
}

class ImageDiscoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = (fs::temp_directory_path() / ("image_discovery_test." + std::to_string(::getpid())))
               .string();
    RemoveAt(AT_FDCWD, dir_.c_str());
    fs::create_directories(dir_);
  }
  void TearDown() override { RemoveAt(AT_FDCWD, dir_.c_str()); }

  std::string P(const std::string& name) const { return dir_ + "/" + name; }
  void File(const std::string& name, size_t size = 1) {
    fs::create_directories(fs::path(P(name)).parent_path());
    std::ofstream(P(name), std::ios::binary) << std::string(size, 'x');
  }
  // The paths handed over, relative to the test folder.
  static std::vector<std::string> Paths(const std::vector<PathFileInfo>& found,
                                        const std::string& prefix) {
    std::vector<std::string> out;
    out.reserve(found.size());
    for (const PathFileInfo& f : found) {
      out.push_back(f.Path.rfind(prefix, 0) == 0 ? f.Path.substr(prefix.size()) : f.Path);
    }
    return out;
  }
  static std::vector<PathFileInfo> Collect(const std::vector<std::string>& roots) {
    std::vector<PathFileInfo> out;
    GrepImages(roots, [&](PathFileInfo&& r) {
      out.push_back(std::move(r));
      return true;
    });
    return out;
  }

  std::string dir_;
};

TEST_F(ImageDiscoveryTest, DepthFirstInAscendingByteOrder) {
  // Upper case sorts before lower case by byte ('Z' is 0x5A, 'a' is 0x61), and folder m takes its
  // place among the file names, between c.png and n.jpg.
  for (const char* f : {"c.png", "a.png", "Z.png", "b.png", "B.png", "n.jpg", "m/x.jpg",
                        "m/deeper/y.gif", ".hidden/h.png"}) {
    File(f);
  }
  EXPECT_EQ(Paths(Collect({dir_}), dir_ + "/"),
            (std::vector<std::string>{".hidden/h.png", "B.png", "Z.png", "a.png", "b.png", "c.png",
                                      "m/deeper/y.gif", "m/x.jpg", "n.jpg"}));
}

TEST_F(ImageDiscoveryTest, ExtensionRuleAndFoldersNamedLikeImages) {
  // .png counts because the whole name is its extension; png has no dot, and archive.png.txt ends
  // in .txt. The folder album.png is walked, not reported.
  for (const char* f : {"photo.JPG", "scan.Jpeg", "anim.GIF", ".png", "x.jpeg", "photo.jpe",
                        "photo.bmp", "photo.webp", "photo.tif", "noext", "archive.png.txt", "png",
                        "album.png/inner.gif", "album.png/readme"}) {
    File(f);
  }
  std::vector<PathFileInfo> found = Collect({dir_});
  EXPECT_EQ(Paths(found, dir_ + "/"),
            (std::vector<std::string>{".png", "album.png/inner.gif", "anim.GIF", "photo.JPG",
                                      "scan.Jpeg", "x.jpeg"}));
  for (const PathFileInfo& f : found) {
    EXPECT_FALSE(f.FileInfo.IsDir());
    EXPECT_EQ(f.FileInfo.Name, fs::path(f.Path).filename());
  }
}

TEST_F(ImageDiscoveryTest, LinksCountWithTheFileTheyPointToAndAreNeverFollowedIntoFolders) {
  // The size shows what was read for link.jpg: the file has 1234 bytes, while the link's own size
  // would be 14, the length of its target text.
  File("real/photo.jpg", 1234);
  File("folder/inside.png", 7);
  fs::create_symlink("real/photo.jpg", P("link.jpg"));
  fs::create_symlink("real/missing.jpg", P("dangling.png"));
  fs::create_symlink("folder", P("dirlink.png"));
  fs::create_symlink("folder", P("dirlink"));
  fs::create_symlink("real/photo.jpg", P("rootlink.gif"));

  std::vector<PathFileInfo> found = Collect({dir_});
  ASSERT_EQ(Paths(found, dir_ + "/"), (std::vector<std::string>{"folder/inside.png", "link.jpg",
                                                                "real/photo.jpg", "rootlink.gif"}));
  const FileInfo& link = found[1].FileInfo;
  EXPECT_EQ(link.Name, "link.jpg");
  EXPECT_EQ(link.Size, 1234);
  EXPECT_EQ(link.Type, fs::file_type::regular);
  EXPECT_EQ(found[0].FileInfo.Size, 7);

  // A root that is a link to an image is handed on with the image's size, its path as given.
  std::vector<PathFileInfo> root = Collect({P("rootlink.gif"), P("dirlink")});
  // dirlink yields nothing: a root is examined without following it, and its name has no image
  // extension.
  ASSERT_EQ(root.size(), 1u);
  EXPECT_EQ(root[0].Path, P("rootlink.gif"));
  EXPECT_EQ(root[0].FileInfo.Size, 1234);
}

TEST_F(ImageDiscoveryTest, RootsInOrderWithTheirPathsAsGivenOrCleaned) {
  File("one/a.PNG");
  File("two/sub/b.gif");
  File("two/notes.txt");
  // A missing root ends only itself. The file root keeps its spelling, while the folder root
  // two/./ is cleaned before names are joined to it.
  std::vector<PathFileInfo> found =
      Collect({P("missing"), P("one//./a.PNG"), P("two/./"), P("two/notes.txt")});
  EXPECT_EQ(Paths(found, ""), (std::vector<std::string>{P("one//./a.PNG"), P("two/sub/b.gif")}));
  EXPECT_TRUE(Collect({}).empty());
}

// A folder that cannot be listed is reported once and passed over; the rest of its root is
// still walked. (Run as root, a folder closed by its mode would still open: depth stands for
// every reason the listing fails.)
TEST_F(ImageDiscoveryTest, AFolderThatCannotBeEnteredIsReportedOnceAndPassedOver) {
  // a.png and z.png sort on either side of deep, so z.png proves that the walk resumes after the
  // skipped folder.
  File("first/a.png");
  File("first/z.png");
  File("second/b.png");
  // A folder chain deeper than a path may be long: its entries cannot be read by path.
  fs::create_directories(P("first/deep"));
  int fd = ::open(P("first/deep").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // Twenty levels of 251 bytes each, separator included, make 5020, more than PATH_MAX (4096 on
  // Linux), while one name stays under the usual 255-byte limit. Working from fd keeps the path of
  // each call short.
  const std::string name(250, 'd');
  for (int level = 0; level < 20; ++level) {
    ASSERT_EQ(::mkdirat(fd, name.c_str(), 0755), 0);
    int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    ASSERT_GE(next, 0);
    fd = next;
  }
  ::close(fd);
  std::vector<PathFileInfo> found;
  std::vector<std::pair<std::string, std::string>> skipped;
  GrepImages(
      {P("first"), P("second")},
      [&](PathFileInfo&& r) {
        found.push_back(std::move(r));
        return true;
      },
      [&](const std::string& folder, const std::string& reason) {
        skipped.emplace_back(folder, reason);
      });
  EXPECT_EQ(Paths(found, dir_ + "/"),
            (std::vector<std::string>{"first/a.png", "first/z.png", "second/b.png"}));
  ASSERT_EQ(skipped.size(), 1u);
  EXPECT_EQ(skipped[0].first.rfind(P("first/deep/") + name + "/" + name, 0), 0u)
      << skipped[0].first;
  // PATH_MAX counts the closing null, so a path of PATH_MAX - 1 characters still fits and the
  // refused one must be longer.
  EXPECT_GT(skipped[0].first.size(), size_t{PATH_MAX} - 1);
  EXPECT_EQ(skipped[0].second, std::strerror(ENAMETOOLONG));
}

TEST_F(ImageDiscoveryTest, ACallbackThatReturnsFalseEndsTheWalk) {
  File("1.png");
  File("2.png");
  File("3.png");
  File("later/4.png");
  std::vector<std::string> seen;
  // The callback returns true at size 1 and false at size 2. The second root lies inside the
  // first, so a stop that ended only one root would add 4.png.
  GrepImages({dir_, P("later")}, [&](PathFileInfo&& r) {
    seen.push_back(r.FileInfo.Name);
    return seen.size() < 2;
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"1.png", "2.png"}));
}

// FIFOs, sockets and devices are passed over by the listing's type, never opened: opening a
// FIFO would wait for a writer that never comes.
TEST_F(ImageDiscoveryTest, FilesThatAreNotRegularArePassedOverUnopened) {
  File("a.png");
  ASSERT_EQ(::mkfifo(P("pipe.jpg").c_str(), 0600), 0);
  File("sub/keep.gif");
  ASSERT_EQ(::mkfifo(P("sub/fifo.gif").c_str(), 0600), 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socketPath = P("socket.png");
  // Strictly less leaves room for the closing null, which the zeroed address supplies.
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::copy(socketPath.begin(), socketPath.end(), address.sun_path);
  int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // The listing gives these two as links, so only the stat through them shows a FIFO and a device.
  fs::create_symlink("pipe.jpg", P("linktopipe.jpg"));
  fs::create_symlink("/dev/null", P("device.png"));

  // The FIFO and the socket are also passed as roots, to cover the separate check made there.
  EXPECT_EQ(Paths(Collect({dir_, P("pipe.jpg"), P("socket.png")}), dir_ + "/"),
            (std::vector<std::string>{"a.png", "sub/keep.gif"}));
  ::close(sock);
}

}  // namespace
}  // namespace core::util
