/*
 * Scales a JPEG and then grafts metadata from the source onto the result: the resize yields bytes
 * in memory, source and result are parsed into segments, and the joined segments become the new
 * file. When the source has neither EXIF nor ICC segments, the resized bytes skip the second parse
 * and pass through unchanged.
 */
#include "imaging/jpeg_resize.h"

#include <utility>

#include "format/icc_profile.h"
#include "format/jpg_chunks.h"
#include "imaging/epeg.h"
#include "util/file.h"

namespace core::imaging {

util::Result<util::Bytes> jpgResizePreserveExif(const std::string& input, const std::string& output,
                                                int w, int h) {
  // Held open until the end: the segments are read from it after the resize.
  auto [file, openErr] = util::OpenStreamForReading(input);
  if (openErr) return {{}, openErr};

  auto resized = Resize(input, "", w, h);
  if (resized.err) return {{}, resized.err};

  format::FileReadSeeker reader(file.get());
  auto source = format::ParseJPGChunksFromReader(reader);
  // A parse failure here or on the resized bytes still hands back those bytes beside the error, so
  // a caller must test err and not whether the value is empty.
  if (source.err) return {std::move(resized.value), source.err};

  util::Bytes result;
  format::JPGChunk* exif = source.value.GetExif();
  if (exif != nullptr || format::HasJpegIccSegments(source.value)) {
    auto target = format::ParseJPGChunks(resized.value);
    if (target.err) return {std::move(resized.value), target.err};
    if (exif != nullptr) target.value.SetFirstApp1(*exif->App1());
    format::CopyJpegIccSegments(source.value, target.value);
    auto joined = target.value.Bytes();
    if (joined.err) return {std::move(joined.value), joined.err};
    result = std::move(joined.value);
  } else {
    result = std::move(resized.value);
  }

  if (!output.empty()) {
    util::Error err = util::WriteWholeFile(output, result);
    return {std::move(result), err};
  }
  return {std::move(result), {}};
}

}  // namespace core::imaging
