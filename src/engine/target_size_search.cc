/*
 * Brings an image down to a byte target by compressing it normally first and searching only when
 * that result lies above the tolerated band. With requested dimensions the search varies encoder
 * quality on the resized image; without them it varies the scale, starting again from the input
 * for each trial. One driver makes these choices, and a strategy object per format supplies the
 * compression steps. A result travels as bytes in memory or as a file at the output path, and the
 * fileWritten flag tells the driver which one to measure and whether it still has to write.
 */
#include "engine/target_size_search.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "engine/carry_metadata.h"
#include "engine/error_kinds.h"
#include "engine/truncate.h"
#include "format/icc_profile.h"
#include "format/jpeg_orientation.h"
#include "format/jpg_chunks.h"
#include "imaging/compress_gif.h"
#include "imaging/compress_jpeg.h"
#include "imaging/compress_png.h"
#include "imaging/epeg.h"
#include "imaging/jpeg_resize.h"
#include "imaging/orientation.h"
#include "imaging/resize.h"
#include "util/cancel_token.h"
#include "util/file.h"
#include "util/float_format.h"
#include "util/log.h"

namespace core::engine {
namespace {

// Least distance between the window's lower end and its midpoint for another trial, so a window
// narrower than 4 ends the search.
constexpr float kQualityMinStep = 2.0f;
// Shared by the normal compression and the scale trials; their sizes are comparable only while
// both use the same quality.
constexpr int kScaleTrialQuality = 67;

CompressResult NoQuality() { return {{}, false, errorNoQualityFound}; }

// The PNG compressor's result at `output` with the colour chunks of the run's original, so that
// every size the search compares is the size of the file it would deliver.
util::Result<Bytes> CompressPngCarrying(const imaging::ToolRunner& tools,
                                        const std::string& original, const std::string& input,
                                        const std::string& output) {
  // The chunks are added to the finished file, so callers must take the size from the file at
  // `output`. `input` may be that same path when a resized image is compressed in place, which is
  // why the original is passed separately.
  auto r = imaging::CompressPng(tools, input, output);
  if (!r.err) r.err = CarryMetadata(original, output);
  return r;
}

// Requested dimensions are those of the picture as shown. A JPEG whose EXIF orientation turns
// it a quarter is stored the other way round, and the resized file keeps that orientation.
std::pair<int, int> StoredSizeShownAs(const std::string& jpeg, int width, int height) {
  // For example, 300 x 225 asked of a JPEG with orientation 6 becomes 225 x 300 in the file;
  // orientation 3, a half turn, leaves the numbers as they are.
  if (format::SwapsAxes(imaging::FileOrientation(jpeg))) return {height, width};
  return {width, height};
}

// The size of a normal JPEG result as a scale trial at full scale would be: a trial carries only
// the source's EXIF and ICC profile segments, so every other APPn segment (Photoshop block,
// ...) and comment of the normal result is left out. 0 (unknown) when the result does not parse or
// holds nothing else.
int64_t SizeAsTrialAtFullScale(const Bytes& normal) {
  auto chunks = format::ParseJPGChunks(normal);
  if (chunks.err) return 0;
  const format::JPGChunk* exif = chunks.value.GetExif();
  int64_t size = static_cast<int64_t>(normal.size());
  for (const auto& chunk : chunks.value.Chunks) {
    const uint8_t type = chunk->Type();
    // 0xE0 (APP0) lies outside the range and stays counted; 0xFE is the comment segment.
    const bool dropped = (type > 0xE0 && type <= 0xEF) || type == 0xFE;
    // The EXIF block is recognised by its address, not its type, so another segment of the same
    // APP1 type is still subtracted. A 300000 byte result with 40000 bytes of such segments counts
    // as 260000.
    if (dropped && chunk.get() != exif && !format::IsJpegIccSegment(*chunk)) {
      size -= chunk->Length();
    }
  }
  return size > 0 ? size : 0;
}

}  // namespace

// Both sides are needed: a null option, or one such as 640 x 0, leads to the scale search.
bool DimensionsRequested(const CompressOption* option) {
  return option != nullptr && option->targetWidth > 0 && option->targetHeight > 0;
}

namespace internal {

// Halves the quality window, taking it that size grows with quality: a trial above the band lowers
// the top, one below it raises the bottom, one inside ends the search. Neither end is tried
// itself. If every trial is too small, 20..100 runs through 60, 80, 90, 95 and 97, and the last
// one is returned.
util::Result<Bytes> qualityBisection(int64_t targetFileSize, int64_t tolerantSize, float min,
                                     float max, const QualityTrialFunc& trial) {
  // Size of the latest trial above the band, added to the error; 0 means there was none and the
  // error stays plain.
  int64_t maxSize = 0;
  // Latest trial that was not too large. The bottom only rises after such a trial, so a later one
  // has the higher quality and may replace the earlier.
  Bytes out;
  auto fail = [&](util::Error err) -> util::Result<Bytes> {
    if (maxSize > 0) err = errorWithSize(err, static_cast<int32_t>(maxSize));
    return {std::move(out), std::move(err)};
  };
  for (;;) {
    const float mid = (min + max) * 0.5f;
    // Checked before the trial, so an empty or reversed window ends here without running the
    // encoder.
    if (mid - min < kQualityMinStep) {
      if (out.empty()) return fail(errorTargetSizeBinarySearchNotFound);
      return {std::move(out), {}};
    }
    // The encoder gets the whole part while the window keeps the fraction: 22.5 is tried as 22,
    // but the new bound is 22.5.
    util::Result<Bytes> t = trial(static_cast<int>(mid));
    if (t.err) return fail(t.err);
    const int64_t size = static_cast<int64_t>(t.value.size());
    // The qualities are halves of halves of whole numbers: exact in single and double
    // precision, so the double form prints the same shortest digits.
    util::Print("n: {} targetSize: {} tolerantSize: {} mid,min,max: {} {} {}", size, targetFileSize,
                tolerantSize, util::FormatFloatV(mid), util::FormatFloatV(min),
                util::FormatFloatV(max));
    // The ends of the band belong to it: with target 95000 and tolerance 5000, 100000 passes and
    // 100001 lowers the top.
    if (size - targetFileSize > tolerantSize) {
      maxSize = size;
      max = mid;
      continue;
    }
    // Stored before the check for too small, so that a result under the band is there to return
    // when no trial hits it. The size was read earlier because the move empties the trial.
    out = std::move(t.value);
    if (targetFileSize - size > tolerantSize) {
      min = mid;
      continue;
    }
    return {std::move(out), {}};
  }
}

}  // namespace internal

// ---- JPEG ----

CompressResult CompressJPEGTargetSize::tryNormalCompress(const std::string& input,
                                                         const std::string& output,
                                                         const CompressOption* option) const {
  if (DimensionsRequested(option)) {
    const auto [width, height] =
        StoredSizeShownAs(input, option->targetWidth, option->targetHeight);
    // The resized image goes to `output` and the encoder reads it from there. It has to stay there
    // uncompressed, as findBestQuality gets that path as its input.
    auto resized = imaging::jpgResizePreserveExif(input, output, width, height);
    if (resized.err) return {{}, false, resized.err};
    auto r = imaging::DoCjpeg(tools_, output, option->initQuality);
    // fileWritten is false although a file exists at `output`: it is the resized image, and the
    // compressed bytes must still be written over it.
    return {std::move(r.value), false, r.err};
  }
  // Uses the fixed quality, not the option's, which may be null here.
  auto r = imaging::DoCjpeg(tools_, input, kScaleTrialQuality);
  return {std::move(r.value), false, r.err};
}

// Each quality is encoded afresh from the same resized image, so losses do not add up from trial
// to trial.
CompressResult CompressJPEGTargetSize::findBestQuality(const std::string& input,
                                                       int64_t targetFileSize, int64_t tolerantSize,
                                                       float min, float max) const {
  auto r = internal::qualityBisection(targetFileSize, tolerantSize, min, max, [&](int quality) {
    return imaging::DoCjpeg(tools_, input, quality);
  });
  return {std::move(r.value), false, r.err};
}

CompressResult CompressJPEGTargetSize::findBestSize(const std::string& input,
                                                    const std::string& /*output*/,
                                                    int64_t targetFileSize, int64_t tolerantSize,
                                                    const CompressResult& normal,
                                                    int64_t /*normalSize*/) const {
  auto trial = [this, &input](int width, int height) -> Trial {
    // Asked before the work starts, since a trial costs a resize and an encoder run.
    if (tools_.Cancelled()) return {{}, 0, util::CancelledError()};
    // Beside the input, so concurrent searches (each on its own temporary input) never meet.
    const std::string tryOutput = input + "try.jpg";
    auto resized = imaging::jpgResizePreserveExif(input, tryOutput, width, height);
    if (resized.err) {
      // A failed write may have left part of the file behind.
      util::RemoveQuietly(tryOutput);
      return {{}, 0, resized.err};
    }
    auto r = imaging::DoCjpeg(tools_, tryOutput, kScaleTrialQuality);
    // Removed before the encoder's error is looked at, so success and failure both leave nothing
    // behind.
    util::RemoveQuietly(tryOutput);
    // Read before the return statement, whose move would leave the bytes empty.
    const int64_t size = static_cast<int64_t>(r.value.size());
    return {std::move(r.value), size, r.err};
  };
  // The normal compression is the same encoder at the same quality on the full-size image:
  // less what the trials do not carry, the window's upper end from the start, instead of a
  // trial at 99%.
  auto r = targetSizePredictSearch(input, targetFileSize, tolerantSize, trial, predictScaleJPEG,
                                   SizeAsTrialAtFullScale(normal.out));
  return {std::move(r.value), false, r.err};
}

// ---- PNG ----

CompressResult CompressPNGTargetSize::tryNormalCompress(const std::string& input,
                                                        const std::string& output,
                                                        const CompressOption* option) const {
  if (DimensionsRequested(option)) {
    util::Error err =
        imaging::ResizePNG(input, output, option->targetWidth, option->targetHeight).err;
    if (err) return {{}, true, err};
    // Compresses the resized file in place, while the colour chunks still come from the untouched
    // input.
    auto r = CompressPngCarrying(tools_, input, output, output);
    return {std::move(r.value), true, r.err};
  }
  auto r = CompressPngCarrying(tools_, input, input, output);
  // fileWritten is true, so the driver measures the file with its carried chunks and does not
  // write it again.
  return {std::move(r.value), true, r.err};
}

// Reached only when the requested dimensions still give a file above the band. The driver then
// removes the output and returns the error.
CompressResult CompressPNGTargetSize::findBestQuality(const std::string&, int64_t, int64_t, float,
                                                      float) const {
  return NoQuality();
}

CompressResult CompressPNGTargetSize::findBestSize(const std::string& input,
                                                   const std::string& output,
                                                   int64_t targetFileSize, int64_t tolerantSize,
                                                   const CompressResult& /*normal*/,
                                                   int64_t /*normalSize*/) const {
  // Each trial overwrites `output`, so the normal result kept there is lost with the first one.
  auto trial = [this, &input, &output](int width, int height) -> Trial {
    if (tools_.Cancelled()) return {{}, 0, util::CancelledError()};
    util::Error err = imaging::ResizePNG(input, output, width, height).err;
    if (err) return {{}, 0, err};
    auto r = CompressPngCarrying(tools_, input, output, output);
    if (r.err) {
      util::RemoveQuietly(output);
      return {std::move(r.value), 0, r.err};
    }
    // Measured on disk, because the chunks carried over are part of what gets delivered.
    auto size = util::getFileSize(output);
    if (size.err) {
      util::RemoveQuietly(output);
      return {std::move(r.value), 0, size.err};
    }
    return {std::move(r.value), size.value, {}};
  };
  auto r = targetSizePredictSearch(input, targetFileSize, tolerantSize, trial, predictScalePNG);
  // With fileWritten true the driver leaves `output` alone: the file delivered is the one the last
  // trial wrote, not the bytes returned here.
  return {std::move(r.value), true, r.err};
}

// ---- GIF ----

CompressResult CompressGifTargetSize::tryNormalCompress(const std::string& input,
                                                        const std::string& output,
                                                        const CompressOption* option) const {
  if (DimensionsRequested(option)) {
    // With dimensions the tool writes to `output` itself, hence fileWritten is true below; the
    // plain call hands back bytes that the driver writes.
    imaging::GifOption gif{output, option->targetWidth, option->targetHeight};
    auto r = imaging::DoGifsicle(tools_, input, &gif);
    return {std::move(r.value), true, r.err};
  }
  auto r = imaging::DoGifsicle(tools_, input, nullptr);
  return {std::move(r.value), false, r.err};
}

CompressResult CompressGifTargetSize::findBestQuality(const std::string&, int64_t, int64_t, float,
                                                      float) const {
  return NoQuality();
}

CompressResult CompressGifTargetSize::findBestSize(const std::string& input,
                                                   const std::string& /*output*/,
                                                   int64_t targetFileSize, int64_t tolerantSize,
                                                   const CompressResult& /*normal*/,
                                                   int64_t /*normalSize*/) const {
  // The trials need no file of their own: the bytes come back in memory, and the chosen ones are
  // written once by the driver.
  auto trial = [this, &input](int width, int height) -> Trial {
    if (tools_.Cancelled()) return {{}, 0, util::CancelledError()};
    imaging::GifOption gif{"", width, height};
    auto r = imaging::DoGifsicle(tools_, input, &gif);
    const int64_t size = static_cast<int64_t>(r.value.size());
    return {std::move(r.value), size, r.err};
  };
  auto r = targetSizePredictSearch(input, targetFileSize, tolerantSize, trial, predictScaleGif);
  return {std::move(r.value), false, r.err};
}

// ---- the search ----

util::Result<Bytes> CompressTargetSize(const std::string& input, const std::string& output,
                                       int64_t targetFileSize, double tolerance,
                                       const CompressOption* option, const ICompress& iCompress) {
  // A negative target cannot be met either, and would turn the band upside down.
  if (targetFileSize <= 0) return {{}, errorTargetSizeRequired};
  const bool requested = DimensionsRequested(option);
  // Tested before any tool runs. One side is widened first, as 100000 x 100000 would overflow a
  // 32-bit product.
  if (requested &&
      static_cast<int64_t>(option->targetWidth) * option->targetHeight > kMaxRequestPixels) {
    return {
        {},
        util::Error::New(fmt::format("requested size {}x{} exceeds {} pixels", option->targetWidth,
                                     option->targetHeight, kMaxRequestPixels))};
  }

  CompressResult r = iCompress.tryNormalCompress(input, output, option);
  if (r.err) return {std::move(r.out), r.err};

  // The size in memory counts only when no file was written; otherwise the file decides.
  int64_t size = static_cast<int64_t>(r.out.size());
  if (r.fileWritten) {
    auto fileSize = util::getFileSize(output);
    if (fileSize.err) return {std::move(r.out), fileSize.err};
    size = fileSize.value;
  }

  // The tolerance is a fraction of the target: 0.05 / 0.95 of 95000 is 5000, so a search starts
  // above 100000 bytes. A result below the band is accepted as it is.
  const int64_t tolerantSize = TruncateToInt64(tolerance * static_cast<double>(targetFileSize));
  if (size - tolerantSize > targetFileSize) {
    if (requested) {
      // The normal compression left the resized image at `output`: search its quality.
      r = iCompress.findBestQuality(output, targetFileSize, tolerantSize,
                                    static_cast<float>(option->minQuality),
                                    static_cast<float>(option->maxQuality));
    } else {
      // The normal result is passed in by reference and replaced only after the call returns, so
      // the search can still read its bytes.
      r = iCompress.findBestSize(input, output, targetFileSize, tolerantSize, r, size);
    }
    if (r.err) {
      // `output` may hold the uncompressed resized image or a rejected trial, neither of which may
      // pass for a result.
      util::RemoveQuietly(output);
      return {std::move(r.out), r.err};
    }
  }

  // For JPEG with requested dimensions this replaces the resized image that served as the search's
  // input.
  if (!r.fileWritten) {
    util::Error err = util::WriteWholeFile(output, r.out);
    if (err) return {std::move(r.out), err};
  }
  return {std::move(r.out), {}};
}

// The temporary strategy object lives until the whole call has returned, so passing it by
// reference is enough.
util::Result<Bytes> CompressJPEG(const imaging::ToolRunner& tools, const std::string& input,
                                 const std::string& output, int64_t targetFileSize,
                                 double tolerance, const CompressOption& option) {
  return CompressTargetSize(input, output, targetFileSize, tolerance, &option,
                            CompressJPEGTargetSize(tools));
}

// Only the dimensions of `option` affect a PNG; its quality bounds are passed along but ignored.
util::Result<Bytes> CompressPNG(const imaging::ToolRunner& tools, const std::string& input,
                                const std::string& output, int64_t targetFileSize, double tolerance,
                                const CompressOption& option) {
  return CompressTargetSize(input, output, targetFileSize, tolerance, &option,
                            CompressPNGTargetSize(tools));
}

util::Result<Bytes> CompressGif(const imaging::ToolRunner& tools, const std::string& input,
                                const std::string& output, int64_t targetFileSize, double tolerance,
                                const CompressOption& option) {
  return CompressTargetSize(input, output, targetFileSize, tolerance, &option,
                            CompressGifTargetSize(tools));
}

}  // namespace core::engine
