/*
 * Reports what is known about each image without changing the image. RunInfo prints the paths that
 * could not be resolved, then walks the remaining roots with ImagesUnder and passes each file to
 * Inspect. Inspect fills an ImageInfo step by step and stops at the first error. InfoJson and
 * InfoText both test that error first, and when it is set they print nothing but the path and the
 * error. A failed file does not end the run, but it makes the exit status 1.
 */
#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "cli/command_args.h"
#include "cli/commands.h"
#include "cli/console.h"
#include "cli/human_text.h"
#include "cli/run_setup.h"
#include "engine/pipeline.h"
#include "format/avif_header.h"
#include "format/detect_format.h"
#include "format/jpg_chunks.h"
#include "format/jpg_metadata.h"
#include "imaging/image_decode.h"
#include "task/backup_record.h"
#include "task/cache_key.h"
#include "util/file.h"
#include "util/image_discovery.h"
#include "util/json_writer.h"
#include "util/log_escape.h"

namespace core::cli {
namespace {

// Collects the findings on one file for both output forms; an empty error means that the remaining
// fields may be printed.
struct ImageInfo {
  std::string path;
  std::string error;  // the image could not be read; the fields below are not set
  std::string format;
  int width = 0;
  int height = 0;
  int64_t size = 0;
  bool backup = false;
  bool ownOutput = false;  // the file is still what a compression in place wrote
  std::optional<format::JpegMetadata> jpeg;
};

// Every image file under `roots`, walked as an import walks them; a root that is a file of
// another kind is named too, so that it is reported rather than passed over in silence.
std::vector<std::string> ImagesUnder(const std::vector<std::string>& roots) {
  std::vector<std::string> found;
  for (const std::string& root : roots) {
    const size_t before = found.size();
    util::GrepImages({root}, [&found](util::PathFileInfo&& r) {
      found.push_back(std::move(r.Path));
      return true;
    });
    std::error_code ec;
    // An unchanged count means the walk took nothing from this root. A folder without images is
    // passed over, while a single file is added so that Inspect can name its error.
    if (found.size() == before && !std::filesystem::is_directory(root, ec)) found.push_back(root);
  }
  return found;
}

// An encoder writes the boxes that describe an AVIF before its pixel data; a file whose
// description lies further in is not read whole for it.
constexpr size_t kAvifHeadBytes = 1 << 20;

// The first kAvifHeadBytes of the file at `path` (fewer when it is shorter or unreadable).
std::vector<uint8_t> FileHead(const std::string& path) {
  std::vector<uint8_t> head(kAvifHeadBytes);
  std::ifstream in(path, std::ios::binary);
  in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
  // A file shorter than the buffer puts the stream in a failed state, and gcount() then tells how
  // much arrived: a file of 300 bytes leaves a head of 300. A file that did not open leaves it
  // empty.
  head.resize(in ? head.size() : static_cast<size_t>(std::max<std::streamsize>(in.gcount(), 0)));
  return head;
}

// Fills `info` from the file's AVIF header; false when the file is no AVIF.
bool InspectAvif(const std::string& path, ImageInfo& info) {
  const std::vector<uint8_t> head = FileHead(path);
  if (!format::IsAvif(head)) return false;
  auto [header, err] = format::ReadAvifHeader(head);
  if (err) {
    // Still true, because the file is an AVIF: the caller must keep this error and not replace it
    // with its "not a JPEG, PNG, GIF or AVIF image".
    info.error = err.Text();
    return true;
  }
  constexpr uint32_t kMaxSide = std::numeric_limits<int>::max();
  // The header's sides are unsigned 32-bit values; this check keeps the casts to int below in
  // range.
  if (header.width > kMaxSide || header.height > kMaxSide) {
    info.error = fmt::format("avif: image size {}x{} out of range", header.width, header.height);
    return true;
  }
  info.format = header.sequence ? "avif (sequence)" : "avif";
  info.width = static_cast<int>(header.width);
  info.height = static_cast<int>(header.height);
  return true;
}

// Goes from cheap questions to costly ones: size, format, dimensions, backup, and for a JPEG at
// last the whole file for its metadata. Formats that cannot be compressed leave early through
// InspectAvif, so for an AVIF the backup fields keep their default of false.
ImageInfo Inspect(const std::string& path, const std::string& cacheDir) {
  ImageInfo info;
  info.path = path;
  std::error_code ec;
  info.size = static_cast<int64_t>(std::filesystem::file_size(path, ec));
  if (ec) {
    info.error = ec.message();
    return info;
  }
  auto [detected, detectErr] = format::DetectFileFormat(path);
  if (detectErr) {
    info.error = detectErr.Text();
    return info;
  }
  if (!engine::CanCompress(detected)) {
    if (!InspectAvif(path, info)) info.error = "not a JPEG, PNG, GIF or AVIF image";
    return info;
  }
  info.format = format::FormatName(detected);
  auto [config, configErr] = imaging::readDecodeConfig(path);
  if (configErr) {
    info.error = configErr.Text();
    return info;
  }
  info.width = config.width;
  info.height = config.height;
  // With ec given, a failed lookup does not throw and counts as no backup.
  info.backup =
      std::filesystem::exists(task::CacheFilePath(cacheDir, task::kBackupFolder, path), ec);
  if (std::optional<task::BackupRecord> record = task::ReadBackupRecord(cacheDir, path)) {
    // A record alone is not enough: the backup must exist, the record must no longer be pending,
    // and the file must still match it.
    info.ownOutput = info.backup && !record->pending && task::IsOwnOutput(*record, path);
  }
  if (detected == format::ImageFormat::kJpg) {
    auto [bytes, readErr] = util::ReadWholeFile(path);
    if (readErr) {
      // Format, size and dimensions are already filled here, but the error takes precedence when
      // the result is printed.
      info.error = readErr.Text();
      return info;
    }
    auto [chunks, parseErr] = format::ParseJPGChunks(std::move(bytes));
    // Chunks that do not parse are no error for the image. jpeg stays empty, and both output forms
    // leave out the metadata entries while showing the rest.
    if (!parseErr) info.jpeg = format::DescribeJpegMetadata(chunks);
  }
  return info;
}

std::string YesNo(bool b) { return b ? "yes" : "no"; }

std::string InfoJson(const ImageInfo& i) {
  util::JsonObject o;
  o.Add("path", i.path);
  // An object with an error carries just "path" and "error", so a reader must look for "error"
  // before using "width" or "size".
  if (!i.error.empty()) return o.Add("error", i.error).Text();
  o.Add("format", i.format)
      .Add("width", static_cast<int64_t>(i.width))
      .Add("height", static_cast<int64_t>(i.height))
      .Add("size", i.size)
      .Add("backup", i.backup)
      .Add("compressed", i.ownOutput);
  if (i.jpeg) {
    o.Add("exif", i.jpeg->exif)
        .Add("exifPreview", i.jpeg->exifPreview)
        .Add("xmp", i.jpeg->xmp)
        .Add("icc", i.jpeg->icc);
  }
  return o.Text();
}

std::string InfoText(const ImageInfo& i) {
  std::string t = util::EscapeLogText(i.path) + "\n";
  auto row = [&t](std::string_view label, const std::string& value) {
    // Thirteen columns fit the longest label, "exif preview" with its 12 characters, plus one
    // space.
    t += fmt::format("  {:<13}{}\n", label, value);
  };
  if (!i.error.empty()) {
    row("error", util::EscapeLogText(i.error));
  } else {
    row("format", i.format);
    row("dimensions", fmt::format("{}x{}", i.width, i.height));
    row("size", fmt::format("{} ({} bytes)", FormatBytes(i.size), i.size));
    row("backup", i.backup ? (i.ownOutput ? "yes (compressed in place)" : "yes") : "no");
    if (i.jpeg) {
      row("exif", YesNo(i.jpeg->exif));
      row("exif preview", YesNo(i.jpeg->exifPreview));
      row("xmp", YesNo(i.jpeg->xmp));
      row("icc profile", YesNo(i.jpeg->icc));
    }
  }
  // Drops the last line break, since Console::Result adds one of its own.
  t.pop_back();
  return t;
}

}  // namespace

int RunInfo(const util::ParsedFlags& flags, const CommandContext& /*context*/) {
  const CommonArgs common = ReadCommonArgs(flags);
  const task::ImageFolders folders = SetUpRun(common);

  std::vector<ImageResult> missing;
  const std::vector<std::string> roots = ResolvePaths(common.paths, true, &missing);
  // No progress bar: this command calls Result and never Draw.
  Console console(false);
  int status = 0;
  for (const ImageResult& m : missing) {
    ImageInfo info;
    info.path = m.path;
    info.error = m.error;
    // Unresolved paths take the same output form as inspected files, so a script parses one kind
    // of line.
    console.Result(common.json ? InfoJson(info) : InfoText(info));
    status = 1;
  }
  for (const std::string& path : ImagesUnder(roots)) {
    const ImageInfo info = Inspect(path, folders.cacheDir);
    if (!info.error.empty()) status = 1;
    console.Result(common.json ? InfoJson(info) : InfoText(info));
  }
  return status;
}

}  // namespace core::cli
