/*
 * Builds small PNG files in memory and checks which of them count as animated. Each stream starts
 * with the signature and an IHDR, and Animated places the reader behind the signature, where
 * IsAnimatedPng expects it. The last test goes through real files instead, so opening and skipping
 * the signature are covered too.
 */
#include "format/apng.h"

#include <gtest/gtest.h>

#include "testing/byte_builders.h"
#include "testing/temp_dir.h"

namespace core::format {
namespace {

using namespace testing::bytes;

// The 8 data bytes of an acTL chunk: the frame count, then the play count, both big-endian. Only
// the frame count varies between cases.
Bytes ActlData(uint32_t frames) {
  Bytes d;
  PutBE32(d, frames);
  PutBE32(d, 0);  // plays forever
  return d;
}

Bytes Png(std::initializer_list<Bytes> chunks) {
  Bytes out = Cat({PngSignature(), PngChunk("IHDR", Filler(13))});
  for (const Bytes& c : chunks) out = Cat({out, c});
  return out;
}

// Shortens `b` to its first `n` bytes. A larger `n` would pad with zeros, so callers keep it below
// the size.
Bytes Cut(Bytes b, size_t n) {
  b.resize(n);
  return b;
}

// A read error fails the test here, so every case in the table also asserts that odd or cut input
// gives false without an error.
bool Animated(const Bytes& png) {
  MemoryReadSeeker r(png);
  EXPECT_FALSE(r.Seek(8));
  auto [animated, err] = IsAnimatedPng(r);
  EXPECT_FALSE(err) << err.Text();
  return animated;
}

TEST(ApngTest, AnimationControlBeforeImageDataWithTwoOrMoreFrames) {
  const Bytes idat = PngChunk("IDAT", Filler(20));
  const Bytes iend = PngChunk("IEND", {});
  const Bytes big = PngChunk("iTXt", Filler(70000));
  // The cut keeps 43 bytes: 8 of signature, 25 of IHDR (13 of data plus 12 of length, type and
  // CRC), the 8-byte acTL header and 2 bytes of its data, so the frame count is incomplete.
  struct Case {
    const char* name;
    Bytes png;
    bool animated;
  } cases[] = {
      {"two frames", Png({PngChunk("acTL", ActlData(2)), idat, iend}), true},
      {"behind a large chunk", Png({big, PngChunk("acTL", ActlData(4)), idat, iend}), true},
      {"one frame", Png({PngChunk("acTL", ActlData(1)), idat, iend}), false},
      {"acTL after IDAT", Png({idat, PngChunk("acTL", ActlData(3)), iend}), false},
      {"no acTL", Png({idat, iend}), false},
      {"acTL too short", Png({PngChunk("acTL", Filler(3)), idat, iend}), false},
      {"cut inside acTL", Cut(Png({PngChunk("acTL", ActlData(2))}), 8 + 25 + 8 + 2), false},
      {"length beyond the end", Png({Bytes{0xFF, 0xFF, 0xFF, 0xF0, 't', 'E', 'X', 't'}}), false},
      {"signature only", PngSignature(), false},
  };
  for (const Case& c : cases) EXPECT_EQ(Animated(c.png), c.animated) << c.name;
}

TEST(ApngTest, ReadsFilesAndReportsOpenErrors) {
  testing::TempDir dir;
  const std::string still = dir.Write("still.png", Png({PngChunk("IDAT", Filler(5))}));
  const std::string anim =
      dir.Write("anim.png", Png({PngChunk("acTL", ActlData(2)), PngChunk("IDAT", Filler(5))}));
  EXPECT_FALSE(IsAnimatedPngFile(still).value);
  auto [animated, err] = IsAnimatedPngFile(anim);
  EXPECT_FALSE(err);
  EXPECT_TRUE(animated);
  EXPECT_TRUE(IsAnimatedPngFile(dir.Path("missing.png")).err);
}

}  // namespace
}  // namespace core::format
