// The one way a libspng decoder is made: an owning handle, reading a file or bytes, with the
// ancillary chunks it may hold in memory capped. Each handle belongs to one thread.
#pragma once

#include <spng.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>

#include "util/error.h"

namespace core::imaging {

struct SpngCtxFree {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
using SpngCtx = std::unique_ptr<spng_ctx, SpngCtxFree>;

// libspng's error `code` as "png: <text>".
util::Error SpngError(int code);

// A decoder reading `file` when it is not null, else `bytes` (which must outlive it).
util::Result<SpngCtx> NewPngDecoder(std::span<const uint8_t> bytes, std::FILE* file = nullptr);

}  // namespace core::imaging
