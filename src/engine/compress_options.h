// CompressOptions: how to compress one image, as the UI asks for it. The engine and the task
// model use this plain record; the RPC layer converts the wire message into it (no record goes
// back to the wire), deciding keepDates from the message and the server's own setting.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace core::engine {

struct CompressOptions {
  std::string output_dir;     // folder for the output; empty means in place
  std::string format;         // "", "webp_lossy", "webp_lossless" or "avif"
  uint64_t targetSize = 0;    // wanted output size in bytes; 0 means no target
  uint64_t targetWidth = 0;   // wanted width in pixels
  uint64_t targetHeight = 0;  // wanted height in pixels
  bool keepDates = true;      // the result keeps the original's modification time
};

// One options record is shared, unchanged, by every image of one request.
using CompressOptionsRef = std::shared_ptr<const CompressOptions>;

// What the options' `format` asks the output to be: the source's own format, a WebP written
// lossy or lossless, an AVIF (JPEG and PNG sources, never with a target size), or a text no
// compression can write (refused with errorFormatNotSupported unless a target size is given).
enum class TargetFormat { kKeep, kWebpLossy, kWebpLossless, kAvif, kUnsupported };

// "" is kKeep, "webp_lossy" and "webp_lossless" the WebP targets, "avif" kAvif, any other text
// kUnsupported; compared byte for byte.
TargetFormat ParseTargetFormat(std::string_view format);
// The target of `options`; kKeep for no record.
TargetFormat TargetFormatOf(const CompressOptions* options);

// The five fields of the wire message in one line for the log, by name: {output_dir:"out"
// format:"" targetSize:0 targetWidth:0 targetHeight:0}; "<nil>" for no record.
std::string OptionsText(const CompressOptions* options);

}  // namespace core::engine
