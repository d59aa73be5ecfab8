/*
 * Maps the requested format text to a target and renders the options for the log; both accept a
 * missing record.
 */
#include "engine/compress_options.h"

#include <fmt/format.h>

namespace core::engine {

TargetFormat ParseTargetFormat(std::string_view format) {
  if (format.empty()) return TargetFormat::kKeep;
  if (format == "webp_lossy") return TargetFormat::kWebpLossy;
  if (format == "webp_lossless") return TargetFormat::kWebpLossless;
  if (format == "avif") return TargetFormat::kAvif;
  // Matching is exact, so "AVIF" or "webp" ends here, unlike the empty text, which keeps the
  // source's format.
  return TargetFormat::kUnsupported;
}

TargetFormat TargetFormatOf(const CompressOptions* options) {
  return options == nullptr ? TargetFormat::kKeep : ParseTargetFormat(options->format);
}

std::string OptionsText(const CompressOptions* options) {
  if (options == nullptr) return "<nil>";
  // Doubled braces are fmt's escape and print as single ones.
  return fmt::format(
      R"({{output_dir:"{}" format:"{}" targetSize:{} targetWidth:{} targetHeight:{}}})",
      options->output_dir, options->format, options->targetSize, options->targetWidth,
      options->targetHeight);
}

}  // namespace core::engine
