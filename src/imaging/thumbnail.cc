#include "imaging/thumbnail.h"

#include <fmt/format.h>

#include <algorithm>

#include "imaging/image_reduce.h"
#include "imaging/orientation.h"
#include "imaging/resize.h"
#include "util/file.h"
#include "util/log.h"

namespace core::imaging {

util::Result<Image> MakeThumbnail(const std::string& path) {
  auto config = readDecodeConfig(path);
  if (config.err) return {{}, config.err};
  if (int64_t{config.value.width} * config.value.height > kThumbnailMaxPixels) {
    return {{}, ErrNoThumbnail};
  }
  if (config.value.format != "jpeg") return ThumbnailByResize(path);
  auto thumb = ThumbnailByExif(path);
  if (thumb.err) thumb = ThumbnailByEpeg(path);
  if (thumb.err) return thumb;
  // The preview and the library's downscale are stored as the image is; a thumbnail is a PNG
  // and carries no orientation, so it is drawn as the image is shown.
  const int orientation = FileOrientation(path);
  if (orientation == 1) return thumb;
  return {Orient(thumb.value, orientation), {}};
}

util::Result<Image> ThumbnailByExif(const std::string& path) {
  auto [file, err] = util::OpenStreamForReading(path);
  if (err) return {{}, err};
  auto preview = GetThumbnail(file.get());
  if (preview.err) return {{}, preview.err};
  // A preview is small by nature; one that claims otherwise is not decoded.
  auto config = DecodeConfigOf(preview.value);
  if (config.err) return {{}, config.err};
  if (int64_t{config.value.width} * config.value.height > kThumbnailMaxPixels) {
    return {{},
            util::Error::New(fmt::format("exif: preview of {}x{} pixels is above the limit",
                                         config.value.width, config.value.height))};
  }
  return DecodeImage(preview.value);
}

util::Result<Image> ThumbnailByEpeg(const std::string& path) {
  auto jpeg = Thumbnail(path, kThumbnailBox, kThumbnailQuality, ScaleType::kLongerSide);
  if (jpeg.err) return {{}, jpeg.err};
  return DecodeImage(jpeg.value);
}

util::Result<Image> ThumbnailByResize(const std::string& path) {
  auto decoded = openImage(path);
  if (decoded.err) {
    util::PrintLine("decode failed");
    return decoded;
  }
  const int64_t w0 = decoded.value.width;
  const int64_t h0 = decoded.value.height;
  if (w0 <= kThumbnailBox && h0 <= kThumbnailBox) return decoded;
  int64_t w = w0;
  int64_t h = h0;
  if (w0 > kThumbnailBox) {
    h = std::max<int64_t>(h0 * kThumbnailBox / w0, 1);
    w = kThumbnailBox;
  }
  if (h > kThumbnailBox) {
    w = std::max<int64_t>(w * kThumbnailBox / h, 1);
    h = kThumbnailBox;
  }
  // A box reduction down to no less than twice the box costs a few additions per pixel; the
  // Mitchell filter then runs on the small image only.
  const int64_t factor = std::min<int64_t>({w0 / (2 * w), h0 / (2 * h), kMaxBoxFactor});
  if (factor < 2) return Resample(decoded.value, static_cast<int>(w), static_cast<int>(h));
  auto reduced = BoxReduce(decoded.value, static_cast<int>(factor));
  if (reduced.err) return reduced;
  const double f = static_cast<double>(factor);
  return ResampleArea(reduced.value, static_cast<double>(w0) / f, static_cast<double>(h0) / f,
                      static_cast<int>(w), static_cast<int>(h));
}

}  // namespace core::imaging
