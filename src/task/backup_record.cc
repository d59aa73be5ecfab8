#include "task/backup_record.h"

#include <fmt/format.h>

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "task/cache_key.h"
#include "util/atomic_write.h"
#include "util/path.h"

namespace core::task {
namespace {

std::string RecordPath(std::string_view cacheDir, const std::string& path) {
  return CacheFilePath(cacheDir, kRecordFolder, path);
}

// The first line is the state ("pending", or "written" and the identity's four numbers); the
// output path takes the rest of the file, so any byte may appear in it.
std::string Encode(const BackupRecord& r) {
  std::string head = r.pending ? "pending"
                               : fmt::format("written {} {} {} {}", r.written.device,
                                             r.written.inode, r.written.size, r.written.mtimeNanos);
  return head + "\n" + r.output;
}

std::optional<BackupRecord> Decode(const std::string& text) {
  size_t newline = text.find('\n');
  if (newline == std::string::npos) return std::nullopt;
  const std::string head = text.substr(0, newline);
  BackupRecord r;
  r.output = text.substr(newline + 1);
  if (r.output.empty()) return std::nullopt;
  if (head == "pending") return r;
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;
  int64_t modified = 0;
  int end = 0;
  if (std::sscanf(head.c_str(), "written %" SCNu64 " %" SCNu64 " %" SCNd64 " %" SCNd64 "%n",
                  &device, &inode, &size, &modified, &end) != 4 ||
      static_cast<size_t>(end) != head.size()) {
    return std::nullopt;
  }
  r.pending = false;
  r.written = {static_cast<dev_t>(device), static_cast<ino_t>(inode), size, modified};
  return r;
}

}  // namespace

util::Error WriteBackupRecord(std::string_view cacheDir, const util::TempRecords& records,
                              const std::string& path, const BackupRecord& record) {
  const std::string file = RecordPath(cacheDir, path);
  return WriteInKeyFolder(util::PathDir(file), [&] {
    return util::WriteFileAtomic(file, Encode(record), records, 0666);
  });
}

std::optional<BackupRecord> ReadBackupRecord(std::string_view cacheDir, const std::string& path) {
  std::FILE* f = std::fopen(RecordPath(cacheDir, path).c_str(), "rb");
  if (f == nullptr) return std::nullopt;
  std::string text;
  char buf[4096];
  // A record is one short line and a path; anything far larger is not one of ours.
  constexpr size_t kMaxRecordBytes = 1 << 16;
  while (size_t n = std::fread(buf, 1, sizeof buf, f)) {
    text.append(buf, n);
    if (text.size() > kMaxRecordBytes) break;
  }
  const bool failed = std::ferror(f) != 0 || text.size() > kMaxRecordBytes;
  std::fclose(f);
  if (failed) return std::nullopt;
  return Decode(text);
}

util::Error RemoveBackupRecord(std::string_view cacheDir, const std::string& path) {
  return RemoveCacheFile(RecordPath(cacheDir, path), util::JoinPath(cacheDir, kRecordFolder));
}

bool IsOwnOutput(const BackupRecord& record, const std::string& file) {
  if (record.pending) return SameFile(record.output, file);
  auto now = engine::IdentifyFile(file);
  return !now.err && now.value == record.written;
}

bool SameFile(const std::string& a, const std::string& b) {
  if (util::CleanPath(a) == util::CleanPath(b)) return true;
  std::error_code ec;
  const bool same = std::filesystem::equivalent(a, b, ec);
  return !ec && same;
}

}  // namespace core::task
