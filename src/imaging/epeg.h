// The binding to the JPEG scaling library (libepeg/, loaded at run time by kEpegLibraryName).
// The library is loaded at the first call of any wrapper and each function is looked up at
// its own first call, safely when threads race; a library or function that cannot be found
// is an error with the loader's text, never a crash. Each wrapper but EpegClose writes one
// diagnostic line pair to standard output ("EpegFileOpen ret: <value> " and
// "err: <last-error text>"). Handles are not shared: any thread may call, each with its own
// handle; the binding takes no lock around the library.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/dynamic_library.h"
#include "util/error.h"

namespace core::imaging {

#if defined(_WIN32)
inline constexpr char kEpegLibraryName[] = "libepeg.dll";
#else
inline constexpr char kEpegLibraryName[] = "libepeg.so";
#endif

// The library's image handle; 0 means that opening failed.
using EpegHandle = uintptr_t;

// Which side calcThumbnailSize fits: 1 the shorter side, any other value the longer side.
enum class ScaleType : int32_t { kLongerSide = 0, kShorterSide = 1 };

struct ThumbnailSize {
  int32_t width = 0;
  int32_t height = 0;
  friend bool operator==(const ThumbnailSize&, const ThumbnailSize&) = default;
};

// The thumbnail dimensions for a w x h image, in 32-bit integer arithmetic (multiply, then
// divide truncating). Longer-side rule: fit inside a size x size square; shorter-side rule:
// the shorter side becomes size. An image whose longer side is at most size is unchanged; one
// with a dimension that is zero or negative gives 0 x 0.
ThumbnailSize calcThumbnailSize(int32_t w, int32_t h, int32_t size, ScaleType scaleType);

// The two cells the library fills during an encode to memory: the address of the encoded
// data (owned by the library handle until EpegClose) and its length in bytes.
struct EpegMemoryOutput {
  unsigned char* data = nullptr;
  int size = 0;
};

// A copy, owned by the caller, of the data the cells point at; empty when they hold none.
// Must be called before the handle is closed.
std::vector<uint8_t> convertCBuf(const EpegMemoryOutput& cells);

struct EpegSize {
  int32_t w = 0;
  int32_t h = 0;
};

// The library of one file name and its eight functions. Wrappers fail only when the library
// or the function cannot be found; the library's own results are their values.
class Epeg {
 public:
  explicit Epeg(std::string library_file_name);
  Epeg(const Epeg&) = delete;
  Epeg& operator=(const Epeg&) = delete;

  // The binding to kEpegLibraryName, created on first use and kept for the process.
  static Epeg& Default();

  // The path goes to the library as platform::ScalingLibraryPath makes it; a path holding a
  // zero byte reaches it as a null address, so the open fails.
  util::Result<EpegHandle> EpegFileOpen(const std::string& input);
  void EpegClose(EpegHandle img);
  util::Result<EpegSize> EpegSizeGet(EpegHandle img);
  util::Error EpegDecodeSizeSet(EpegHandle img, int32_t w, int32_t h);
  util::Error EpegQualitySet(EpegHandle img, int32_t quality);
  // The path is passed unconverted, with the same zero-byte rule.
  util::Error EpegFileOutputSet(EpegHandle img, const std::string& file);
  // The library's result: 0 means success.
  util::Result<int32_t> EpegEncode(EpegHandle img);
  // `cells` must stay where they are until EpegEncode has run.
  util::Error EpegMemoryOutputSet(EpegHandle img, EpegMemoryOutput* cells);

  // Decodes `input` at exactly w x h and encodes it at quality 100: into the file `output`
  // when it is not empty (no bytes returned), else into memory (the JPEG returned).
  // Errors: "Epeg could not open image <input>", "Epeg encode error", a loader error.
  util::Result<std::vector<uint8_t>> Resize(const std::string& input, const std::string& output,
                                            int32_t w, int32_t h);
  // A reduced copy of `input` at `quality`, sized by calcThumbnailSize (each side at least 1
  // pixel), as JPEG bytes. Errors as Resize.
  util::Result<std::vector<uint8_t>> Thumbnail(const std::string& input, int32_t size,
                                               int32_t quality, ScaleType scaleType);

 private:
  platform::DynamicLibrary library_;
  platform::DynamicFunction file_open_;
  platform::DynamicFunction close_;
  platform::DynamicFunction size_get_;
  platform::DynamicFunction decode_size_set_;
  platform::DynamicFunction quality_set_;
  platform::DynamicFunction file_output_set_;
  platform::DynamicFunction encode_;
  platform::DynamicFunction memory_output_set_;
};

// Epeg::Default().Resize and Epeg::Default().Thumbnail.
util::Result<std::vector<uint8_t>> Resize(const std::string& input, const std::string& output,
                                          int32_t w, int32_t h);
util::Result<std::vector<uint8_t>> Thumbnail(const std::string& input, int32_t size,
                                             int32_t quality, ScaleType scaleType);

}  // namespace core::imaging
