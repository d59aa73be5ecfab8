// The engine's named error kinds. Their texts reach the user interface unchanged, so they are
// part of the protocol with it. Each kind is one process-wide util::Error, created once (at the
// first use, or by InitErrorKinds at start-up) and compared by identity:
//   if (err == errorFormatNotSupported) ...    return errorNoBackup;
// Errors of the file system and of the tools carry their own texts and match no kind.
// Callable from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "util/error.h"

namespace core::engine {

// A handle to one error kind: a compile-time constant that converts to the kind's single
// util::Error. Being constant-initialised, a kind can be named from any other static
// initialiser without an initialisation-order hazard.
class ErrorKind {
 public:
  explicit constexpr ErrorKind(size_t index) : index_(index) {}

  const util::Error& error() const;
  operator const util::Error&() const { return error(); }  // NOLINT: a kind is an Error
  const std::string& Text() const { return error().Text(); }

 private:
  size_t index_;
};

// The texts, in order: "not compressed", "no backup", "FORMAT_NOT_SUPPORTED",
// "ALREADY_COMPRESSED", "RENAME_FILENAME_FAILED", "NO_QUALITY_FOUND", "TARGET_SIZE_REQUIRED",
// "TARGET_SIZE_PREDICT_SEARCH_NOT_FOUND", "TARGET_SIZE_BINARY_SEARCH_NOT_FOUND",
// "COMPRESS_LARGER", "COMPRESS_FILE_FAILED".
inline constexpr ErrorKind errorNotCompressed{0};
inline constexpr ErrorKind errorNoBackup{1};
inline constexpr ErrorKind errorFormatNotSupported{2};
inline constexpr ErrorKind errorAlreadyCompressed{3};
inline constexpr ErrorKind errorRenameFilename{4};
inline constexpr ErrorKind errorNoQualityFound{5};
inline constexpr ErrorKind errorTargetSizeRequired{6};
inline constexpr ErrorKind errorTargetSizePredictSearchNotFound{7};
inline constexpr ErrorKind errorTargetSizeBinarySearchNotFound{8};
inline constexpr ErrorKind ErrorCompressLarger{9};
inline constexpr ErrorKind ErrorCompressFileFailed{10};

// Creates every kind now; main calls it first so that no kind is created later, under load.
void InitErrorKinds();

// A new error (equal to no kind) with the text of `err`, a comma and `size` in decimal:
// errorWithSize(errorNoQualityFound, 81920) reads "NO_QUALITY_FOUND,81920".
util::Error errorWithSize(const util::Error& err, int32_t size);

}  // namespace core::engine
