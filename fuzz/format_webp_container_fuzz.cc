// Any bytes through the WebP container editor. Checks: an edit that succeeds gives a file the
// editor reads again, with an even length, a RIFF size that matches it, VP8X first with the ICC
// and EXIF flags set, ICCP right behind it, and the given profile and EXIF block byte for
// byte; a second edit of that output gives the same bytes.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "format/webp_container.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

uint32_t ReadLE32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// The payload of the first chunk of type `fourcc`.
std::vector<uint8_t> Payload(const std::vector<uint8_t>& webp, const char* fourcc) {
  for (size_t pos = 12; pos + 8 <= webp.size();) {
    const uint32_t n = ReadLE32(webp.data() + pos + 4);
    Check(n <= webp.size() - pos - 8);
    if (std::equal(fourcc, fourcc + 4, webp.begin() + static_cast<ptrdiff_t>(pos))) {
      return {webp.begin() + static_cast<ptrdiff_t>(pos + 8),
              webp.begin() + static_cast<ptrdiff_t>(pos + 8 + n)};
    }
    pos += 8 + n + n % 2;
  }
  return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace core::format;
  const std::vector<uint8_t> input(data, data + size);
  (void)DescribeWebp(input);
  const std::vector<uint8_t> icc = {1, 2, 3};
  const std::vector<uint8_t> exif = {'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  auto [out, err] = AddWebpMetadata(input, icc, exif);
  if (err) {
    Check(out.empty());
    return 0;
  }
  Check(out.size() % 2 == 0 && ReadLE32(out.data() + 4) == out.size() - 8);
  auto [layout, lerr] = DescribeWebp(out);
  Check(!lerr && layout.extended && layout.chunks.size() >= 3);
  Check(layout.chunks[0] == "VP8X" && layout.chunks[1] == "ICCP");
  Check((layout.flags & (kWebpFlagIcc | kWebpFlagExif)) == (kWebpFlagIcc | kWebpFlagExif));
  Check(Payload(out, "ICCP") == icc && Payload(out, "EXIF") == exif);
  auto [again, aerr] = AddWebpMetadata(out, icc, exif);
  Check(!aerr && again == out);
  return 0;
}
