// The task layer's named error kinds, in one table (util/error_kind.h). Each handle is
// declared beside the code that returns it, with its contract. Callable from any thread.
#pragma once

#include "util/error_kind.h"

namespace core::task {

inline constexpr util::ErrorEntry kTaskErrors[] = {
    {"errorChangedSinceCompressed", "changed since it was compressed"},
    {"errorImageNotFound", "image not found"},
    {"errorFilesGone", "files gone"},
    {"ErrorCompressTimeout", "COMPRESS_TIMEOUT"},
    {"ErrorCancelled", "CANCELLED"},
};

using TaskError = util::ErrorKind<kTaskErrors>;

}  // namespace core::task
