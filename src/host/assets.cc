#include "host/assets.h"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <span>

#include "host/assets_data.h"
#include "host/gunzip.h"
#include "util/path.h"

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
    file.name = std::string(util::PathBase(cleaned));
    if (file.size == 0) return;
    util::Result<std::string> decoded = Gunzip(file.compressed, file.size);
    file.data = std::move(decoded.value);
    file.decodeErr = decoded.err;
  });
  if (file.decodeErr) return {{}, file.decodeErr};
  return {file.data, {}};
}

}  // namespace core::host
