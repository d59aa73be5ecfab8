#include "imaging/png_decoder.h"

#include <string>

namespace core::imaging {
namespace {

// The decoder keeps ancillary chunks in memory while it reads: cap what a file can make it hold
// (a real file's profile and metadata stay far below this).
constexpr size_t kMaxChunkCache = size_t{64} << 20;

}  // namespace

util::Error SpngError(int code) {
  return util::Error::New(std::string("png: ") + spng_strerror(code));
}

util::Result<SpngCtx> NewPngDecoder(std::span<const uint8_t> bytes, std::FILE* file) {
  SpngCtx ctx(spng_ctx_new(0));
  if (!ctx) return {{}, util::Error::New("png: out of memory")};
  spng_set_chunk_limits(ctx.get(), 0x7fffffff, kMaxChunkCache);
  const int rc = file != nullptr ? spng_set_png_file(ctx.get(), file)
                                 : spng_set_png_buffer(ctx.get(), bytes.data(), bytes.size());
  if (rc != 0) return {{}, SpngError(rc)};
  return {std::move(ctx), {}};
}

}  // namespace core::imaging
