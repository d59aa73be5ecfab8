#include "format/avif_header.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string_view>
#include <vector>

namespace core::format {
namespace {

using Bytes = std::span<const uint8_t>;

util::Error Invalid(std::string_view why) { return util::Error::New(fmt::format("avif: {}", why)); }

uint32_t Be32(Bytes b, size_t at) {
  return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) |
         b[at + 3];
}
uint16_t Be16(Bytes b, size_t at) { return static_cast<uint16_t>((b[at] << 8) | b[at + 1]); }

struct Box {
  std::string_view type;
  Bytes payload;
};

// The boxes that `bytes` holds one after another. A box whose size runs past `bytes` ends the
// list with an error; a size of 0 means "to the end".
util::Result<std::vector<Box>> Boxes(Bytes bytes) {
  std::vector<Box> boxes;
  size_t at = 0;
  while (bytes.size() - at >= 8) {
    uint64_t size = Be32(bytes, at);
    size_t header = 8;
    if (size == 1) {
      if (bytes.size() - at < 16) return {boxes, Invalid("box size cut off")};
      size = (uint64_t{Be32(bytes, at + 8)} << 32) | Be32(bytes, at + 12);
      header = 16;
    } else if (size == 0) {
      size = bytes.size() - at;
    }
    if (size < header || size > bytes.size() - at) return {boxes, Invalid("box runs past its end")};
    const auto* type = reinterpret_cast<const char*>(bytes.data() + at + 4);
    boxes.push_back({std::string_view(type, 4), bytes.subspan(at + header, size - header)});
    at += size;
  }
  return {boxes, {}};
}

const Box* Find(const std::vector<Box>& boxes, std::string_view type) {
  auto it = std::find_if(boxes.begin(), boxes.end(), [&](const Box& b) { return b.type == type; });
  return it == boxes.end() ? nullptr : &*it;
}

// A box's children, when the box has a version and flags word first ("full box") or not.
util::Result<std::vector<Box>> Children(const Box& box, bool fullBox) {
  if (fullBox && box.payload.size() < 4) return {{}, Invalid(fmt::format("short {}", box.type))};
  return Boxes(box.payload.subspan(fullBox ? 4 : 0));
}

std::optional<uint32_t> PrimaryItem(const Box& pitm) {
  const Bytes p = pitm.payload;
  if (p.size() < 6) return std::nullopt;
  if (p[0] == 0) return Be16(p, 4);
  if (p.size() < 8) return std::nullopt;
  return Be32(p, 4);
}

// The 1-based property indices that `ipma` associates with `item`.
std::vector<uint16_t> PropertiesOf(const Box& ipma, uint32_t item) {
  const Bytes p = ipma.payload;
  if (p.size() < 8) return {};
  const uint8_t version = p[0];
  const bool wideIndex = (p[3] & 1) != 0;
  const uint32_t entries = Be32(p, 4);
  size_t at = 8;
  // Every entry takes at least 3 bytes, so the loop ends with the data however large the count.
  for (uint32_t e = 0; e < entries; ++e) {
    const size_t idSize = version < 1 ? 2 : 4;
    if (p.size() - at < idSize + 1) return {};
    const uint32_t id = idSize == 2 ? Be16(p, at) : Be32(p, at);
    at += idSize;
    const uint8_t count = p[at++];
    const size_t each = wideIndex ? 2 : 1;
    if (p.size() - at < count * each) return {};
    if (id == item) {
      std::vector<uint16_t> indices;
      for (uint8_t i = 0; i < count; ++i, at += each) {
        indices.push_back(wideIndex ? (Be16(p, at) & 0x7FFF) : (p[at] & 0x7F));
      }
      return indices;
    }
    at += count * each;
  }
  return {};
}

bool NamesBrand(const Box& ftyp, std::string_view brand) {
  const Bytes p = ftyp.payload;
  if (p.size() < 8) return false;
  auto at = [&](size_t i) { return std::string_view(reinterpret_cast<const char*>(&p[i]), 4); };
  if (at(0) == brand) return true;
  for (size_t i = 8; i + 4 <= p.size(); i += 4) {
    if (at(i) == brand) return true;
  }
  return false;
}

// The file type box at the very start, when there is one.
std::optional<Box> FileType(Bytes bytes) {
  auto [boxes, err] = Boxes(bytes);
  if (boxes.empty() || boxes.front().type != "ftyp") return std::nullopt;
  return boxes.front();
}

}  // namespace

bool IsAvif(std::span<const uint8_t> head) {
  // The file type box is read whole only when it lies within `head`; its first brands are
  // enough when the head ends inside it.
  if (head.size() < 16 || std::string_view(reinterpret_cast<const char*>(&head[4]), 4) != "ftyp") {
    return false;
  }
  const size_t size = std::min<size_t>(Be32(head, 0), head.size());
  if (size < 16) return false;
  const Box ftyp{"ftyp", head.subspan(8, size - 8)};
  return NamesBrand(ftyp, "avif") || NamesBrand(ftyp, "avis");
}

util::Result<AvifHeader> ReadAvifHeader(std::span<const uint8_t> bytes) {
  const std::optional<Box> ftyp = FileType(bytes);
  if (!ftyp) return {{}, Invalid("no file type box")};
  AvifHeader header;
  const bool still = NamesBrand(*ftyp, "avif");
  header.sequence = !still && NamesBrand(*ftyp, "avis");
  if (!still && !header.sequence) return {{}, Invalid("not an AVIF brand")};

  // A box past the meta box may be cut off by a short read: only what comes before counts.
  auto top = Boxes(bytes);
  const Box* meta = Find(top.value, "meta");
  if (meta == nullptr) return {{}, top.err ? top.err : Invalid("no meta box")};
  auto metaBoxes = Children(*meta, /*fullBox=*/true);
  if (metaBoxes.err) return {{}, metaBoxes.err};
  const Box* pitm = Find(metaBoxes.value, "pitm");
  const std::optional<uint32_t> primary = pitm ? PrimaryItem(*pitm) : std::nullopt;
  if (!primary) return {{}, Invalid("no primary item")};
  const Box* iprp = Find(metaBoxes.value, "iprp");
  if (iprp == nullptr) return {{}, Invalid("no item properties")};
  auto iprpBoxes = Children(*iprp, /*fullBox=*/false);
  if (iprpBoxes.err) return {{}, iprpBoxes.err};
  const Box* ipco = Find(iprpBoxes.value, "ipco");
  const Box* ipma = Find(iprpBoxes.value, "ipma");
  if (ipco == nullptr || ipma == nullptr) return {{}, Invalid("no item properties")};
  auto properties = Children(*ipco, /*fullBox=*/false);
  if (properties.err) return {{}, properties.err};

  for (uint16_t index : PropertiesOf(*ipma, *primary)) {
    if (index == 0 || index > properties.value.size()) continue;
    const Box& property = properties.value[index - 1];
    if (property.type != "ispe" || property.payload.size() < 12) continue;
    header.width = Be32(property.payload, 4);
    header.height = Be32(property.payload, 8);
    if (header.width == 0 || header.height == 0) return {{}, Invalid("zero image size")};
    return {header, {}};
  }
  return {{}, Invalid("no size of the primary item")};
}

}  // namespace core::format
