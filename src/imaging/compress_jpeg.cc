#include "imaging/compress_jpeg.h"

#include <array>
#include <string_view>

#include "format/jpeg_adobe.h"
#include "format/jpg_chunks.h"
#include "imaging/execute.h"
#include "util/file.h"
#include "util/log.h"

namespace core::imaging {
namespace {

// The vector is these, the quality after "-quality", these, then the input path.
constexpr std::array<std::string_view, 3> kCjpegHead = {"-optimize", "-quant-baseline", "-quality"};
constexpr std::array<std::string_view, 4> kCjpegTail = {"-sample", "1x1", "-quant-table", "3"};
constexpr std::array<std::string_view, 1> kCjpegWarnings = {"Corrupt JPEG data"};

// Whether the JPEG at `path` is plain CMYK (four components, no Adobe marker); false when it
// cannot be read, which leaves the result as the tool wrote it.
bool IsPlainCmyk(const std::string& path) {
  auto [file, err] = util::OpenStreamForReading(path);
  if (err) return false;
  format::FileReadSeeker reader(file.get());
  auto chunks = format::ParseJPGChunksFromReader(reader);
  return !chunks.err && format::IsPlainCmyk(chunks.value);
}

}  // namespace

util::Result<std::vector<uint8_t>> DoCjpeg(const ToolRunner& tools, const std::string& fullPath,
                                           int quality) {
  std::vector<std::string> args(kCjpegHead.begin(), kCjpegHead.end());
  args.push_back(std::to_string(quality));
  args.insert(args.end(), kCjpegTail.begin(), kCjpegTail.end());
  args.push_back(fullPath);

  ExecuteResult run = tools.Execute("cjpeg-mod", args);
  if (util::Error err = resumeCleanExitWarnings(run, kCjpegWarnings)) {
    return {std::move(run.output), err};
  }

  // The parse consumes its buffer; the caller gets the tool's bytes back if it fails.
  util::Result<format::JPGChunks> parsed = format::ParseJPGChunks(run.output);
  if (parsed.err) return {std::move(run.output), parsed.err};
  format::JPGChunks& chunks = parsed.value;
  chunks.StripXMP();
  // The encoder marks every CMYK result as Adobe's inverted ink; a plain CMYK source keeps
  // its own convention, else viewers show the result as a negative.
  if (IsPlainCmyk(fullPath)) format::DropPlainCmykAdobeMarker(chunks);
  if (util::Error err = chunks.StripThumbnail()) {
    util::Print("warning: DoCjpeg StripThumbnail err: {}", err.Text());
  }
  return chunks.Bytes();
}

util::Result<std::vector<uint8_t>> Cjpeg(const ToolRunner& tools, const std::string& fullPath,
                                         const std::string& outputPath) {
  util::Result<std::vector<uint8_t>> jpeg = DoCjpeg(tools, fullPath, 67);
  if (jpeg.err) {
    util::Print("DoCjpeg {} err: {}", outputPath, jpeg.err.Text());
    return jpeg;
  }
  if (util::Error err = util::WriteWholeFile(outputPath, jpeg.value)) {
    util::Print("WriteFile {} err: {}", outputPath, err.Text());
    jpeg.err = err;
  }
  return jpeg;
}

}  // namespace core::imaging
