/*
 * Stores a record as a small text file in the cache folder, reads it back, and tells whether a
 * file on disk is the one a record describes. Writing sends the text from Encode through an atomic
 * replacement; reading loads a bounded number of bytes and gives them to Decode, which cuts the
 * first line at "original" and parses the two parts separately. Encode and Decode have to change
 * together. Text that does not parse completely gives nullopt, not a half-filled record.
 */
#include "task/backup_record.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <span>
#include <string_view>
#include <system_error>
#include <vector>

#include "task/cache_key.h"
#include "util/atomic_write.h"
#include "util/path.h"

namespace core::task {
namespace {

std::string RecordPath(std::string_view cacheDir, const std::string& path) {
  return CacheFilePath(cacheDir, kRecordFolder, path);
}

// The first line is the state, "pending" or "written" and the output's five identity numbers
// (device, inode, size, modification and status-change times), then "original" and the
// original's mode (octal), group and modification time; the output path takes the rest of the
// file, so any byte may appear in it. Earlier versions wrote four identity numbers and no
// "original" part: such records still read, without the original's attributes.
std::string Encode(const BackupRecord& r) {
  std::string head = r.pending
                         ? "pending"
                         : fmt::format("written {} {} {} {} {}", r.written.device, r.written.inode,
                                       r.written.size, r.written.mtimeNanos, r.written.ctimeNanos);
  if (r.original) {
    head += fmt::format(" original {:o} {} {}", r.original->mode, r.original->gid,
                        r.original->mtimeNanos);
  }
  // The head holds only fixed words and numbers, so the first newline in the file is this one,
  // even when the path contains newlines itself.
  return head + "\n" + r.output;
}

// The whole of `text` as a number of `base`; nullopt for anything else.
template <typename T>
std::optional<T> Number(std::string_view text, int base = 10) {
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  // from_chars stops at the first character that does not fit and still reports success, so "12x"
  // would pass as 12 without the check of `end`. Overflow, and a minus sign for an unsigned type,
  // come back in `ec`.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  size_t at = 0;
  // The `<=` keeps an empty last word: "a " gives "a" and "", so a stray space makes a record fail
  // instead of being overlooked.
  while (at <= line.size()) {
    size_t space = line.find(' ', at);
    if (space == std::string_view::npos) space = line.size();
    words.push_back(line.substr(at, space - at));
    at = space + 1;
  }
  return words;
}

std::optional<engine::FileIdentity> DecodeWritten(std::span<const std::string_view> w) {
  if (w.size() != 4 && w.size() != 5) return std::nullopt;
  auto device = Number<uint64_t>(w[0]);
  auto inode = Number<uint64_t>(w[1]);
  auto size = Number<int64_t>(w[2]);
  auto modified = Number<int64_t>(w[3]);
  // With four numbers the status-change time becomes 0; a fifth that does not parse leaves
  // `changed` empty and rejects the record.
  auto changed = w.size() == 5 ? Number<int64_t>(w[4]) : std::optional<int64_t>(0);
  if (!device || !inode || !size || !modified || !changed) return std::nullopt;
  return engine::FileIdentity{static_cast<dev_t>(*device), static_cast<ino_t>(*inode), *size,
                              *modified, *changed};
}

std::optional<engine::FileAttributes> DecodeOriginal(std::span<const std::string_view> w) {
  if (w.size() != 3) return std::nullopt;
  auto mode = Number<uint32_t>(w[0], 8);
  auto gid = Number<uint32_t>(w[1]);
  auto modified = Number<int64_t>(w[2]);
  // Only permission, set-id and sticky bits fit in 07777. A mode with file type bits, such as
  // octal 100644, is refused.
  if (!mode || *mode > 07777 || !gid || !modified) return std::nullopt;
  return engine::FileAttributes{*mode, *gid, *modified};
}

std::optional<BackupRecord> Decode(const std::string& text) {
  size_t newline = text.find('\n');
  if (newline == std::string::npos) return std::nullopt;
  BackupRecord r;
  r.output = text.substr(newline + 1);
  if (r.output.empty()) return std::nullopt;
  // The words are views into `text`; only parsed numbers and the copied output leave this
  // function.
  const std::vector<std::string_view> words = Words(std::string_view(text).substr(0, newline));
  std::span<const std::string_view> rest(words);
  const auto original = std::find(words.begin(), words.end(), "original");
  // Without "original" this is the count of all words, so the state takes the whole line. In
  // "written 7 42 1000 5 6 original 640 20 9" it is 6, and the attributes start at word 7.
  const size_t stateWords = static_cast<size_t>(original - words.begin());
  if (original != words.end()) {
    r.original = DecodeOriginal(rest.subspan(stateWords + 1));
    if (!r.original) return std::nullopt;
  }
  std::span<const std::string_view> state = rest.first(stateWords);
  if (state.size() == 1 && state[0] == "pending") return r;
  if (state.empty() || state[0] != "written") return std::nullopt;
  std::optional<engine::FileIdentity> written = DecodeWritten(state.subspan(1));
  if (!written) return std::nullopt;
  r.pending = false;
  r.written = *written;
  return r;
}

}  // namespace

util::Error WriteBackupRecord(const CacheAccess& cache, const util::TempRecords& records,
                              const std::string& path, const BackupRecord& record) {
  const std::string file = RecordPath(cache.cacheDir(), path);
  return cache.WriteInKeyFolder(kRecordFolder, util::PathDir(file), [&] {
    return util::WriteFileAtomic(file, Encode(record), records, kCacheFileMode,
                                 util::ModeRule::kExact);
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
    // Sixteen full buffers make exactly 65536 bytes, which is still accepted; one more byte ends
    // the loop, so memory stays bounded whatever the file's size.
    if (text.size() > kMaxRecordBytes) break;
  }
  // fread returns 0 both at the end and on an error; ferror tells them apart and must be asked
  // before the file is closed.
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
  // A finished record is matched by identity alone, not by name; a file that cannot be identified,
  // a missing one included, is not ours.
  auto now = engine::IdentifyFile(file);
  return !now.err && now.value == record.written;
}

bool SameFile(const std::string& a, const std::string& b) {
  // Comparing names first lets equal paths match even when no file is there, where equivalent()
  // reports an error and the answer would be false.
  if (util::CleanPath(a) == util::CleanPath(b)) return true;
  std::error_code ec;
  const bool same = std::filesystem::equivalent(a, b, ec);
  return !ec && same;
}

}  // namespace core::task
