/*
 * Makes and resizes JPEG thumbnails through libepeg, whose functions are looked up by name at run
 * time. Each wrapper method finds its function, calls it and prints the return value with the
 * platform's last error; its own error covers only a failed lookup. Resize and Thumbnail chain the
 * wrappers in a fixed order: open, decode size, quality, output, encode, then close through a
 * scope guard. The free functions at the end use one instance shared by the whole process.
 */
#include "imaging/epeg.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "libepeg/epeg.h"
#include "platform/path_encoding.h"
#include "util/log.h"

namespace core::imaging {
namespace {

// Multiplication as 32-bit integers do it: wrapping, without undefined behaviour.
int32_t Mul32(int32_t a, int32_t b) {
  // For example, 100000 * 50000 is 5000000000, which wraps to 705032704.
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

// Handles travel as pointer-sized integers, as the library's callers pass them.
epeg_image* ToImage(EpegHandle img) {
  return reinterpret_cast<epeg_image*>(img);  // NOLINT(performance-no-int-to-ptr)
}

// The diagnostic line pair of one library call.
void PrintCall(const char* label, auto ret, int last_error) {
  util::PrintLine(fmt::format("{} {} \nerr: {}", label, ret, platform::LastErrorText(last_error)));
}

// A zero-terminated copy of `path` cannot hold a zero byte: such a path reaches the library
// as a null address.
const char* PathArgument(const std::string& path) {
  // The pointer refers into `path` and is valid only while that string lives unchanged.
  return path.find('\0') == std::string::npos ? path.c_str() : nullptr;
}

// Closes the handle on every way out of a composite operation.
class CloseOnExit {
 public:
  CloseOnExit(Epeg* epeg, EpegHandle img) : epeg_(epeg), img_(img) {}
  ~CloseOnExit() { epeg_->EpegClose(img_); }
  // A copy would close the same handle a second time.
  CloseOnExit(const CloseOnExit&) = delete;
  CloseOnExit& operator=(const CloseOnExit&) = delete;

 private:
  Epeg* epeg_;
  EpegHandle img_;
};

util::Error CouldNotOpen(const std::string& input) {
  return util::Error::New(fmt::format("Epeg could not open image {}", input));
}

util::Error EncodeError() { return util::Error::New("Epeg encode error"); }

}  // namespace

// Fits a w x h image to `size` by its longer or shorter side, multiplying before dividing so that
// the fraction is lost only once. With size 1000, 4000x3000 becomes 1000x750 by the longer side
// and 1333x1000 by the shorter. Squares take the second branch, where both rules give size x size.
ThumbnailSize calcThumbnailSize(int32_t w, int32_t h, int32_t size, ScaleType scaleType) {
  // The library may report a zero dimension for a broken file; the rule would divide by it.
  if (w <= 0 || h <= 0) return {0, 0};
  const bool shorter = scaleType == ScaleType::kShorterSide;
  if (w > h && w > size) {
    if (shorter) return {Mul32(w, size) / h, size};
    return {size, Mul32(h, size) / w};
  }
  if (w <= h && h > size) {
    if (shorter) return {size, Mul32(h, size) / w};
    return {Mul32(w, size) / h, size};
  }
  // Neither side exceeds `size`, so the image keeps its dimensions: 300x200 with size 500 stays
  // 300x200.
  return {w, h};
}

// Copies the library's buffer and leaves the original to the library. A null address or a size of
// zero or less gives an empty vector; a negative size would make an invalid range.
std::vector<uint8_t> convertCBuf(const EpegMemoryOutput& cells) {
  if (cells.data == nullptr || cells.size <= 0) return {};
  return std::vector<uint8_t>(cells.data, cells.data + cells.size);
}

// Each entry gets the address of `library_` and a function name. The wrappers resolve their entry
// through FindAs on each call and deal with a failed lookup there.
Epeg::Epeg(std::string library_file_name)
    : library_(std::move(library_file_name)),
      file_open_(&library_, "epeg_file_open"),
      close_(&library_, "epeg_close"),
      size_get_(&library_, "epeg_size_get"),
      decode_size_set_(&library_, "epeg_decode_size_set"),
      quality_set_(&library_, "epeg_quality_set"),
      file_output_set_(&library_, "epeg_file_output_set"),
      encode_(&library_, "epeg_encode"),
      memory_output_set_(&library_, "epeg_memory_output_set") {}

Epeg& Epeg::Default() {
  // Never destroyed: compression tasks may still call the library while the process exits.
  static Epeg* const instance = new Epeg(kEpegLibraryName);
  // The static is initialised once even when several threads make the first call together.
  return *instance;
}

// A zero handle is not an error at this level: it comes back with an empty error, and the caller
// has to test for it.
util::Result<EpegHandle> Epeg::EpegFileOpen(const std::string& input) {
  std::string error;
  auto fn = file_open_.FindAs<decltype(&epeg_file_open)>(&error);
  if (fn == nullptr) return {0, util::Error::New(error)};
  const std::string converted = platform::ScalingLibraryPath(input);
  // The zero-byte test looks at the original `input`, while the address passed is that of
  // `converted`, which must outlive the call.
  const char* path = PathArgument(input) != nullptr ? converted.c_str() : nullptr;
  // Cleared before the call so that an older error isn't reported, and read right after it, before
  // printing can change the value. The other wrappers that print follow the same order.
  platform::ClearLastError();
  const EpegHandle img = reinterpret_cast<EpegHandle>(fn(path));
  const int last_error = platform::LastError();
  PrintCall("EpegFileOpen ret:", img, last_error);
  return {img, {}};
}

void Epeg::EpegClose(EpegHandle img) {
  std::string error;
  auto fn = close_.FindAs<decltype(&epeg_close)>(&error);
  if (fn == nullptr) {
    // There is no return value to carry the failure, and CloseOnExit calls this from a destructor,
    // so it is only logged.
    util::LogError("epeg_close unavailable: {}", error);
    return;
  }
  fn(ToImage(img));
}

util::Result<EpegSize> Epeg::EpegSizeGet(EpegHandle img) {
  std::string error;
  auto fn = size_get_.FindAs<decltype(&epeg_size_get)>(&error);
  if (fn == nullptr) return {{}, util::Error::New(error)};
  // Start at zero, so if the library leaves them unset the caller gets 0x0, which
  // calcThumbnailSize handles.
  int w = 0, h = 0;
  platform::ClearLastError();
  const int ret = fn(ToImage(img), &w, &h);
  const int last_error = platform::LastError();
  PrintCall("EpegSizeGet ret:", ret, last_error);
  return {{w, h}, {}};
}

util::Error Epeg::EpegDecodeSizeSet(EpegHandle img, int32_t w, int32_t h) {
  std::string error;
  auto fn = decode_size_set_.FindAs<decltype(&epeg_decode_size_set)>(&error);
  if (fn == nullptr) return util::Error::New(error);
  platform::ClearLastError();
  const int ret = fn(ToImage(img), w, h);
  const int last_error = platform::LastError();
  PrintCall("EpegDecodeSizeSet ret:", ret, last_error);
  return {};
}

util::Error Epeg::EpegQualitySet(EpegHandle img, int32_t quality) {
  std::string error;
  auto fn = quality_set_.FindAs<decltype(&epeg_quality_set)>(&error);
  if (fn == nullptr) return util::Error::New(error);
  platform::ClearLastError();
  const int ret = fn(ToImage(img), quality);
  const int last_error = platform::LastError();
  PrintCall("EpegQualitySet ret:", ret, last_error);
  return {};
}

util::Error Epeg::EpegFileOutputSet(EpegHandle img, const std::string& file) {
  std::string error;
  auto fn = file_output_set_.FindAs<decltype(&epeg_file_output_set)>(&error);
  if (fn == nullptr) return util::Error::New(error);
  platform::ClearLastError();
  const int ret = fn(ToImage(img), PathArgument(file));
  const int last_error = platform::LastError();
  PrintCall("EpegFileOutputSet ret:", ret, last_error);
  return {};
}

// The library's own status is the value, with 0 for success; callers must check it as well as the
// error.
util::Result<int32_t> Epeg::EpegEncode(EpegHandle img) {
  std::string error;
  auto fn = encode_.FindAs<decltype(&epeg_encode)>(&error);
  if (fn == nullptr) return {-1, util::Error::New(error)};
  platform::ClearLastError();
  const int ret = fn(ToImage(img));
  const int last_error = platform::LastError();
  PrintCall("EpegEncode ret:", ret, last_error);
  return {ret, {}};
}

util::Error Epeg::EpegMemoryOutputSet(EpegHandle img, EpegMemoryOutput* cells) {
  std::string error;
  auto fn = memory_output_set_.FindAs<decltype(&epeg_memory_output_set)>(&error);
  if (fn == nullptr) return util::Error::New(error);
  platform::ClearLastError();
  // Passes the addresses of the two fields. They are filled by the time EpegEncode returns, so
  // `cells` must stay in place until then.
  const int ret = fn(ToImage(img), &cells->data, &cells->size);
  const int last_error = platform::LastError();
  PrintCall("EpegMemoryOutputSet ret:", ret, last_error);
  return {};
}

util::Result<std::vector<uint8_t>> Epeg::Resize(const std::string& input, const std::string& output,
                                                int32_t w, int32_t h) {
  auto img = EpegFileOpen(input);
  if (img.err) return {{}, img.err};
  if (img.value == 0) return {{}, CouldNotOpen(input)};
  // Created only after the zero check, so the guard always holds an opened handle.
  CloseOnExit close(this, img.value);
  if (util::Error err = EpegDecodeSizeSet(img.value, w, h)) return {{}, err};
  if (util::Error err = EpegQualitySet(img.value, 100)) return {{}, err};
  // A non-empty `output` sends the result to that file and success returns no bytes; an empty one
  // returns the JPEG in memory.
  if (!output.empty()) {
    if (util::Error err = EpegFileOutputSet(img.value, output)) return {{}, err};
    auto ret = EpegEncode(img.value);
    if (ret.err) return {{}, ret.err};
    if (ret.value != 0) return {{}, EncodeError()};
    return {{}, {}};
  }
  EpegMemoryOutput cells;
  if (util::Error err = EpegMemoryOutputSet(img.value, &cells)) return {{}, err};
  auto ret = EpegEncode(img.value);
  if (ret.err) return {{}, ret.err};
  if (ret.value != 0) return {{}, EncodeError()};
  return {convertCBuf(cells), {}};
}

util::Result<std::vector<uint8_t>> Epeg::Thumbnail(const std::string& input, int32_t size,
                                                   int32_t quality, ScaleType scaleType) {
  auto img = EpegFileOpen(input);
  if (img.err) return {{}, img.err};
  if (img.value == 0) return {{}, CouldNotOpen(input)};
  CloseOnExit close(this, img.value);
  auto dims = EpegSizeGet(img.value);
  if (dims.err) return {{}, dims.err};
  ThumbnailSize thumb = calcThumbnailSize(dims.value.w, dims.value.h, size, scaleType);
  // 10000x20 with size 100 by the longer side gives 100x0, which is raised to 100x1. Dimensions
  // reported as zero or less are left out, so their 0x0 goes to the library unchanged.
  if (dims.value.w > 0 && dims.value.h > 0) {
    // A very long image's short side would round down to no pixel at all.
    thumb.width = std::max(thumb.width, int32_t{1});
    thumb.height = std::max(thumb.height, int32_t{1});
  }
  if (util::Error err = EpegDecodeSizeSet(img.value, thumb.width, thumb.height)) return {{}, err};
  if (util::Error err = EpegQualitySet(img.value, quality)) return {{}, err};
  EpegMemoryOutput cells;
  if (util::Error err = EpegMemoryOutputSet(img.value, &cells)) return {{}, err};
  auto ret = EpegEncode(img.value);
  if (ret.err) return {{}, ret.err};
  if (ret.value != 0) return {{}, EncodeError()};
  // Copied before the handle closes: the library frees its buffer in epeg_close.
  return {convertCBuf(cells), {}};
}

util::Result<std::vector<uint8_t>> Resize(const std::string& input, const std::string& output,
                                          int32_t w, int32_t h) {
  return Epeg::Default().Resize(input, output, w, h);
}

util::Result<std::vector<uint8_t>> Thumbnail(const std::string& input, int32_t size,
                                             int32_t quality, ScaleType scaleType) {
  return Epeg::Default().Thumbnail(input, size, quality, scaleType);
}

}  // namespace core::imaging
