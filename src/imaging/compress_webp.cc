/*
 * Turns one GIF, JPEG or PNG file into WebP by running an external encoder. The overload without a
 * format detects it and hands over to the other, which maps format and `lossless` to a tool and
 * its arguments, runs it and filters the error text. No state is kept between calls.
 */
#include "imaging/compress_webp.h"

#include <array>
#include <string_view>

#include "format/detect_format.h"
#include "imaging/execute.h"

namespace core::imaging {
namespace {

constexpr std::string_view kUnsupported = "unsupported format for webp compressions";
constexpr std::array<std::string_view, 1> kWebpWarnings = {"bytes"};

}  // namespace

util::Result<std::vector<uint8_t>> CompressWebp(const ToolRunner& tools,
                                                const std::string& inputPath,
                                                const std::string& outputPath, bool lossless) {
  util::Result<format::ImageFormat> detected = format::DetectFileFormat(inputPath);
  if (detected.err) return {{}, detected.err};
  return CompressWebp(tools, detected.value, inputPath, outputPath, lossless);
}

util::Result<std::vector<uint8_t>> CompressWebp(const ToolRunner& tools, format::ImageFormat source,
                                                const std::string& inputPath,
                                                const std::string& outputPath, bool lossless) {
  std::vector<std::string> args;
  const char* tool = nullptr;
  if (source == format::ImageFormat::kGif) {
    tool = "gif2webp";
    // The tools have opposite defaults: gif2webp is lossless unless given "-lossy", cwebp is lossy
    // unless given "-lossless". So each branch adds a flag for just one value of `lossless`.
    if (!lossless) args.emplace_back("-lossy");
  } else if (source == format::ImageFormat::kJpg || source == format::ImageFormat::kPng) {
    tool = "cwebp";
    if (lossless) args.emplace_back("-lossless");
  } else {
    return {{}, util::Error::New(std::string(kUnsupported))};
  }
  // "--" ends the options, so an input path that starts with "-" is still read as a path.
  args.insert(args.end(), {"-o", outputPath, "--", inputPath});

  ExecuteResult run = tools.Execute(tool, args);
  // Must run before the return, which moves the output out of `run`.
  util::Error err = resumeCleanExitWarnings(run, kWebpWarnings);
  return {std::move(run.output), err};
}

}  // namespace core::imaging
