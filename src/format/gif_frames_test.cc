#include "format/gif_frames.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "testing/byte_builders.h"

namespace core::format {
namespace {

using testing::bytes::Bytes;
using testing::bytes::Cat;
using testing::bytes::Of;

Bytes Le16(int v) { return {static_cast<uint8_t>(v & 0xFF), static_cast<uint8_t>(v >> 8)}; }

// A header and logical screen of w x h with a global table of two colours.
Bytes Screen(int w, int h) {
  return Cat({Of("GIF89a"), Le16(w), Le16(h), {0x80, 0, 0}, Bytes(6, 0)});
}

// One frame of w x h: descriptor, a local table of two colours, and two data sub-blocks.
Bytes Frame(int w, int h) {
  return Cat({{0x2C},
              Le16(0),
              Le16(0),
              Le16(w),
              Le16(h),
              {0x80},
              Bytes(6, 0x11),
              {2},
              {3, 0xAA, 0xBB, 0xCC},
              {1, 0x2C},
              {0}});
}

// `b` less its last `n` bytes.
Bytes Cut(Bytes b, size_t n) {
  b.resize(b.size() - n);
  return b;
}

// A graphic control extension, whose bytes include an image descriptor's introducer.
Bytes Extension() { return {0x21, 0xF9, 4, 0x2C, 0, 0, 0, 0}; }

TEST(GifGeometryTest, ReadsTheScreenAndEveryFrameWithoutDecoding) {
  struct Case {
    const char* name;
    Bytes gif;
    GifGeometry want;
    bool fails = false;
  };
  const Case cases[] = {
      {"screen only", Cat({Screen(30000, 30000), {0x3B}}), {30000, 30000, 0, 0, 0, 0, 0}},
      {"frames with extensions",
       Cat({Screen(100, 50), Extension(), Frame(100, 50), Extension(), Frame(20, 70), {0x3B}}),
       {100, 50, 2, 100, 70, 5000, 6400}},
      {"frame larger than the screen",
       Cat({Screen(10, 10), Frame(65535, 65535), {0x3B}}),
       {10, 10, 1, 65535, 65535, int64_t{65535} * 65535, int64_t{65535} * 65535}},
      {"ends before its trailer", Cat({Screen(8, 8), Frame(8, 8)}), {8, 8, 1, 8, 8, 64, 64}},
      {"cut inside a frame's data",
       Cut(Cat({Screen(8, 8), Frame(8, 8)}), 4),
       {8, 8, 1, 8, 8, 64, 64}},
      {"not a GIF", Cat({Of("GIF90a"), Bytes(7, 0)}), {}, true},
      {"unknown block", Cat({Screen(8, 8), {0x99}}), {8, 8}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryReadSeeker reader(c.gif);
    auto [g, err] = ReadGifGeometry(reader);
    EXPECT_EQ(static_cast<bool>(err), c.fails) << err.Text();
    EXPECT_EQ(g.screenWidth, c.want.screenWidth);
    EXPECT_EQ(g.screenHeight, c.want.screenHeight);
    EXPECT_EQ(g.frames, c.want.frames);
    EXPECT_EQ(g.maxFrameWidth, c.want.maxFrameWidth);
    EXPECT_EQ(g.maxFrameHeight, c.want.maxFrameHeight);
    EXPECT_EQ(g.maxFramePixels, c.want.maxFramePixels);
    EXPECT_EQ(g.totalFramePixels, c.want.totalFramePixels);
  }
}

}  // namespace
}  // namespace core::format
