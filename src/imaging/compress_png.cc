#include "imaging/compress_png.h"

#include <array>
#include <string_view>

#include "format/png_chunks.h"
#include "imaging/execute.h"
#include "util/file.h"

namespace core::imaging {
namespace {

// The quantiser's exit status when it declines to write: the quality floor is not met.
constexpr int kQualityNotMet = 99;

// Arguments after the per-call ones; each call copies them into a vector of its own.
constexpr std::array<std::string_view, 3> kPngquantOptions = {"--quality=10-98", "-f", "--strip"};
constexpr std::array<std::string_view, 2> kLosslessOptions = {"-z", "-3"};

}  // namespace

util::Result<std::vector<uint8_t>> CompressPng(const ToolRunner& tools, const std::string& fullPath,
                                               const std::string& outputPath) {
  util::Result<std::vector<uint8_t>> source = util::ReadWholeFile(fullPath);
  if (source.err) return {{}, source.err};

  std::vector<std::string> args = {fullPath, "--output=" + outputPath};
  args.insert(args.end(), kPngquantOptions.begin(), kPngquantOptions.end());
  ExecuteResult quant = tools.Execute("pngquant-mod", args);
  util::Error err = quant.err;
  if (err && quant.exitStatus == kQualityNotMet) {
    err = util::WriteWholeFile(outputPath, source.value);
  }
  if (err) return {std::move(quant.output), err};

  // The source decides, not the quantised file: the palette pass strips the colour chunks.
  const char* lossless = format::PNGExistColorProfile(source.value) ? "advdef" : "advpng";
  std::vector<std::string> losslessArgs(kLosslessOptions.begin(), kLosslessOptions.end());
  losslessArgs.push_back(outputPath);
  ExecuteResult pass = tools.Execute(lossless, losslessArgs);
  return {std::move(pass.output), pass.err};
}

}  // namespace core::imaging
