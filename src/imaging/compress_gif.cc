/*
 * Turns a GIF path and an optional GifOption into one gifsicle run, then returns its output bytes
 * with the error that remains after the listed warnings are cleared.
 */
#include "imaging/compress_gif.h"

#include <fmt/format.h>

#include <array>
#include <string_view>

#include "imaging/execute.h"

namespace core::imaging {
namespace {

constexpr std::array<std::string_view, 2> kGifsicleHead = {"-O5", "--lossy=30"};
constexpr std::array<std::string_view, 3> kGifsicleWarnings = {
    "too many colors", "huge GIF, conserving memory", "trailing garbage after GIF ignored"};

}  // namespace

util::Result<std::vector<uint8_t>> DoGifsicle(const ToolRunner& tools, const std::string& fullPath,
                                              const GifOption* option) {
  std::vector<std::string> args(kGifsicleHead.begin(), kGifsicleHead.end());
  if (option != nullptr) {
    if (!option->OutputPath.empty()) {
      args.emplace_back("-o");
      args.push_back(option->OutputPath);
    }
    // Both sides must be positive: 200 by 0 adds no --resize at all, while 200 by 100 adds
    // "--resize=200x100".
    if (option->Width > 0 && option->Height > 0) {
      args.push_back(fmt::format("--resize={}x{}", option->Width, option->Height));
    }
  }
  args.push_back(fullPath);

  ExecuteResult run = tools.Execute("gifsicle", args);
  // Takes the whole result, so it runs before the output is moved out of `run` below; text outside
  // the list stays an error even after status 0.
  util::Error err = resumeCleanExitWarnings(run, kGifsicleWarnings);
  return {std::move(run.output), err};
}

util::Result<std::vector<uint8_t>> Gifsicle(const ToolRunner& tools, const std::string& fullPath,
                                            const std::string& outputPath) {
  const GifOption option{outputPath, 0, 0};
  return DoGifsicle(tools, fullPath, &option);
}

}  // namespace core::imaging
