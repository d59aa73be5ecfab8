// A command-line front to the thumbnail maker and the scaling library, so that the
// benchmark can time them as whole processes beside command-line peers, and so that a person
// can look at what a file gives.
//
//   imaging_cli thumbnails <out-dir> <file>...   a PNG thumbnail per file, <out-dir>/<name>.png
//   imaging_cli resize <input> <output> <w> <h>  the scaling library's Resize into <output>
//   imaging_cli report <file>...                 each file's thumbnail size or error
//
// Exit status 1 when any file failed. The scaling library's call lines go to standard output.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "imaging/epeg.h"
#include "imaging/thumbnail.h"

namespace {

using namespace core::imaging;

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && ok;
}

int Thumbnails(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string out_dir = argv[2];
  int status = 0;
  for (int i = 3; i < argc; ++i) {
    auto thumb = MakeThumbnail(argv[i]);
    auto png = thumb.err ? decltype(PNGImageToBytes(thumb.value)){{}, thumb.err}
                         : PNGImageToBytes(thumb.value);
    const std::string out = out_dir + "/" + std::filesystem::path(argv[i]).stem().string() + ".png";
    if (png.err || !WriteFile(out, png.value)) {
      std::fprintf(stderr, "%s: %s\n", argv[i], png.err ? png.err.Text().c_str() : "write failed");
      status = 1;
    }
  }
  return status;
}

int ResizeOne(int argc, char** argv) {
  if (argc != 6) return 2;
  auto r = Resize(argv[2], argv[3], std::atoi(argv[4]), std::atoi(argv[5]));
  if (r.err) {
    std::fprintf(stderr, "%s: %s\n", argv[2], r.err.Text().c_str());
    return 1;
  }
  return 0;
}

int Report(int argc, char** argv) {
  int status = 0;
  for (int i = 2; i < argc; ++i) {
    auto thumb = MakeThumbnail(argv[i]);
    if (thumb.err) {
      std::fprintf(stderr, "%s: error: %s\n", argv[i], thumb.err.Text().c_str());
      status = 1;
    } else {
      std::fprintf(stderr, "%s: %dx%d\n", argv[i], thumb.value.width, thumb.value.height);
    }
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "thumbnails") return Thumbnails(argc, argv);
  if (command == "resize") return ResizeOne(argc, argv);
  if (command == "report") return Report(argc, argv);
  std::fprintf(stderr,
               "usage: imaging_cli thumbnails <out-dir> <file>... | resize <in> <out> <w> <h> | "
               "report <file>...\n");
  return 2;
}
