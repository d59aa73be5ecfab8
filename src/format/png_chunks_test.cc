/*
 * Tests the colour-profile scan and the PNGChunk model on built bytes and on corpus files. The
 * scan is compared with a table of small files, with libspng's findings, and with fixed answers
 * for malformed files. The chunk tests parse, edit and write out chunks and compare the bytes with
 * those of the PngChunk builder, which differs from the class under test only in its case. Parsed
 * chunks are views, so each test keeps its buffer alive while it uses the chunk.
 */
#include "format/png_chunks.h"

#include <gtest/gtest.h>
#include <spng.h>
#include <zlib.h>

#include <filesystem>
#include <memory>

#include "testing/byte_builders.h"
#include "testing/file_text.h"

namespace core::format {
namespace {

using testing::bytes::Bytes;
using testing::bytes::Cat;
using testing::bytes::Filler;
using testing::bytes::Of;
using testing::bytes::PngChunk;
using testing::bytes::PngSignature;

Bytes Png(std::initializer_list<Bytes> chunks) {
  Bytes out = PngSignature();
  for (const Bytes& c : chunks) out.insert(out.end(), c.begin(), c.end());
  return out;
}

// Width 1, height 1, 8 bits per sample, colour type 2 (RGB). The 13 data bytes make a chunk of 25,
// a size the tests below build on.
const Bytes kIhdr = PngChunk("IHDR", {0, 0, 0, 1, 0, 0, 0, 1, 8, 2, 0, 0, 0});
const Bytes kIdat = PngChunk("IDAT", Filler(30));
const Bytes kIend = PngChunk("IEND", {});

uint32_t BigEndian(std::span<const uint8_t> b) {
  return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
}

TEST(PngExistColorProfileTest, FindsColourChunksBeforeTheFirstDamage) {
  Bytes cutIdat = Png({kIhdr, kIdat, kIend});
  // Leaves 8 + 25 + 20 = 53 bytes: the IDAT still promises 30 data bytes, but only 20 of its 42
  // bytes remain.
  cutIdat.resize(8 + kIhdr.size() + 20);
  Bytes srgbThenCut = Png({kIhdr, PngChunk("sRGB", {0}), kIdat});
  // Takes the IDAT's 4 CRC bytes and its last 6 data bytes; the sRGB chunk before it stays whole.
  srgbThenCut.resize(srgbThenCut.size() - 10);
  Bytes badSignature = Png({kIhdr, PngChunk("iCCP", Filler(20)), kIdat, kIend});
  for (int i = 0; i < 8; ++i) badSignature[i] = 'x';
  Bytes badCrc = Png({kIhdr, PngChunk("gAMA", {0, 0, 0xB1, 0x8F})});
  badCrc.back() ^= 0xFF;
  struct Case {
    const char* name;
    Bytes file;
    bool want;
  };
  // In the last case the length is 2^32 - 8. Adding 12 in 32 bits would wrap to 4, and the 12
  // bytes present would pass as a whole gAMA chunk.
  const Case cases[] = {
      {"iCCP", Png({kIhdr, PngChunk("iCCP", Filler(20)), kIdat, kIend}), true},
      {"cHRM and pHYs only",
       Png({kIhdr, PngChunk("cHRM", Filler(32)), PngChunk("pHYs", Filler(9)), kIdat, kIend}),
       false},
      {"gAMA alone", Png({kIhdr, PngChunk("gAMA", {0, 0, 0xB1, 0x8F}), kIdat, kIend}), true},
      {"sRGB", Png({kIhdr, PngChunk("sRGB", {0}), kIdat, kIend}), true},
      {"type is case-sensitive", Png({kIhdr, PngChunk("srgb", {0}), kIdat, kIend}), false},
      {"after IEND the scan goes on", Png({kIhdr, kIdat, kIend, PngChunk("gAMA", Filler(4))}),
       true},
      {"IDAT cut short", cutIdat, false},
      {"sRGB before a cut IDAT", srgbThenCut, true},
      {"damaged signature", badSignature, true},
      {"CRCs are not checked", badCrc, true},
      {"one stray byte at the end", Cat({Png({kIhdr, kIdat, kIend}), {0}}), false},
      {"shorter than 10 bytes", Bytes(PngSignature().begin(), PngSignature().end()), false},
      {"9 bytes", Cat({PngSignature(), {0}}), false},
      {"empty", {}, false},
      {"length near 2^32", Png({Bytes{0xFF, 0xFF, 0xFF, 0xF8}, Of("gAMAxxxx")}), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PNGExistColorProfile(c.file), c.want) << c.name;
  }
}

// The colour chunks of a file as libspng reports them.
bool LibspngSeesColourChunk(const Bytes& file) {
  std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx(spng_ctx_new(0), spng_ctx_free);
  EXPECT_EQ(spng_set_png_buffer(ctx.get(), file.data(), file.size()), 0);
  spng_ihdr ihdr;
  // Reading the header first makes a file libspng cannot open fail here, instead of passing as one
  // without colour chunks.
  EXPECT_EQ(spng_get_ihdr(ctx.get(), &ihdr), 0);
  spng_iccp iccp;
  uint8_t intent;
  double gamma;
  // Each getter returns 0 when its chunk is present, and one of the three is enough.
  return spng_get_iccp(ctx.get(), &iccp) == 0 || spng_get_srgb(ctx.get(), &intent) == 0 ||
         spng_get_gama(ctx.get(), &gamma) == 0;
}

TEST(PngExistColorProfileTest, AgreesWithLibspngOnEveryCorpusPng) {
  int files = 0, withProfile = 0;
  for (const auto& entry : std::filesystem::directory_iterator(CORE_CORPUS_DIR "/png")) {
    Bytes file = testing::ReadFileBytes(entry.path());
    bool want = LibspngSeesColourChunk(file);
    EXPECT_EQ(PNGExistColorProfile(file), want) << entry.path().filename();
    ++files;
    withProfile += want;
  }
  // These bounds keep the test from passing without proof: an empty directory, or a corpus where
  // each file gives the same answer, would satisfy the loop above.
  EXPECT_GE(files, 30);
  EXPECT_GT(withProfile, 0);
  EXPECT_LT(withProfile, files);
}

TEST(PngExistColorProfileTest, MalformedCorpusFiles) {
  struct Case {
    const char* file;
    bool want;
  };
  const Case cases[] = {
      {"png-bad-colortype-xc1n0g08.png", true},  // the scan does not judge IHDR
      {"png-bad-crc-xcsn0g01.png", true},        // CRCs are not verified
      {"png-fuzz-1.png", false},                 // IDAT promises more than the file holds
      {"png-truncated.png", false},              // cut inside the first IDAT, no colour chunk
  };
  for (const Case& c : cases) {
    Bytes file = testing::ReadFileBytes(std::string(CORE_CORPUS_DIR "/malformed/") + c.file);
    // An empty buffer scans as false, so without this check it would pass the cases that want
    // false.
    ASSERT_FALSE(file.empty()) << c.file;
    EXPECT_EQ(PNGExistColorProfile(file), c.want) << c.file;
  }
}

TEST(PngChunkTest, ParseTakesViewsAndChecksTheLength) {
  Bytes iend = PngChunk("IEND", {});
  ASSERT_EQ(iend.size(), 12u);
  auto [chunk, err] = ParsePNGChunk(iend);
  ASSERT_FALSE(err);
  EXPECT_EQ(chunk.Length(), 12u);
  EXPECT_EQ(chunk.TypeName(), "IEND");
  EXPECT_TRUE(chunk.Data().empty());
  EXPECT_TRUE(chunk.IsValid());
  EXPECT_FALSE(chunk.IsDirty());
  EXPECT_EQ(chunk.Bytes(), iend);
  EXPECT_EQ(chunk.String(), "<IEND {0} []>");

  // The extra bytes behind the chunk must be left out: Length() is 25, not the buffer's 29.
  Bytes file = Cat({kIhdr, Of("rest")});
  auto [ihdr, ierr] = ParsePNGChunk(file);
  ASSERT_FALSE(ierr);
  EXPECT_EQ(ihdr.Length(), 25u);
  EXPECT_EQ(ihdr.String(), "<IHDR {13} [0 0 0 1 0 0 0 1 8 2 0 0 0]>");
  EXPECT_EQ(ihdr.Data().data(), file.data() + 8);  // a view, not a copy

  Bytes lengthOverflow = {0xFF, 0xFF, 0xFF, 0xFF, 'I', 'D', 'A', 'T', 0, 0, 0, 0};
  // One byte short of 12, too short for a length field, empty, and a length of 2^32 - 1, which
  // plus 12 would wrap to 11 and seem to fit.
  std::vector<Bytes> bad = {Bytes(iend.begin(), iend.end() - 1), {0, 0, 0}, {}, lengthOverflow};
  for (Bytes& b : bad) EXPECT_EQ(ParsePNGChunk(b).err, ErrPNGChunkLength) << b.size();
  EXPECT_EQ(ErrPNGChunkLength.Text(), "LEN ERROR");
}

TEST(PngChunkTest, EditsMarkTheChunkDirtyUntilTheCrcIsRefreshed) {
  Bytes file = PngChunk("tEXt", Of("a=b"));
  auto [chunk, err] = ParsePNGChunk(file);
  ASSERT_FALSE(err);
  // A real copy is needed, since the chunk's views point into `file` and a successful SetType can
  // write there.
  const Bytes original = file;

  EXPECT_EQ(chunk.SetType(Of("abc")), ErrPNGTypeTooShort);
  EXPECT_EQ(chunk.SetType(Of("abcde")), ErrPNGTypeTooLong);
  EXPECT_EQ(ErrPNGTypeTooShort.Text(), "type too short");
  EXPECT_EQ(ErrPNGTypeTooLong.Text(), "type too long");
  EXPECT_FALSE(chunk.IsDirty());
  EXPECT_EQ(chunk.Bytes(), original);

  chunk.SetData(Of("key=value"));
  EXPECT_TRUE(chunk.IsDirty());
  // The stored CRC still belongs to "a=b"; SetData replaces the data and length but not the CRC.
  EXPECT_FALSE(chunk.IsValid());
  Bytes want = PngChunk("tEXt", Of("key=value"));
  EXPECT_EQ(chunk.Bytes(), want);  // already with the right CRC...
  EXPECT_TRUE(chunk.IsDirty());    // ...while the chunk itself stays dirty
  EXPECT_FALSE(chunk.IsValid());
  EXPECT_EQ(file, original);  // the parsed bytes keep the old data

  auto crc = chunk.CRC();
  EXPECT_EQ(BigEndian(crc), BigEndian(std::span(want).last(4)));
  EXPECT_FALSE(chunk.IsDirty());
  EXPECT_TRUE(chunk.IsValid());

  // SetData moved only the data and length to owned storage, so this type is written into `file`,
  // which no longer matches `original` afterwards.
  ASSERT_FALSE(chunk.SetType(Of("zTXt")));
  EXPECT_TRUE(chunk.IsDirty());
  EXPECT_EQ(chunk.TypeName(), "zTXt");
  EXPECT_FALSE(chunk.IsValid());
  chunk.RefreshCRC();
  EXPECT_TRUE(chunk.IsValid());
  EXPECT_TRUE(chunk.IsDirty());  // only CRC() clears the flag
  EXPECT_EQ(chunk.Bytes(), PngChunk("zTXt", Of("key=value")));
}

TEST(PngChunkTest, CorpusChunksCarryValidCrcsExceptTheDamagedOne) {
  Bytes good = testing::ReadFileBytes(CORE_CORPUS_DIR "/png/basn0g01-gray1.png");
  Bytes bad = testing::ReadFileBytes(CORE_CORPUS_DIR "/malformed/png-bad-crc-xcsn0g01.png");
  auto allValid = [](Bytes& file) {
    bool valid = true;
    // Starts behind the 8-byte signature and steps by whole chunks; stray bytes at the end would
    // fail to parse.
    for (size_t pos = 8; pos < file.size();) {
      auto [chunk, err] = ParsePNGChunk(std::span(file).subspan(pos));
      EXPECT_FALSE(err);
      // EXPECT_FALSE only records the failure, and ASSERT_FALSE cannot be used in a lambda that
      // returns a value, so the exit is explicit.
      if (err) return false;
      // Collected instead of returned at once, so the chunks after a bad CRC still get the byte
      // comparison below.
      valid = valid && chunk.IsValid();
      EXPECT_EQ(chunk.Bytes(), Bytes(file.begin() + static_cast<ptrdiff_t>(pos),
                                     file.begin() + static_cast<ptrdiff_t>(pos + chunk.Length())));
      pos += chunk.Length();
    }
    return valid;
  };
  EXPECT_TRUE(allValid(good));
  EXPECT_FALSE(allValid(bad));
}

}  // namespace
}  // namespace core::format
