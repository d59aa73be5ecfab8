/*
 * Decompresses a gzip stream held in memory with a single zlib call, into a buffer sized from the
 * expected length.
 */
#include "host/gunzip.h"

#include <zlib.h>

namespace core::host {

util::Result<std::string> Gunzip(std::span<const unsigned char> in, int64_t size) {
  z_stream stream{};
  // Adding 16 to the window bits makes zlib accept the gzip wrapper only.
  if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) {
    return {{}, util::Error::New("asset: cannot start gzip decoding")};
  }
  std::string out(static_cast<size_t>(size) + 1, '\0');  // one spare byte shows a longer file
  stream.next_in = const_cast<unsigned char*>(in.data());
  stream.avail_in = static_cast<uInt>(in.size());
  stream.next_out = reinterpret_cast<unsigned char*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  // With size 10 the buffer holds 11: an 11-byte result ends normally and fails the length check,
  // a longer one never reaches Z_STREAM_END.
  const int rc = inflate(&stream, Z_FINISH);
  const size_t produced = out.size() - stream.avail_out;
  inflateEnd(&stream);
  if (rc != Z_STREAM_END) return {{}, util::Error::New("asset: damaged gzip data")};
  if (produced != static_cast<size_t>(size)) {
    return {{}, util::Error::New("asset: decoded size differs from the recorded size")};
  }
  out.resize(produced);
  return {std::move(out), {}};
}

}  // namespace core::host
