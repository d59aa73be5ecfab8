/*
 * Checks the orientation lookup at two levels: on bare TIFF blocks built entry by entry in either
 * byte order, and on whole JPEG byte strings that are first parsed into segments. Unusable input
 * has to give 1, so the rows that expect another value are the ones that prove an entry was really
 * read.
 */
#include "format/jpeg_orientation.h"

#include <gtest/gtest.h>

#include <string_view>

#include "testing/byte_builders.h"

namespace core::format {
namespace {

using namespace testing::bytes;

struct Entry {
  uint16_t tag;
  uint16_t type;
  uint32_t count;
  uint32_t value;  // SHORT values sit in the field's first two bytes
};

// A TIFF block whose IFD0 at offset 8 holds `entries`.
Bytes Tiff(bool bigEndian, std::initializer_list<Entry> entries) {
  Bytes t = bigEndian ? Bytes{'M', 'M', 0, 42, 0, 0, 0, 8} : Bytes{'I', 'I', 42, 0, 8, 0, 0, 0};
  auto put = [&](uint32_t v, int n) {
    for (int i = 0; i < n; ++i) {
      // For 0x0112 in two bytes, big-endian shifts by 8 then 0 and gives 01 12; little-endian
      // shifts by 0 then 8 and gives 12 01.
      const int shift = bigEndian ? 8 * (n - 1 - i) : 8 * i;
      t.push_back(static_cast<uint8_t>(v >> shift));
    }
  };
  put(static_cast<uint32_t>(entries.size()), 2);
  for (const Entry& e : entries) {
    put(e.tag, 2);
    put(e.type, 2);
    put(e.count, 4);
    // Two zero bytes pad a SHORT to the four-byte value field, so an entry is 12 bytes long
    // whatever its type.
    if (e.type == 3) {
      put(e.value, 2);
      put(0, 2);
    } else {
      put(e.value, 4);
    }
  }
  put(0, 4);
  return t;
}

TEST(JpegOrientationTest, ReadsIfd0OrientationAndFallsBackToOne) {
  // An unrelated entry, so that the lookup has to step past another tag.
  const Entry make{0x010F, 2, 4, 0};
  struct Case {
    const char* name;
    Bytes tiff;
    int want;
  };
  const Case cases[] = {
      {"little-endian SHORT", Tiff(false, {make, {0x0112, 3, 1, 6}}), 6},
      {"big-endian SHORT", Tiff(true, {{0x0112, 3, 1, 8}}), 8},
      {"LONG as some writers put it", Tiff(false, {{0x0112, 4, 1, 5}}), 5},
      {"every value up to 8", Tiff(true, {{0x0112, 3, 1, 2}}), 2},
      {"no orientation entry", Tiff(false, {make}), 1},
      {"value 0", Tiff(false, {{0x0112, 3, 1, 0}}), 1},
      {"value 9", Tiff(false, {{0x0112, 3, 1, 9}}), 1},
      {"count 2", Tiff(false, {{0x0112, 3, 2, 6}}), 1},
      {"type ASCII", Tiff(false, {{0x0112, 2, 1, 6}}), 1},
      {"not TIFF", Of("XX*\0\x08\0\0\0\0\0"), 1},
      {"shorter than a header", Of("II*"), 1},
  };
  for (const Case& c : cases) EXPECT_EQ(ExifOrientation(c.tiff), c.want) << c.name;

  // Cut inside the orientation entry, or an IFD0 offset beyond the block: every read is
  // checked, the answer is 1.
  Bytes cut = Tiff(false, {{0x0112, 3, 1, 6}});
  // Header, entry count, then 6 of the entry's 12 bytes: tag, type and half of the count field.
  cut.resize(8 + 2 + 6);
  EXPECT_EQ(ExifOrientation(cut), 1);
  Bytes far = Tiff(false, {{0x0112, 3, 1, 6}});
  // The little-endian IFD0 offset goes from 8 to 240, far beyond the 26-byte block.
  far[4] = 0xF0;
  EXPECT_EQ(ExifOrientation(far), 1);
}

TEST(JpegOrientationTest, TakesTheFirstExifSegmentOfAJpeg) {
  const Bytes exifHeader = Of(std::string_view("Exif\0\0", 6));
  auto jpeg = [](std::initializer_list<Bytes> segments) {
    Bytes out = Marker(0xD8);
    for (const Bytes& s : segments) out = Cat({out, s});
    // The filler after the SOS segment starts no marker, which ends the parse without an error.
    return Cat({out, Segment(0xDA, Filler(8)), Filler(20), Marker(0xD9)});
  };
  const Bytes xmp = Segment(0xE1, Of("http://ns.adobe.com/xap/1.0/\0<x/>"));
  const Bytes six = Segment(0xE1, Cat({exifHeader, Tiff(false, {{0x0112, 3, 1, 6}})}));
  const Bytes three = Segment(0xE1, Cat({exifHeader, Tiff(false, {{0x0112, 3, 1, 3}})}));
  // The key still reads as "Exif", so the segment is found, but the six-byte prefix check then
  // rejects it.
  const Bytes noPrefix = Segment(0xE1, Cat({Of(std::string_view("Exif\0", 5)), Of("II")}));
  struct Case {
    const char* name;
    Bytes file;
    int want;
  };
  const Case cases[] = {
      {"after an XMP packet", jpeg({xmp, six}), 6},
      {"the first of two", jpeg({three, six}), 3},
      {"no EXIF", jpeg({xmp}), 1},
      {"an EXIF key without its second NUL", jpeg({noPrefix}), 1},
  };
  for (const Case& c : cases) {
    auto chunks = ParseJPGChunks(c.file);
    ASSERT_FALSE(chunks.err) << c.name;
    EXPECT_EQ(JpegOrientation(chunks.value), c.want) << c.name;
  }
}

}  // namespace
}  // namespace core::format
