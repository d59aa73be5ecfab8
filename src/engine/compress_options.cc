#include "engine/compress_options.h"

#include <fmt/format.h>

namespace core::engine {

std::string OptionsText(const CompressOptions* options) {
  if (options == nullptr) return "<nil>";
  return fmt::format(
      R"({{output_dir:"{}" format:"{}" targetSize:{} targetWidth:{} targetHeight:{}}})",
      options->output_dir, options->format, options->targetSize, options->targetWidth,
      options->targetHeight);
}

}  // namespace core::engine
