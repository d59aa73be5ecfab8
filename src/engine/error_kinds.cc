#include "engine/error_kinds.h"

#include <fmt/format.h>

#include <array>
#include <filesystem>
#include <system_error>

namespace core::engine {
namespace {

constexpr std::array<const char*, 11> kTexts = {
    "not compressed",
    "no backup",
    "FORMAT_NOT_SUPPORTED",
    "ALREADY_COMPRESSED",
    "RENAME_FILENAME_FAILED",
    "NO_QUALITY_FOUND",
    "TARGET_SIZE_REQUIRED",
    "TARGET_SIZE_PREDICT_SEARCH_NOT_FOUND",
    "TARGET_SIZE_BINARY_SEARCH_NOT_FOUND",
    "COMPRESS_LARGER",
    "COMPRESS_FILE_FAILED",
};

// Built once, on the first call from any thread (a function-local static is initialised
// exactly once), and never destroyed: threads may still report errors while the process exits.
const std::array<util::Error, kTexts.size()>& Kinds() {
  static const auto* kinds = [] {
    auto* all = new std::array<util::Error, kTexts.size()>();
    for (size_t i = 0; i < kTexts.size(); ++i) (*all)[i] = util::Error::New(kTexts[i]);
    return all;
  }();
  return *kinds;
}

}  // namespace

const util::Error& ErrorKind::error() const { return Kinds().at(index_); }

void InitErrorKinds() { Kinds(); }

util::Error errorWithSize(const util::Error& err, int32_t size) {
  return util::Error::New(fmt::format("{},{}", err.Text(), size));
}

}  // namespace core::engine
