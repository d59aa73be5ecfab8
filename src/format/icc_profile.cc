/*
 * Extracts ICC profiles from parsed JPEG segments or raw PNG bytes, and moves them between JPEGs
 * as whole segments. The JPEG functions all recognise a piece through IsJpegIccSegment; reading
 * then orders the pieces by number, while copying keeps file order and does not check the numbers.
 * The PNG path checks the chunk's prefix and hands the rest to Inflate, which bounds the output.
 * Failures return an empty profile with the error.
 */
#include "format/icc_profile.h"

#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <string_view>

#include "format/png_layout.h"

namespace core::format {
namespace {

// A profile must fit JPEG's form, 255 segments of at most 65519 bytes (about 16 MB); real
// profiles, printer profiles with large tables included, stay well below that. Without a cap a
// small iCCP chunk could inflate to gigabytes.
static_assert(kMaxIccProfileSize >= 255u * 65519u);

constexpr uint8_t kMarkerApp2 = 0xE2;
// The explicit length keeps the closing NUL: 11 characters and the NUL make 12.
constexpr std::string_view kIccKey{"ICC_PROFILE\0", 12};
constexpr size_t kMaxPngProfileName = 79;

util::Error Damaged(std::string_view what) {
  return util::Error::New(fmt::format("damaged ICC profile: {}", what));
}

// Inflates a zlib stream into at most `cap` bytes.
util::Result<std::vector<uint8_t>> Inflate(std::span<const uint8_t> in, size_t cap) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return {{}, Damaged("zlib could not start")};
  std::vector<uint8_t> out;
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  int rc = Z_OK;
  while (rc == Z_OK) {
    // Output may grow to cap + 1 bytes; that one extra byte tells a profile above the cap from one
    // exactly at it.
    if (out.size() >= cap + 1) break;
    const size_t before = out.size();
    const size_t step = std::min<size_t>(64u << 10, cap + 1 - before);
    out.resize(before + step);
    z.next_out = out.data() + before;
    z.avail_out = static_cast<uInt>(step);
    rc = inflate(&z, Z_NO_FLUSH);
    // Drops the part of this step that zlib left unwritten, so the size is the true output length.
    out.resize(before + step - z.avail_out);
  }
  inflateEnd(&z);
  // Checked before rc, because a loop stopped by the cap can leave rc at Z_OK, which would be
  // reported as a damaged stream.
  if (out.size() > cap) return {{}, Damaged("profile too large")};
  if (rc != Z_STREAM_END) return {{}, Damaged("deflate stream")};
  return {std::move(out), {}};
}

}  // namespace

bool IsJpegIccSegment(const JPGChunk& chunk) {
  const std::span<const uint8_t> d = chunk.Data();
  return chunk.Type() == kMarkerApp2 && d.size() >= kIccKey.size() &&
         std::memcmp(d.data(), kIccKey.data(), kIccKey.size()) == 0;
}

bool HasJpegIccSegments(const JPGChunks& chunks) {
  return std::any_of(chunks.Chunks.begin(), chunks.Chunks.end(),
                     [](const auto& c) { return IsJpegIccSegment(*c); });
}

void CopyJpegIccSegments(const JPGChunks& from, JPGChunks& to) {
  std::vector<std::unique_ptr<JPGChunk>> copies;
  for (const auto& chunk : from.Chunks) {
    if (!IsJpegIccSegment(*chunk)) continue;
    auto copy = std::make_unique<JPGChunk>();
    copy->SetType(kMarkerApp2);
    copy->SetData(chunk->Data());
    copies.push_back(std::move(copy));
  }
  // Returns before the erase below, so `to` keeps its own profile when there is nothing to replace
  // it.
  if (copies.empty()) return;
  std::erase_if(to.Chunks, [](const std::unique_ptr<JPGChunk>& c) { return IsJpegIccSegment(*c); });
  // Searched after the erase, which would invalidate an earlier iterator. Without any other
  // segment this is the end of the list.
  auto at = std::find_if(to.Chunks.begin(), to.Chunks.end(), [](const auto& c) {
    return c->Type() != 0xD8 && c->Type() != 0xE0 && c->Type() != 0xE1;
  });
  to.Chunks.insert(at, std::make_move_iterator(copies.begin()),
                   std::make_move_iterator(copies.end()));
}

util::Result<std::vector<uint8_t>> JpegIccProfile(const JPGChunks& chunks) {
  std::vector<std::span<const uint8_t>> parts;
  size_t count = 0;
  for (const auto& chunk : chunks.Chunks) {
    const std::span<const uint8_t> d = chunk->Data();
    if (!IsJpegIccSegment(*chunk) || d.size() < kIccKey.size() + 2) continue;
    const size_t seq = d[kIccKey.size()];
    const size_t n = d[kIccKey.size() + 1];
    if (parts.empty()) {
      // The first piece fixes the count. A count of 0 leaves no slots, but then every sequence
      // number fails the range check below.
      count = n;
      parts.resize(count);
    }
    if (n != count) return {{}, Damaged("segment counts differ")};
    if (seq == 0 || seq > count) return {{}, Damaged("segment number out of range")};
    // An empty span marks a slot not yet filled, both here and in the join below.
    if (!parts[seq - 1].empty()) return {{}, Damaged("segment repeated")};
    parts[seq - 1] = d.subspan(kIccKey.size() + 2);
    // An empty segment would read as missing below.
    if (parts[seq - 1].empty()) return {{}, Damaged("empty segment")};
  }
  std::vector<uint8_t> profile;
  for (const auto& part : parts) {
    if (part.empty()) return {{}, Damaged("segment missing")};
    profile.insert(profile.end(), part.begin(), part.end());
  }
  return {std::move(profile), {}};
}

util::Result<std::vector<uint8_t>> PngIccProfile(std::span<const uint8_t> png) {
  for (const PngChunkView& c : ListPngChunks(png).chunks) {
    if (c.type == "IDAT") break;
    if (c.type != "iCCP") continue;
    if (c.data.empty()) return {{}, Damaged("iCCP name")};
    // At most 80 bytes are searched: a name of 79 and its NUL.
    const size_t limit = std::min(c.data.size(), kMaxPngProfileName + 1);
    const auto* nul = static_cast<const uint8_t*>(std::memchr(c.data.data(), 0, limit));
    if (nul == nullptr || nul == c.data.data()) return {{}, Damaged("iCCP name")};
    // With the name "ICC" the NUL is at 3, the method at 4 and the stream starts at 5.
    const size_t method = static_cast<size_t>(nul - c.data.data()) + 1;
    if (method >= c.data.size() || c.data[method] != 0) {
      return {{}, Damaged("iCCP compression method")};
    }
    return Inflate(c.data.subspan(method + 1), kMaxIccProfileSize);
  }
  return {{}, {}};
}

}  // namespace core::format
