// The quality layer's named error kinds, in one table (util/error_kind.h). Each handle is
// declared beside the code that returns it, with its contract. Callable from any thread.
#pragma once

#include "util/error_kind.h"

namespace core::quality {

inline constexpr util::ErrorEntry kQualityErrors[] = {
    {"ErrTooLarge", "too large to score"},
    {"ErrTooSmall", "too small to score"},
    {"ErrStopped", "scoring stopped"},
};

using QualityError = util::ErrorKind<kQualityErrors>;

}  // namespace core::quality
