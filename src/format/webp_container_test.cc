/*
 * Checks the WebP metadata editor in two ways: on RIFF files built byte by byte, and on real
 * encoder output read back by external tools. Vp8l, Vp8 and Vp8x build payloads, Chunk wraps a
 * payload with its header and padding, and Riff wraps the chunks into a file. Results are read
 * back through Payloads, which parses the bytes without the code under test, or through
 * DescribeWebp where the order of chunks, the flags and the canvas matter.
 */
#include "format/webp_container.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "testing/byte_builders.h"
#include "testing/file_text.h"
#include "testing/temp_dir.h"

namespace core::format {
namespace {

using namespace testing::bytes;

// Appends the low `n` bytes of `v`, lowest first: 299 in 3 bytes becomes 2B 01 00.
void PutLE(Bytes& out, uint32_t v, int n) {
  for (int i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The size field holds the length without the pad byte, so a reader must add the padding itself to
// find the next chunk.
Bytes Chunk(std::string_view fourcc, const Bytes& payload) {
  Bytes out = Of(fourcc);
  PutLE(out, static_cast<uint32_t>(payload.size()), 4);
  out.insert(out.end(), payload.begin(), payload.end());
  if (payload.size() % 2 == 1) out.push_back(0);
  return out;
}

// The RIFF size counts "WEBP" and the chunks but not the first 8 bytes, so it is the file size
// less 8.
Bytes Riff(std::initializer_list<Bytes> chunks) {
  Bytes body = Of("WEBP");
  for (const Bytes& c : chunks) body = Cat({body, c});
  Bytes out = Of("RIFF");
  PutLE(out, static_cast<uint32_t>(body.size()), 4);
  return Cat({out, body});
}

// A lossless header for w x h, then some bitstream bytes.
Bytes Vp8l(uint32_t w, uint32_t h, bool alpha) {
  Bytes p = {0x2F};
  // Both sides are stored less one, in 14 bits each: 300 x 17 is written as 299 and 16. Bit 28 is
  // the alpha hint, and the three version bits above it stay 0.
  PutLE(p, (w - 1) | ((h - 1) << 14) | (alpha ? 1u << 28 : 0), 4);
  return Cat({p, Filler(6)});  // odd: the chunk needs a pad byte
}

// A lossy key frame header for w x h, then some bitstream bytes.
Bytes Vp8(uint32_t w, uint32_t h) {
  // The lowest bit of the first byte is 0, which marks a key frame; the start code follows the
  // 3-byte frame tag.
  Bytes p = {0x10, 0x02, 0x00, 0x9D, 0x01, 0x2A};
  PutLE(p, w, 2);
  PutLE(p, h, 2);
  return Cat({p, Filler(12)});
}

// The 10-byte VP8X payload: the flags, three reserved bytes, then width and height less one in 3
// bytes each.
Bytes Vp8x(uint8_t flags, uint32_t w, uint32_t h) {
  Bytes p = {flags, 0, 0, 0};
  PutLE(p, w - 1, 3);
  PutLE(p, h - 1, 3);
  return p;
}

const Bytes kIcc = Filler(131, 7);  // odd, so ICCP is padded
// A little-endian TIFF start and filler, 24 bytes in all; being even, it needs no padding, unlike
// kIcc.
const Bytes kExif = Cat({Of("II*"), Bytes{0}, Filler(20, 3)});

// Every chunk's payload of `webp` by type, and checks the RIFF size against the file.
std::vector<std::pair<std::string, Bytes>> Payloads(const Bytes& webp) {
  // Holds for results of the editor, since it pads every chunk it writes.
  EXPECT_EQ(webp.size() % 2, 0u);
  EXPECT_EQ(webp[4] | webp[5] << 8 | webp[6] << 16 | uint32_t{webp[7]} << 24, webp.size() - 8);
  std::vector<std::pair<std::string, Bytes>> out;
  for (size_t pos = 12; pos + 8 <= webp.size();) {
    const uint32_t n =
        webp[pos + 4] | webp[pos + 5] << 8 | webp[pos + 6] << 16 | uint32_t{webp[pos + 7]} << 24;
    out.emplace_back(std::string(webp.begin() + pos, webp.begin() + pos + 4),
                     Bytes(webp.begin() + pos + 8, webp.begin() + pos + 8 + n));
    // Steps over the pad byte of an odd payload; without it, the next type would be read one byte
    // too early.
    pos += 8 + n + n % 2;
  }
  return out;
}

TEST(WebpContainerTest, SimpleFilesBecomeExtendedWithCanvasAndAlphaFromTheBitstream) {
  // A width of 16384 is the largest the lossless header can hold: less one it is 16383, which
  // fills all 14 bits.
  struct Case {
    const char* name;
    Bytes image;
    const char* fourcc;
    uint32_t w, h;
    uint8_t alpha;
  } cases[] = {
      {"lossless with alpha", Vp8l(300, 17, true), "VP8L", 300, 17, kWebpFlagAlpha},
      {"lossless opaque", Vp8l(16384, 1, false), "VP8L", 16384, 1, 0},
      {"lossy", Vp8(640, 480), "VP8 ", 640, 480, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [out, err] = AddWebpMetadata(Riff({Chunk(c.fourcc, c.image)}), kIcc, kExif);
    ASSERT_FALSE(err) << err.Text();
    auto payloads = Payloads(out);
    ASSERT_EQ(payloads.size(), 4u);
    EXPECT_EQ(payloads[0].first, "VP8X");
    // The expected header is built from the case's own numbers, so a wrong canvas, a lost alpha
    // flag or a non-zero reserved byte fails here.
    EXPECT_EQ(payloads[0].second, Vp8x(kWebpFlagIcc | kWebpFlagExif | c.alpha, c.w, c.h));
    EXPECT_EQ(payloads[1], std::pair(std::string("ICCP"), kIcc));
    EXPECT_EQ(payloads[2], std::pair(std::string(c.fourcc), c.image));
    EXPECT_EQ(payloads[3], std::pair(std::string("EXIF"), kExif));
  }
}

TEST(WebpContainerTest, ExtendedFileKeepsCanvasAndFlagsAndReplacesOnlyWhatIsGiven) {
  // These bits add up to 0x36; the EXIF flag, 0x08, is left out so that its arrival can be seen as
  // 0x3E below.
  const uint8_t flags = kWebpFlagAnimation | kWebpFlagAlpha | kWebpFlagXmp | kWebpFlagIcc;
  const Bytes oldIcc = Filler(40, 90);
  const Bytes animated =
      Riff({Chunk("VP8X", Vp8x(flags, 1000, 20)), Chunk("ICCP", oldIcc), Chunk("ANIM", Filler(6)),
            Chunk("ANMF", Filler(33)), Chunk("ANMF", Filler(21)), Chunk("XMP ", Filler(9))});
  // New EXIF only: the file's profile stays, EXIF lands after the last frame, before XMP.
  auto [out, err] = AddWebpMetadata(animated, {}, kExif);
  ASSERT_FALSE(err) << err.Text();
  auto layout = DescribeWebp(out);
  ASSERT_FALSE(layout.err);
  EXPECT_EQ(layout.value.chunks,
            (std::vector<std::string>{"VP8X", "ICCP", "ANIM", "ANMF", "ANMF", "EXIF", "XMP "}));
  EXPECT_EQ(layout.value.flags, flags | kWebpFlagExif);
  EXPECT_EQ(layout.value.canvasWidth, 1000u);
  EXPECT_EQ(layout.value.canvasHeight, 20u);
  EXPECT_EQ(Payloads(out)[1].second, oldIcc);

  // A new profile replaces the old one; adding the same again changes nothing.
  auto [again, err2] = AddWebpMetadata(out, kIcc, kExif);
  ASSERT_FALSE(err2);
  EXPECT_EQ(Payloads(again)[1].second, kIcc);
  EXPECT_EQ(DescribeWebp(again).value.chunks, layout.value.chunks);
  auto [twice, err3] = AddWebpMetadata(again, kIcc, kExif);
  ASSERT_FALSE(err3);
  EXPECT_EQ(twice, again);
}

TEST(WebpContainerTest, RejectsDamagedFiles) {
  // 32 bytes: the 12-byte RIFF header, an 8-byte chunk header, 11 payload bytes and a pad byte.
  // The RIFF size is 24.
  const Bytes good = Riff({Chunk("VP8L", Vp8l(4, 4, false))});
  Bytes longRiff = good;
  // The size becomes 26 and claims 34 bytes where the file has 32.
  longRiff[4] += 2;
  Bytes overrun = good;
  // The chunk now claims 255 bytes where 12 are left.
  overrun[16] = 0xFF;  // the VP8L chunk's size
  Bytes leftover = Riff({Chunk("VP8L", Vp8l(4, 4, false)), Of("ab")});
  Bytes notKey = Vp8(4, 4);
  notKey[0] |= 1;
  Bytes badVersion = Vp8l(4, 4, false);
  // Byte 4 holds bits 24 to 31 of the header word, so 0x20 sets bit 29, the lowest version bit.
  badVersion[4] |= 0x20;
  Bytes zeroWidth = Vp8(0, 4);
  struct Case {
    const char* name;
    Bytes file;
  } cases[] = {
      {"empty", {}},
      {"only the RIFF header", Bytes(good.begin(), good.begin() + 11)},
      {"not WEBP", Cat({Bytes(good.begin(), good.begin() + 8), Of("WAVE"),
                        Bytes(good.begin() + 12, good.end())})},
      {"RIFF size beyond the file", longRiff},
      {"chunk beyond the RIFF size", overrun},
      {"bytes that are no chunk", leftover},
      {"lossy inter frame", Riff({Chunk("VP8 ", notKey)})},
      {"lossy zero width", Riff({Chunk("VP8 ", zeroWidth)})},
      {"lossless version", Riff({Chunk("VP8L", badVersion)})},
      {"lossless signature", Riff({Chunk("VP8L", Filler(9))})},
      {"short VP8X", Riff({Chunk("VP8X", Filler(9)), Chunk("VP8L", Vp8l(4, 4, false))})},
      {"VP8X without image", Riff({Chunk("VP8X", Vp8x(0, 4, 4)), Chunk("XMP ", Filler(4))})},
      {"no chunks", Riff({})},
      {"unknown first chunk", Riff({Chunk("ALPH", Filler(4)), Chunk("VP8 ", Vp8(4, 4))})},
  };
  for (const Case& c : cases) {
    // Both blocks are given, so a refusal comes from the file and not from a lack of anything to
    // add.
    auto [out, err] = AddWebpMetadata(c.file, kIcc, kExif);
    EXPECT_TRUE(err) << c.name;
    EXPECT_TRUE(out.empty()) << c.name;
  }
  // Bytes behind the RIFF size are not part of the file; a last pad byte may be missing.
  Bytes trailing = Cat({good, Of("junk")});
  EXPECT_FALSE(AddWebpMetadata(trailing, kIcc, {}).err);
  Bytes unpadded = Riff({Chunk("VP8L", Vp8l(4, 4, false))});
  unpadded.pop_back();
  // The RIFF size must shrink with the file, from 24 to 23; otherwise the file would be refused
  // for its RIFF size before the missing pad byte was reached.
  unpadded[4] -= 1;
  auto [out, err] = AddWebpMetadata(unpadded, kIcc, {});
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(DescribeWebp(out).value.chunks, (std::vector<std::string>{"VP8X", "ICCP", "VP8L"}));
}

// Returns what the command printed, with its error output mixed in so that a failed expectation
// can show it. The exit status is not looked at, and a command that cannot be started gives an
// empty text.
std::string Shell(const std::string& command) {
  std::string out;
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  pclose(p);
  return out;
}

// The encoder's own output, edited, read back by the WebP muxer and by a metadata reader.
TEST(WebpContainerTest, RealToolsReadTheProfileAndExifBack) {
  // Besides this encoder, the test needs webpmux, exiftool and identify on the path, and the
  // profile file below.
  const std::string cwebp = CORE_SOURCE_DIR "/tools/bin/cwebp";
  const std::string icc = "/usr/share/color/icc/compatibleWithAdobeRGB1998.icc";
  testing::TempDir dir;
  for (const char* mode : {"-lossless", "-q 70"}) {
    SCOPED_TRACE(mode);
    const std::string plain = dir.Path("plain.webp");
    Shell(cwebp + " " + mode + " -o " + plain + " -- " CORE_CORPUS_DIR "/png/basn6a08-rgba8.png");
    const Bytes encoded = testing::ReadFileBytes(plain);
    ASSERT_FALSE(encoded.empty()) << "cwebp wrote nothing";
    const Bytes profile = testing::ReadFileBytes(icc);
    // A big-endian TIFF block of 26 bytes: IFD0 at offset 8 with one entry, tag 0x0112
    // (orientation), type 3 (a 16-bit number), count 1, value 1, then a next-IFD field of 0. Value
    // 1 is what exiftool prints as "Horizontal (normal)".
    Bytes tiff = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0,
                  3,   0,   0, 0,  1, 0, 1, 0, 0, 0, 0,    0,    0};
    auto [out, err] = AddWebpMetadata(encoded, profile, tiff);
    ASSERT_FALSE(err) << err.Text();
    const std::string tagged = dir.Write("tagged.webp", out);

    const std::string info = Shell("webpmux -info " + tagged);
    EXPECT_NE(info.find("ICC profile"), std::string::npos) << info;
    EXPECT_NE(info.find("EXIF metadata"), std::string::npos) << info;
    EXPECT_NE(info.find("ICC profile data: " + std::to_string(profile.size())), std::string::npos)
        << info;
    Shell("webpmux -get icc " + tagged + " -o " + dir.Path("icc.out"));
    // The profile must come back byte for byte, without the pad byte an odd length would add.
    EXPECT_EQ(testing::ReadFileBytes(dir.Path("icc.out")), profile);
    const std::string tags =
        Shell("exiftool -s -ProfileDescription -Orientation -ImageSize " + tagged);
    EXPECT_NE(tags.find("Adobe RGB"), std::string::npos) << tags;
    EXPECT_NE(tags.find("Horizontal (normal)"), std::string::npos) << tags;
    // The size read from the untouched file must also be the one reported for the edited file.
    EXPECT_NE(tags.find(Shell("identify -format %wx%h " + plain)), std::string::npos) << tags;
  }
}

}  // namespace
}  // namespace core::format
