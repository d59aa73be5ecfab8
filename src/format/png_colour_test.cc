/*
 * Checks the PNG colour-chunk edits on small files assembled in memory, so that an expected result
 * can be written as a list of chunks and compared byte for byte. Png joins prebuilt chunks behind
 * the signature, and the shared constants supply the colour, image and end chunks that the tests
 * place in different orders. Payloads are mostly filler, because no pixel or profile is decoded
 * here. The cases cover carrying and stripping, damaged results, the IHDR fields, palette
 * replacement and the ICC header.
 */
#include "format/png_colour.h"

#include <gtest/gtest.h>

#include "format/png_layout.h"
#include "testing/byte_builders.h"

namespace core::format {
namespace {

using namespace testing::bytes;

Bytes Png(std::initializer_list<Bytes> chunks) {
  Bytes out = PngSignature();
  for (const Bytes& c : chunks) out = Cat({out, c});
  return out;
}

// Describes a 4 x 4 image with 8 bits per sample; the 13 data bytes are width, height, depth,
// colour type, compression, filter and interlace.
Bytes Ihdr(uint8_t colourType) {
  Bytes d;
  PutBE32(d, 4);
  PutBE32(d, 4);
  d.insert(d.end(), {8, colourType, 0, 0, 0});
  return PngChunk("IHDR", d);
}

// Copies the type names into strings, because the listed chunks are only views into `png`.
std::vector<std::string> Types(const Bytes& png) {
  std::vector<std::string> out;
  for (const PngChunkView& c : ListPngChunks(png).chunks) out.emplace_back(c.type);
  return out;
}

// The profile name "p", its closing zero and compression method 0, then filler where the
// compressed profile would be.
const Bytes kIccp = PngChunk("iCCP", Cat({Of("p"), Bytes{0, 0}, Filler(30)}));
const Bytes kGama = PngChunk("gAMA", {0, 0, 0xB1, 0x8F});
const Bytes kChrm = PngChunk("cHRM", Filler(32));
const Bytes kSrgb = PngChunk("sRGB", {0});
const Bytes kIdat = PngChunk("IDAT", Filler(40));
const Bytes kIend = PngChunk("IEND", {});

TEST(PngColourTest, CarriesTheSourceChunksByteForByteDirectlyAfterIhdr) {
  const Bytes source = Png({Ihdr(2), kGama, PngChunk("pHYs", Filler(9)), kIccp, kChrm,
                            PngChunk("iCCP", Filler(12)), kIdat, kSrgb, kIend});
  // Differs from kGama in its value, so the comparison shows which of the two survived.
  const Bytes toolGama = PngChunk("gAMA", {0, 0, 0x10, 0});
  const Bytes result = Png(
      {Ihdr(3), kSrgb, PngChunk("PLTE", Filler(6)), toolGama, PngChunk("tRNS", {1}), kIdat, kIend});
  auto [out, err] = CarryPngColourChunks(source, result);
  ASSERT_FALSE(err) << err.Text();
  // The source's order; its second iCCP and its sRGB behind IDAT are not carried; the tool's
  // sRGB and gAMA are gone.
  EXPECT_EQ(out, Png({Ihdr(3), kGama, kIccp, kChrm, PngChunk("PLTE", Filler(6)),
                      PngChunk("tRNS", {1}), kIdat, kIend}));
  EXPECT_EQ(PngColourType(out), 3);

  // Carrying again gives the same file.
  EXPECT_EQ(CarryPngColourChunks(source, out).value, out);
}

TEST(PngColourTest, SourceWithoutColourChunksLeavesTheResultAsItIs) {
  // The sRGB chunk must stay: the source has nothing to put in its place.
  const Bytes result = Png({Ihdr(3), kSrgb, PngChunk("PLTE", Filler(6)), kIdat, kIend});
  auto [out, err] = CarryPngColourChunks(Png({Ihdr(2), kIdat, kIend}), result);
  ASSERT_FALSE(err);
  EXPECT_EQ(out, result);

  auto stripped = StripPngColourChunks(Png({Ihdr(0), kIccp, kGama, kIdat, kIend}));
  ASSERT_FALSE(stripped.err);
  EXPECT_EQ(Types(stripped.value), (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
}

TEST(PngColourTest, RejectsResultsThatAreNotWholePngFiles) {
  const Bytes source = Png({Ihdr(2), kIccp, kIdat, kIend});
  const Bytes whole = Png({Ihdr(3), kIdat, kIend});
  // The "cut" result loses 3 of the 4 CRC bytes of IEND, which leaves 9 bytes where a chunk needs
  // at least 12.
  struct Case {
    const char* name;
    Bytes result;
  } cases[] = {
      {"empty", {}},
      {"signature only", PngSignature()},
      {"IDAT first", Png({kIdat, Ihdr(3), kIend})},
      {"cut", Bytes(whole.begin(), whole.end() - 3)},
  };
  for (const Case& c : cases) {
    auto [out, err] = CarryPngColourChunks(source, c.result);
    EXPECT_TRUE(err) << c.name;
  }
  EXPECT_EQ(PngColourType(PngSignature()), std::nullopt);
  EXPECT_EQ(PngColourType(Png({PngChunk("IHDR", Filler(5))})), std::nullopt);
  EXPECT_EQ(PngBitDepth(Png({PngChunk("IHDR", Filler(5))})), std::nullopt);
}

TEST(PngColourTest, ReadsTheBitDepthBesideTheColourType) {
  Bytes ihdr = Ihdr(6);
  ihdr[8 + 8] = 16;  // length and type, then width and height
  const Bytes png = Png({ihdr, kIdat, kIend});
  EXPECT_EQ(PngBitDepth(png), 16);
  EXPECT_EQ(PngColourType(png), 6);
}

TEST(PngColourTest, ReplacesThePaletteEntriesInPlaceWithANewCrc) {
  const Bytes plte = PngChunk("PLTE", {0, 0, 0, 9, 9, 9});
  const Bytes png = Png({Ihdr(3), kIccp, plte, PngChunk("tRNS", {1}), kIdat, kIend});
  const std::span<const uint8_t> read = PngPaletteEntries(png);
  EXPECT_EQ(Bytes(read.begin(), read.end()), (Bytes{0, 0, 0, 9, 9, 9}));
  const Bytes entries = {1, 2, 3, 200, 201, 202};
  auto [out, err] = WithPngPaletteEntries(png, entries);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(out,
            Png({Ihdr(3), kIccp, PngChunk("PLTE", entries), PngChunk("tRNS", {1}), kIdat, kIend}));

  EXPECT_TRUE(WithPngPaletteEntries(png, Bytes{1, 2, 3}).err);
  // A PLTE behind the image data is not the palette.
  const Bytes late = Png({Ihdr(3), kIdat, plte, kIend});
  EXPECT_TRUE(PngPaletteEntries(late).empty());
  // Six bytes match the late PLTE in size, so the error can only come from its place behind IDAT.
  EXPECT_TRUE(WithPngPaletteEntries(late, Bytes(6, 0)).err);
}

TEST(PngColourTest, ReadsTheColourSpaceOfAProfileHeader) {
  Bytes profile(128, 0);
  std::copy_n("GRAY", 4, profile.begin() + 16);
  EXPECT_EQ(IccColourSpace(profile), "GRAY");
  // One byte short of the 128-byte header.
  EXPECT_EQ(IccColourSpace(Bytes(127, 0)), "");
}

}  // namespace
}  // namespace core::format
