#include "format/avif_header.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "testing/byte_builders.h"

namespace core::format {
namespace {

using testing::bytes::Bytes;
using testing::bytes::Cat;
using testing::bytes::Of;
using testing::bytes::PutBE32;

// Sized once and filled by copies: GCC 12 takes growing inserts here for reads out of bounds.
Bytes Box(std::string_view type, const Bytes& payload) {
  const size_t size = payload.size() + 8;
  Bytes out(size);
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(size >> (24 - 8 * i));
  std::copy(type.begin(), type.end(), out.begin() + 4);
  std::copy(payload.begin(), payload.end(), out.begin() + 8);
  return out;
}

Bytes Be32(uint32_t v) {
  Bytes out;
  PutBE32(out, v);
  return out;
}

Bytes FullBox(std::string_view type, uint8_t version, uint8_t flags, const Bytes& payload) {
  return Box(type, Cat({{version, 0, 0, flags}, payload}));
}

Bytes Ftyp(std::string_view major, std::initializer_list<std::string_view> compatible) {
  Bytes p = Cat({Of(major), Be32(0)});
  for (std::string_view c : compatible) p = Cat({p, Of(c)});
  return Box("ftyp", p);
}

Bytes Filler() { return Bytes(20, 0); }

Bytes Ispe(uint32_t w, uint32_t h) { return FullBox("ispe", 0, 0, Cat({Be32(w), Be32(h)})); }

// A still image as the encoder writes one: item 1 is primary and has properties 1 (an alpha
// item's size, to be passed over) and 2; item 2 has property 1.
Bytes Still(const Bytes& ftyp, uint32_t w, uint32_t h) {
  const Bytes ipco = Box("ipco", Cat({Ispe(7, 7), Ispe(w, h), Box("pixi", {0, 1, 8})}));
  // version 0, 8-bit indices: item 1 -> {2 essential, 3}, item 2 -> {1}.
  const Bytes ipma = FullBox("ipma", 0, 0, Cat({Be32(2), {0, 1, 2, 0x82, 0x03}, {0, 2, 1, 0x81}}));
  const Bytes meta = FullBox("meta", 0, 0,
                             Cat({FullBox("hdlr", 0, 0, Filler()), FullBox("pitm", 0, 0, {0, 1}),
                                  Box("iprp", Cat({ipco, ipma}))}));
  return Cat({ftyp, meta, Box("mdat", Bytes(20, 0xAB))});
}

TEST(AvifHeaderTest, ReadsThePrimaryItemsSizeAndTheBrand) {
  struct Case {
    const char* name;
    Bytes ftyp;
    bool sequence;
  };
  const Case cases[] = {
      {"major avif", Ftyp("avif", {"mif1", "miaf"}), false},
      {"compatible avif", Ftyp("mif1", {"avif", "miaf"}), false},
      {"sequence", Ftyp("avis", {"msf1", "miaf"}), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file = Still(c.ftyp, 640, 480);
    EXPECT_TRUE(IsAvif(file));
    auto [header, err] = ReadAvifHeader(file);
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(header.width, 640u);
    EXPECT_EQ(header.height, 480u);
    EXPECT_EQ(header.sequence, c.sequence);
  }
}

TEST(AvifHeaderTest, WideIndicesAndLongItemIds) {
  const Bytes ipco = Box("ipco", Cat({Ispe(3, 4)}));
  // version 1 (32-bit item ids), flag 1 (16-bit indices): item 70000 -> {1}.
  const Bytes ipma = FullBox("ipma", 1, 1, Cat({Be32(1), Be32(70000), {1, 0x80, 0x01}}));
  const Bytes meta = FullBox(
      "meta", 0, 0, Cat({FullBox("pitm", 1, 0, Be32(70000)), Box("iprp", Cat({ipco, ipma}))}));
  auto [header, err] = ReadAvifHeader(Cat({Ftyp("avif", {}), meta}));
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(header.width, 3u);
  EXPECT_EQ(header.height, 4u);
}

TEST(AvifHeaderTest, RefusesWhatIsNoReadableAvif) {
  const Bytes good = Still(Ftyp("avif", {"mif1"}), 10, 20);
  Bytes cutInMeta(good.begin(), good.begin() + 60);
  // An entry count far beyond the data, and no size property for the primary item.
  const Bytes meta = FullBox(
      "meta", 0, 0,
      Cat({FullBox("pitm", 0, 0, {0, 1}),
           Box("iprp", Cat({Box("ipco", Box("pixi", {0})),
                            FullBox("ipma", 0, 0, Cat({Be32(0xFFFFFFFF), {0, 1, 1, 0x81}}))}))}));
  Bytes heic = Still(Ftyp("heic", {"mif1", "heic"}), 10, 20);
  Bytes zero = Still(Ftyp("avif", {}), 0, 20);
  struct Case {
    const char* name;
    Bytes bytes;
    const char* err;
  };
  const Case cases[] = {
      {"empty", {}, "avif: no file type box"},
      {"a JPEG", {0xFF, 0xD8, 0xFF, 0xE0}, "avif: no file type box"},
      {"another brand", heic, "avif: not an AVIF brand"},
      {"meta cut off", cutInMeta, "avif: box runs past its end"},
      {"zero width", zero, "avif: zero image size"},
      {"no meta", Ftyp("avif", {}), "avif: no meta box"},
      {"no size property", Cat({Ftyp("avif", {}), meta}), "avif: no size of the primary item"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [header, err] = ReadAvifHeader(c.bytes);
    EXPECT_EQ(err.Text(), c.err);
  }
  EXPECT_FALSE(IsAvif(heic));
  // A box after the meta box that a short read cut off does not hide the header.
  auto [header, err] = ReadAvifHeader(Bytes(good.begin(), good.end() - 5));
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(header.height, 20u);
}

}  // namespace
}  // namespace core::format
