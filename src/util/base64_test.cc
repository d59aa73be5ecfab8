/*
 * Tests the encoder and decoder against each other by round trips, then each against fixed pairs
 * of bytes and text, including malformed text that must be refused.
 */
#include "util/base64.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace core::util {
namespace {

using namespace std::string_literals;

TEST(Base64Test, RoundTripsEveryTailLengthInBothAlphabets) {
  for (Base64Alphabet alphabet : {Base64Alphabet::kStandard, Base64Alphabet::kUrlSafe}) {
    std::string bytes;
    // Lengths 0 to 39 meet each remainder modulo three at least thirteen times.
    for (int n = 0; n < 40; ++n) {
      const std::string text = EncodeBase64(bytes, alphabet);
      EXPECT_EQ(text.size() % 4, 0u);
      EXPECT_EQ(DecodeBase64(text, alphabet), bytes) << n;
      // Gives 200, 237, then 274 wrapped to 18, so bytes above 127 are covered too.
      bytes.push_back(static_cast<char>(n * 37 + 200));
    }
  }
}

TEST(Base64Test, TheAlphabetsDifferOnlyInTheirLastTwoDigits) {
  struct Case {
    std::string bytes, standard, urlSafe;
  };
  // The s suffix keeps the NUL inside "a\0b". The bytes FB FF split into digits 62, 63 and 60,
  // hence "+/8=".
  const Case cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg=="},
      {"fo", "Zm8=", "Zm8="},
      {"Man", "TWFu", "TWFu"},
      {"\xfb\xff"s, "+/8=", "-_8="},
      {"\xfb\xef\xbe"s, "++++", "----"},
      {"\xff\xff\xff"s, "////", "____"},
      {"a\0b"s, "YQBi", "YQBi"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EncodeBase64(c.bytes, Base64Alphabet::kStandard), c.standard);
    EXPECT_EQ(EncodeBase64(c.bytes, Base64Alphabet::kUrlSafe), c.urlSafe);
    // Texts that differ contain one of the last two digits, which the other alphabet must refuse.
    if (c.standard != c.urlSafe) {
      EXPECT_EQ(DecodeBase64(c.urlSafe, Base64Alphabet::kStandard), std::nullopt) << c.urlSafe;
      EXPECT_EQ(DecodeBase64(c.standard, Base64Alphabet::kUrlSafe), std::nullopt) << c.standard;
    }
  }
}

TEST(Base64Test, DecodesPaddedPiecesAndRefusesBrokenGroups) {
  struct Case {
    std::string text;
    // nullopt means refused, which differs from the empty string that empty text decodes to.
    std::optional<std::string> bytes;
  };
  // "TWE" and "TWF" differ in the bits below the second byte: E (4) leaves them zero, F (5) leaves
  // 0x40.
  const Case cases[] = {
      {"TWFu", "Man"},
      {"TQ==TWE=TWFu", "MMaMan"},  // padded pieces one after another
      {"TWE", "Ma"},               // final group without padding
      {"TQ", "M"},
      {"", ""},
      {"T", std::nullopt},      // one digit encodes nothing
      {"TWFu=", std::nullopt},  // padding after a full group
      {"TQ=", std::nullopt},    // padding that does not fill the group
      {"TQ=A", std::nullopt},
      {"T===", std::nullopt},
      {"TW\r\nFu", std::nullopt},  // line breaks are the caller's business
      {"TW u", std::nullopt},
      {"TR==", std::nullopt},  // set bits below the last byte
      {"TWF", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecodeBase64(c.text, Base64Alphabet::kStandard), c.bytes) << c.text;
  }
}

}  // namespace
}  // namespace core::util
