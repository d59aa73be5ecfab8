// What `core info` tells of an AVIF file, read from its ISO base media boxes without decoding:
// the file type box must name the brand "avif" (a still image) or "avis" (a sequence), and the
// size is the image spatial extent ("ispe") of the primary item, as stored (before any
// rotation the file asks for). No state; callable from any thread.
#pragma once

#include <cstdint>
#include <span>

#include "util/error.h"

namespace core::format {

struct AvifHeader {
  bool sequence = false;  // the brand "avis" and not "avif"
  uint32_t width = 0;
  uint32_t height = 0;
};

// Whether `head` (the first bytes of a file) starts with a file type box that names "avif" or
// "avis" as its major or a compatible brand.
bool IsAvif(std::span<const uint8_t> head);

// The header of the AVIF `bytes` (the whole file, or a start of it holding its meta box).
// Errors ("avif: ..."): not an AVIF file, a box that runs past its parent, no primary item, no
// size property for it, or a zero size.
util::Result<AvifHeader> ReadAvifHeader(std::span<const uint8_t> bytes);

}  // namespace core::format
