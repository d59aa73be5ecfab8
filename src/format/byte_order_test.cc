/*
 * Checks the bounds-checked number access on small fixed arrays: reads of several widths in both
 * orders, writes in place, and appends. Expected values are spelled out as literals, so a mistake
 * shared by reading and writing cannot hide behind a round trip. Refused accesses matter as much
 * as good ones: reads must give nullopt and writes must leave the array alone.
 */
#include "format/byte_order.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace core::format {
namespace {

constexpr ByteOrder kBig = ByteOrder::kBigEndian;
constexpr ByteOrder kLittle = ByteOrder::kLittleEndian;

TEST(ByteOrderTest, ReadsEachWidthInBothOrdersAndNothingPastTheEnd) {
  const std::array<uint8_t, 5> b = {0x12, 0x34, 0x56, 0x78, 0x9A};
  struct Case {
    size_t at, width;
    ByteOrder order;
    std::optional<uint32_t> want;
  };
  // With 5 bytes, offset 4 and width 2 fail because only 1 byte is left, and offset 5 passes the
  // offset test but has 0 left. The largest size_t is refused before anything is added to it; a
  // wrapped sum would be 1 and look valid.
  const Case cases[] = {
      {0, 2, kBig, 0x1234},
      {0, 2, kLittle, 0x3412},
      {1, 3, kBig, 0x345678},
      {1, 3, kLittle, 0x785634},
      {1, 4, kBig, 0x3456789A},
      {1, 4, kLittle, 0x9A785634},
      {3, 2, kBig, 0x789A},
      {4, 2, kBig, std::nullopt},
      {2, 4, kLittle, std::nullopt},
      {5, 1, kBig, std::nullopt},
      {0, 5, kBig, std::nullopt},                                   // wider than 32 bits
      {std::numeric_limits<size_t>::max(), 2, kBig, std::nullopt},  // no wrap of at + width
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadUnsigned(b, c.at, c.width, c.order), c.want) << c.at << " " << c.width;
  }
  EXPECT_EQ(Read16(b, 0, kBig), 0x1234);
  EXPECT_EQ(Read32(b, 0, kLittle), 0x78563412u);
  EXPECT_EQ(ReadBE32(b, 2), std::nullopt);
}

TEST(ByteOrderTest, WritesInPlaceOrNotAtAllAndAppendsTheLowBytes) {
  std::array<uint8_t, 6> b{};
  EXPECT_TRUE(Write32(b, 1, 0x01020304, kBig));
  EXPECT_TRUE(Write16(b, 4, 0xA0B0, kLittle));
  EXPECT_EQ(b, (std::array<uint8_t, 6>{0, 1, 2, 3, 0xB0, 0xA0}));
  const std::array<uint8_t, 6> before = b;
  // Offset 3 leaves 3 of the 6 bytes, one too few for 4, so not even the bytes that would fit may
  // change.
  EXPECT_FALSE(Write32(b, 3, 0xFFFFFFFF, kBig));  // would reach past the end
  EXPECT_EQ(b, before);
  for (ByteOrder order : {kBig, kLittle}) {
    std::array<uint8_t, 4> round{};
    ASSERT_TRUE(Write32(round, 0, 0xDEADBEEF, order));
    EXPECT_EQ(Read32(round, 0, order), 0xDEADBEEFu);
  }
  std::vector<uint8_t> out;
  // The low 3 bytes, 22 33 44, go out lowest first, then the low 2 bytes highest first, behind
  // what `out` already holds.
  AppendUnsigned(out, 3, 0x11223344, kLittle);
  AppendUnsigned(out, 2, 0x11223344, kBig);
  EXPECT_EQ(out, (std::vector<uint8_t>{0x44, 0x33, 0x22, 0x33, 0x44}));
}

}  // namespace
}  // namespace core::format
