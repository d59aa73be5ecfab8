#include "host/assets.h"

#include <zlib.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <span>

#include "host/assets_data.h"
#include "util/clean_path.h"

namespace core::host {
namespace {

// One embedded file. The bytes are kept gzip-compressed in the program and decoded on first
// use into `data`; `once` makes concurrent first calls decode only once.
struct _escFile {
  std::span<const unsigned char> compressed;
  int64_t size = 0;     // decoded length; 0 is an empty file
  int64_t modtime = 0;  // seconds since 1970-01-01 UTC
  std::string local;    // the file's path in the source tree
  bool isDir = false;
  std::once_flag once;
  std::string data;
  util::Error decodeErr;  // a broken copy stays broken: every caller gets the error
  std::string name;
};

using EscData = std::map<std::string, _escFile, std::less<>>;

EscData* BuildTable() {
  auto* table = new EscData();  // read-only after this, and lives for the process
  _escFile& placeholder = (*table)["/no-thumbnail.png"];
  placeholder.compressed = {internal::kNoThumbnailGz, internal::kNoThumbnailGzSize};
  placeholder.size = internal::kNoThumbnailSize;
  placeholder.modtime = internal::kNoThumbnailModtime;
  placeholder.local = "src/host/assets/no-thumbnail.png";
  return table;
}

EscData& Table() {
  static EscData* const table = BuildTable();
  return *table;
}

// The whole gzip stream decompressed; an error for a damaged stream or a length other than
// `size`, which bounds the output.
util::Result<std::string> Gunzip(std::span<const unsigned char> in, int64_t size) {
  z_stream stream{};
  if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) {
    return {{}, util::Error::New("asset: cannot start gzip decoding")};
  }
  std::string out(static_cast<size_t>(size) + 1, '\0');  // one spare byte shows a longer file
  stream.next_in = const_cast<unsigned char*>(in.data());
  stream.avail_in = static_cast<uInt>(in.size());
  stream.next_out = reinterpret_cast<unsigned char*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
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

std::string BaseName(std::string_view path) {
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

void InitAssets() { Table(); }

util::Result<std::string> FSByte(bool useLocal, std::string_view name) {
  const std::string cleaned = util::CleanPath(name);
  auto it = Table().find(cleaned);
  if (it == Table().end()) return {{}, util::Error::New("file does not exist")};
  _escFile& file = it->second;
  if (useLocal) {
    std::ifstream in(file.local, std::ios::binary);
    if (!in) return {{}, util::Error::New("open " + file.local + ": cannot read")};
    return {std::string(std::istreambuf_iterator<char>(in), {}), {}};
  }
  std::call_once(file.once, [&] {
    file.name = BaseName(cleaned);
    if (file.size == 0) return;
    util::Result<std::string> decoded = Gunzip(file.compressed, file.size);
    file.data = std::move(decoded.value);
    file.decodeErr = decoded.err;
  });
  if (file.decodeErr) return {{}, file.decodeErr};
  return {file.data, {}};
}

}  // namespace core::host
