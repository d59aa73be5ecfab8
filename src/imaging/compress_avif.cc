#include "imaging/compress_avif.h"

#include <fmt/format.h>

#include <string_view>
#include <utility>

#include "format/exif_carry.h"
#include "format/jpeg_adobe.h"
#include "format/jpg_chunks.h"
#include "format/png_colour.h"
#include "format/png_layout.h"
#include "imaging/intermediate_file.h"
#include "imaging/webp_upright.h"
#include "util/cancel_token.h"
#include "util/file.h"
#include "util/log.h"

namespace core::imaging {
namespace {

constexpr std::string_view kUnsupported = "unsupported format for avif compressions";
constexpr std::string_view kTool = "avifenc";

// PNG colour types with one grey channel (grey, grey with alpha).
bool IsGreyPngColourType(uint8_t type) { return type == 0 || type == 4; }

// The EXIF block of the JPEG or PNG at `path`, as a TIFF block; empty when there is none or
// the file does not read.
std::vector<uint8_t> SourceExif(format::ImageFormat source, const std::string& path) {
  if (source == format::ImageFormat::kJpg) {
    auto [file, err] = util::OpenStreamForReading(path);
    if (err) return {};
    format::FileReadSeeker reader(file.get());
    auto chunks = format::ParseJPGChunksFromReader(reader);
    if (chunks.err) return {};
    const std::span<const uint8_t> tiff = format::JpegExifTiff(chunks.value);
    return {tiff.begin(), tiff.end()};
  }
  auto bytes = util::ReadWholeFile(path);
  if (bytes.err) return {};
  for (const format::PngChunkView& c : format::ListPngChunks(bytes.value).chunks) {
    if (c.type == "eXIf") return {c.data.begin(), c.data.end()};
  }
  return {};
}

// The block as the result carries it: without its preview, and with orientation 1 when the
// pixels were made upright. A block that does not parse is logged and left out.
std::vector<uint8_t> CarriedExif(std::span<const uint8_t> tiff, bool upright) {
  if (tiff.empty()) return {};
  auto [out, err] = upright ? format::CarriedExifTiff(tiff) : format::ExifTiffWithoutPreview(tiff);
  if (err) util::LogWarn("EXIF left out: {}", err.Text());
  return out;
}

// The tool's error as the user reads it: which tool failed, then its own text.
util::Error ToolError(const util::Error& err) {
  if (!err || err == util::CancelledError()) return err;
  if (err.Text().find(kTool) != std::string::npos) return err;
  return util::Error::New(fmt::format("{}: {}", kTool, err.Text()));
}

}  // namespace

std::vector<std::string> AvifencArgs(const AvifSettings& settings, const AvifInput& input,
                                     const std::string& outputPath) {
  // One job: compressions already run side by side. The quantizer range is left open so that
  // the constant quality level alone sets the quality.
  std::vector<std::string> args = {"-c",          "aom",
                                   "-s",          std::to_string(settings.speed),
                                   "-j",          "1",
                                   "--min",       "0",
                                   "--max",       "63",
                                   "-a",          "end-usage=q",
                                   "-a",          fmt::format("cq-level={}", settings.cqLevel),
                                   "-y",          input.grey ? "400" : "420",
                                   "-d",          input.deep ? "12" : "8",
                                   "--ignore-xmp"};
  if (input.exifPath.empty()) {
    args.emplace_back("--ignore-exif");
  } else {
    args.insert(args.end(), {"--exif", input.exifPath});
  }
  // "--" ends the options, so an input path that starts with "-" is still read as a path.
  args.insert(args.end(), {"-o", outputPath, "--", input.path});
  return args;
}

AvifInput DescribeAvifInput(format::ImageFormat source, const std::string& path) {
  AvifInput input;
  input.path = path;
  if (source == format::ImageFormat::kJpg) {
    auto [file, err] = util::OpenStreamForReading(path);
    if (err) return input;
    format::FileReadSeeker reader(file.get());
    auto chunks = format::ParseJPGChunksFromReader(reader);
    if (!chunks.err) input.grey = format::JpegComponents(chunks.value) == 1;
    return input;
  }
  auto bytes = util::ReadWholeFile(path);
  if (bytes.err) return input;
  const std::optional<uint8_t> type = format::PngColourType(bytes.value);
  input.grey = type && IsGreyPngColourType(*type);
  input.deep = format::PngBitDepth(bytes.value) == 16;
  return input;
}

util::Result<std::vector<uint8_t>> CompressAvif(
    const ToolRunner& tools, const util::TempRecords& records, format::ImageFormat source,
    const std::string& inputPath, const std::string& outputPath, const AvifSettings& settings) {
  if (source != format::ImageFormat::kJpg && source != format::ImageFormat::kPng) {
    return {{}, util::Error::New(std::string(kUnsupported))};
  }
  // A source avifenc cannot read as it is shown goes as upright sRGB pixels.
  const bool upright = NeedsSrgbPixels(source, inputPath);
  IntermediateFile intermediate;
  if (upright) {
    auto pixels = UprightPixels(source, inputPath);
    if (pixels.err) return {{}, pixels.err};
    auto written = IntermediateFile::Write(pixels.value, records);
    if (written.err) return {{}, written.err};
    intermediate = std::move(written.value);
  }
  AvifInput input = upright ? DescribeAvifInput(format::ImageFormat::kPng, intermediate.path())
                            : DescribeAvifInput(source, inputPath);

  // What the result carries is decided from the source, never from the intermediate.
  IntermediateFile exif;
  if (const std::vector<uint8_t> block = CarriedExif(SourceExif(source, inputPath), upright);
      !block.empty()) {
    auto written = IntermediateFile::WriteExif(block, records);
    if (written.err) return {{}, written.err};
    exif = std::move(written.value);
    input.exifPath = exif.path();
  }

  ExecuteResult run = tools.Execute(kTool, AvifencArgs(settings, input, outputPath));
  util::Error err = ToolError(run.err);
  err = NamingInstead(err, intermediate.path(), inputPath);
  err = NamingInstead(err, exif.path(), inputPath + " (EXIF)");
  return {std::move(run.output), err};
}

}  // namespace core::imaging
