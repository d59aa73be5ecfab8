#include "format/detect_format.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "util/log.h"

namespace core::format {

namespace {

bool HasPrefix(std::span<const uint8_t> bytes, std::initializer_list<uint8_t> signature) {
  return bytes.size() >= signature.size() &&
         std::equal(signature.begin(), signature.end(), bytes.begin());
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

std::string DetectBytesFormat(std::span<const uint8_t> bytes) {
  if (HasPrefix(bytes, {0xFF, 0xD8})) return "jpg";
  if (HasPrefix(bytes, {'B', 'M'})) return "bmp";
  if (HasPrefix(bytes, {0x89, 'P', 'N', 'G'})) return "png";
  if (HasPrefix(bytes, {'G', 'I', 'F', '8'})) return "gif";
  return "";
}

std::string DetectBytesFormat(std::string_view bytes) {
  return DetectBytesFormat(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

util::Result<std::string> DetectFileFormat(const std::string& path) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    util::Error err = util::ErrnoError("open " + path, errno);
    util::LogWarn("!!!DetectFileFormat {}", err.Text());
    return {"", err};
  }
  uint8_t head[4];
  size_t got = 0;
  while (got < sizeof head) {
    size_t n = std::fread(head + got, 1, sizeof head - got, file.get());
    if (n == 0) break;
    got += n;
  }
  // Too short or unreadable after opening: not an error here; the caller refuses the format.
  if (got < sizeof head) return {"", {}};
  return {DetectBytesFormat(std::span<const uint8_t>(head, got)), {}};
}

}  // namespace core::format
