// The engine's named error kinds. Their texts reach the user interface unchanged, so they are
// part of the protocol with it. Each kind is one process-wide util::Error compared by identity
// (util/error_kind.h). Errors of the file system and of the tools carry their own texts and
// match no kind. Callable from any thread.
#pragma once

#include <cstdint>

#include "util/error.h"
#include "util/error_kind.h"

namespace core::engine {

inline constexpr util::ErrorEntry kEngineErrors[] = {
    {"errorNotCompressed", "not compressed"},
    {"errorNoBackup", "no backup"},
    {"errorFormatNotSupported", "FORMAT_NOT_SUPPORTED"},
    {"errorAlreadyCompressed", "ALREADY_COMPRESSED"},
    {"errorRenameFilename", "RENAME_FILENAME_FAILED"},
    {"errorNoQualityFound", "NO_QUALITY_FOUND"},
    {"errorTargetSizeRequired", "TARGET_SIZE_REQUIRED"},
    {"errorTargetSizePredictSearchNotFound", "TARGET_SIZE_PREDICT_SEARCH_NOT_FOUND"},
    {"errorTargetSizeBinarySearchNotFound", "TARGET_SIZE_BINARY_SEARCH_NOT_FOUND"},
    {"ErrorCompressLarger", "COMPRESS_LARGER"},
    {"ErrorCompressFileFailed", "COMPRESS_FILE_FAILED"},
    {"errorOutputNotRegularFile", "OUTPUT_NOT_REGULAR_FILE"},
    {"errorChangedSinceAdded", "changed since it was added"},
    {"errorImageTooLarge", "IMAGE_TOO_LARGE"},
};

using ErrorKind = util::ErrorKind<kEngineErrors>;

inline constexpr ErrorKind errorNotCompressed = ErrorKind::Named("errorNotCompressed");
inline constexpr ErrorKind errorNoBackup = ErrorKind::Named("errorNoBackup");
inline constexpr ErrorKind errorFormatNotSupported = ErrorKind::Named("errorFormatNotSupported");
inline constexpr ErrorKind errorAlreadyCompressed = ErrorKind::Named("errorAlreadyCompressed");
inline constexpr ErrorKind errorRenameFilename = ErrorKind::Named("errorRenameFilename");
inline constexpr ErrorKind errorNoQualityFound = ErrorKind::Named("errorNoQualityFound");
inline constexpr ErrorKind errorTargetSizeRequired = ErrorKind::Named("errorTargetSizeRequired");
inline constexpr ErrorKind errorTargetSizePredictSearchNotFound =
    ErrorKind::Named("errorTargetSizePredictSearchNotFound");
inline constexpr ErrorKind errorTargetSizeBinarySearchNotFound =
    ErrorKind::Named("errorTargetSizeBinarySearchNotFound");
inline constexpr ErrorKind ErrorCompressLarger = ErrorKind::Named("ErrorCompressLarger");
inline constexpr ErrorKind ErrorCompressFileFailed = ErrorKind::Named("ErrorCompressFileFailed");
// An output path holds a link, something other than a regular file, or another account's file.
inline constexpr ErrorKind errorOutputNotRegularFile =
    ErrorKind::Named("errorOutputNotRegularFile");
// An input is no longer the file that was added, in a way that must not be followed: a link
// that was not there, a link to another file, another account's file, not a regular file.
inline constexpr ErrorKind errorChangedSinceAdded = ErrorKind::Named("errorChangedSinceAdded");
// The image's header declares more pixels, or a longer side, than the tools may be given
// (engine/pixel_limit.h).
inline constexpr ErrorKind errorImageTooLarge = ErrorKind::Named("errorImageTooLarge");

// Builds every kind of this layer and the layers below it now; main calls it first so that no
// kind is built later, under load.
void InitErrorKinds();

// A new error (equal to no kind) with the text of `err`, a comma and `size` in decimal:
// errorWithSize(errorNoQualityFound, 81920) reads "NO_QUALITY_FOUND,81920".
util::Error errorWithSize(const util::Error& err, int32_t size);

}  // namespace core::engine
