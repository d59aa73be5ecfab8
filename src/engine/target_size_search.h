// The target-size search: compresses an image the normal way and, when the result is larger
// than the target by more than the tolerance, searches JPEG quality (when output dimensions are
// requested) or image scale (otherwise) for a result inside the band. One strategy per format.
// The strategies run their tools through the runner they are made with; callable from any
// thread. Files touched: `output`, and for a JPEG scale trial the input path with "try.jpg"
// appended, removed after each trial. Once the runner's cancel token is cancelled, a
// strategy makes no further trial and ends with util::CancelledError().
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "engine/predict_search.h"
#include "imaging/execute.h"
#include "util/error.h"

namespace core::engine {

// The request's dimensions and, for JPEG, the quality window of the search.
struct CompressOption {
  int32_t targetWidth = 0;   // 0: not requested
  int32_t targetHeight = 0;  // 0: not requested
  int32_t initQuality = 0;   // JPEG quality of the normal compression of a resized image
  int32_t minQuality = 0;    // quality window of the JPEG search
  int32_t maxQuality = 0;
};

// Dimensions count as requested only when both are above 0.
bool DimensionsRequested(const CompressOption* option);

// What a strategy step gives. fileWritten: the image is already in the file at `output` and
// `out` is only a tool's incidental output; otherwise `out` holds the image and nothing final
// has been written.
struct CompressResult {
  Bytes out;
  bool fileWritten = false;
  util::Error err;
};

// The per-format strategy of the search.
class ICompress {
 public:
  virtual ~ICompress() = default;
  // Searches quality for the image at `input` (already at its requested dimensions).
  virtual CompressResult findBestQuality(const std::string& input, int64_t targetFileSize,
                                         int64_t tolerantSize, float min, float max) const = 0;
  // Searches scale for the image at `input`; `output` may receive trials. `normal` is the
  // normal compression's result and `normalSize` its size, which a strategy may take as the
  // size at full scale.
  virtual CompressResult findBestSize(const std::string& input, const std::string& output,
                                      int64_t targetFileSize, int64_t tolerantSize,
                                      const CompressResult& normal, int64_t normalSize) const = 0;
  // The normal compression, resized to the requested dimensions if there are any.
  virtual CompressResult tryNormalCompress(const std::string& input, const std::string& output,
                                           const CompressOption* option) const = 0;
};

class CompressJPEGTargetSize final : public ICompress {
 public:
  explicit CompressJPEGTargetSize(imaging::ToolRunner tools) : tools_(std::move(tools)) {}
  CompressResult findBestQuality(const std::string& input, int64_t targetFileSize,
                                 int64_t tolerantSize, float min, float max) const override;
  CompressResult findBestSize(const std::string& input, const std::string& output,
                              int64_t targetFileSize, int64_t tolerantSize,
                              const CompressResult& normal, int64_t normalSize) const override;
  CompressResult tryNormalCompress(const std::string& input, const std::string& output,
                                   const CompressOption* option) const override;

 private:
  const imaging::ToolRunner tools_;
};

class CompressPNGTargetSize final : public ICompress {
 public:
  explicit CompressPNGTargetSize(imaging::ToolRunner tools) : tools_(std::move(tools)) {}
  // PNG has no quality to search: "NO_QUALITY_FOUND".
  CompressResult findBestQuality(const std::string& input, int64_t targetFileSize,
                                 int64_t tolerantSize, float min, float max) const override;
  CompressResult findBestSize(const std::string& input, const std::string& output,
                              int64_t targetFileSize, int64_t tolerantSize,
                              const CompressResult& normal, int64_t normalSize) const override;
  CompressResult tryNormalCompress(const std::string& input, const std::string& output,
                                   const CompressOption* option) const override;

 private:
  const imaging::ToolRunner tools_;
};

class CompressGifTargetSize final : public ICompress {
 public:
  explicit CompressGifTargetSize(imaging::ToolRunner tools) : tools_(std::move(tools)) {}
  // GIF has no quality to search: "NO_QUALITY_FOUND".
  CompressResult findBestQuality(const std::string& input, int64_t targetFileSize,
                                 int64_t tolerantSize, float min, float max) const override;
  CompressResult findBestSize(const std::string& input, const std::string& output,
                              int64_t targetFileSize, int64_t tolerantSize,
                              const CompressResult& normal, int64_t normalSize) const override;
  CompressResult tryNormalCompress(const std::string& input, const std::string& output,
                                   const CompressOption* option) const override;

 private:
  const imaging::ToolRunner tools_;
};

// Compresses `input` into the file `output` at most `tolerance` x `targetFileSize` above the
// target. `option` may be null. On success the result is in the file at `output`. Errors:
// "TARGET_SIZE_REQUIRED" for a target of 0 (nothing touched); requested dimensions above
// kMaxRequestPixels (nothing touched); the normal compression's error (output kept); a failed
// search's error, size-annotated where a trial was too large (output deleted); a write error.
util::Result<Bytes> CompressTargetSize(const std::string& input, const std::string& output,
                                       int64_t targetFileSize, double tolerance,
                                       const CompressOption* option, const ICompress& iCompress);

util::Result<Bytes> CompressJPEG(const imaging::ToolRunner& tools, const std::string& input,
                                 const std::string& output, int64_t targetFileSize,
                                 double tolerance, const CompressOption& option);
util::Result<Bytes> CompressPNG(const imaging::ToolRunner& tools, const std::string& input,
                                const std::string& output, int64_t targetFileSize, double tolerance,
                                const CompressOption& option);
util::Result<Bytes> CompressGif(const imaging::ToolRunner& tools, const std::string& input,
                                const std::string& output, int64_t targetFileSize, double tolerance,
                                const CompressOption& option);

namespace internal {

// One JPEG quality trial: the image at `quality`.
using QualityTrialFunc = std::function<util::Result<Bytes>(int quality)>;

// The quality bisection on [min, max] in single precision, trials placed at the midpoint and
// truncated, stopping once the midpoint lies less than 2 above the lower end (at most five
// trials on 20..100). Errors: "TARGET_SIZE_BINARY_SEARCH_NOT_FOUND" when no trial was at or
// below the band's upper edge; a trial's error; both annotated with the latest too-large size.
util::Result<Bytes> qualityBisection(int64_t targetFileSize, int64_t tolerantSize, float min,
                                     float max, const QualityTrialFunc& trial);

}  // namespace internal
}  // namespace core::engine
