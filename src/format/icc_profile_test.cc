/*
 * Builds small JPEG and PNG files in memory and checks which profile bytes or errors come back.
 * Parse and Png wrap the segments or chunks under test in the rest of a file, so each case states
 * only what matters to it. Rejected input must give both an error and an empty profile.
 */
#include "format/icc_profile.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string_view>

#include "testing/byte_builders.h"

namespace core::format {
namespace {

using namespace testing::bytes;

const Bytes kKey = Of(std::string_view("ICC_PROFILE\0", 12));

// The number and count are written unchecked, so that cases can contradict each other.
Bytes IccSegment(uint8_t seq, uint8_t count, const Bytes& part) {
  return Segment(0xE2, Cat({kKey, Bytes{seq, count}, part}));
}

JPGChunks Parse(std::initializer_list<Bytes> segments) {
  Bytes file = Marker(0xD8);
  for (const Bytes& s : segments) file = Cat({file, s});
  file = Cat({file, Segment(0xDA, Filler(8)), Filler(5)});
  auto parsed = ParseJPGChunks(file);
  // EXPECT rather than ASSERT, since ASSERT returns without a value and works only in void
  // functions.
  EXPECT_FALSE(parsed.err);
  return std::move(parsed.value);
}

TEST(IccProfileTest, JoinsJpegSegmentsInSequenceOrder) {
  // Different lengths and fill values make a wrong order visible; the file holds them as 3, 1, 2
  // with a foreign APP2 segment between.
  const Bytes a = Filler(50, 1), b = Filler(30, 100), c = Filler(7, 200);
  auto [profile, err] = JpegIccProfile(Parse({IccSegment(3, 3, c), Segment(0xE2, Of("FPXR\0x")),
                                              IccSegment(1, 3, a), IccSegment(2, 3, b)}));
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(profile, Cat({a, b, c}));

  auto none = JpegIccProfile(Parse({Segment(0xE1, Of("Exif\0\0"))}));
  EXPECT_FALSE(none.err);
  EXPECT_TRUE(none.value.empty());
}

TEST(IccProfileTest, RejectsInconsistentJpegSegments) {
  const Bytes p = Filler(10);
  struct Case {
    const char* name;
    JPGChunks chunks;
  };
  // Each case reaches a different check. The repeated one fails at its second segment, before the
  // gap at number 2 could be noticed; the empty part has just the 14 bytes of key, number and
  // count.
  Case cases[] = {
      {"counts differ", Parse({IccSegment(1, 2, p), IccSegment(2, 3, p)})},
      {"number 0", Parse({IccSegment(0, 1, p)})},
      {"number above the count", Parse({IccSegment(1, 2, p), IccSegment(3, 2, p)})},
      {"repeated", Parse({IccSegment(1, 2, p), IccSegment(1, 2, p)})},
      {"missing", Parse({IccSegment(1, 3, p), IccSegment(3, 3, p)})},
      {"empty part", Parse({IccSegment(1, 1, {})})},
  };
  for (const Case& c : cases) {
    auto [profile, err] = JpegIccProfile(c.chunks);
    EXPECT_TRUE(err) << c.name;
    EXPECT_TRUE(profile.empty()) << c.name;
  }
}

Bytes Png(std::initializer_list<Bytes> chunks) {
  Bytes out = Cat({PngSignature(), PngChunk("IHDR", Filler(13))});
  for (const Bytes& c : chunks) out = Cat({out, c});
  return Cat({out, PngChunk("IEND", {})});
}

Bytes Iccp(const Bytes& name, uint8_t method, const Bytes& stream) {
  // The 0 is the NUL that ends the name, so an empty name puts it at the very start of the data.
  return PngChunk("iCCP", Cat({name, Bytes{0, method}, stream}));
}

TEST(IccProfileTest, InflatesThePngProfileBeforeImageData) {
  const Bytes profile = Filler(3000, 9);
  auto [got, err] =
      PngIccProfile(Png({Iccp(Of("ICC"), 0, Deflate(profile)), PngChunk("IDAT", Filler(10))}));
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(got, profile);

  // After IDAT, or absent: no profile.
  auto late =
      PngIccProfile(Png({PngChunk("IDAT", Filler(10)), Iccp(Of("x"), 0, Deflate(profile))}));
  // The search stops at IDAT, so the valid profile behind it is neither returned nor reported as
  // an error.
  EXPECT_FALSE(late.err);
  EXPECT_TRUE(late.value.empty());
}

TEST(IccProfileTest, RejectsDamagedOrOversizedPngProfiles) {
  const Bytes stream = Deflate(Filler(300));
  // One byte above the cap, 16777217 zeros, is the smallest output that must be refused. The
  // assertion below confirms that the input stays tiny beside it.
  const Bytes bomb = Deflate(Bytes(kMaxIccProfileSize + 1, 0));
  ASSERT_LT(bomb.size(), 100000u);
  struct Case {
    const char* name;
    Bytes chunk;
  } cases[] = {
      {"no name", Iccp({}, 0, stream)},
      {"name of 80 bytes", Iccp(Filler(80, 1), 0, stream)},
      {"no NUL", PngChunk("iCCP", Filler(40, 1))},
      {"empty", PngChunk("iCCP", {})},
      {"compression method 1", Iccp(Of("a"), 1, stream)},
      {"no method byte", PngChunk("iCCP", Cat({Of("a"), Bytes{0}}))},
      {"cut stream", Iccp(Of("a"), 0, Bytes(stream.begin(), stream.end() - 6))},
      {"not zlib", Iccp(Of("a"), 0, Filler(20))},
      {"inflates above the cap", Iccp(Of("a"), 0, bomb)},
  };
  // With an 80-byte name the NUL sits at index 80, just outside the searched window. The cut
  // stream loses its last 6 bytes, so zlib never reports the stream's end.
  for (const Case& c : cases) {
    // The chunk goes in front of IDAT, as it would otherwise be ignored and give no error.
    auto [got, err] = PngIccProfile(Png({c.chunk, PngChunk("IDAT", Filler(4))}));
    EXPECT_TRUE(err) << c.name;
    EXPECT_TRUE(got.empty()) << c.name;
  }
  // Exactly at the cap is a profile.
  auto atCap = PngIccProfile(Png({Iccp(Of("a"), 0, Deflate(Bytes(kMaxIccProfileSize, 1)))}));
  EXPECT_FALSE(atCap.err);
  EXPECT_EQ(atCap.value.size(), kMaxIccProfileSize);
}

}  // namespace
}  // namespace core::format
