/*
 * Writes, reads and acts on the records that let a later start remove what an ended process left
 * behind. Write and WriteFolder turn paths into NUL-ended entries, and WriteText stores them in a
 * new file whose name carries this process's id and start time. The TempRecord handed back unlinks
 * that file when it is destroyed, so a record outlives its process only when the destructor did
 * not run. RemoveLeftovers parses each record's name, skips owners that still run, and sends each
 * entry either to RemovePrivateFolder or to RemoveTemporary.
 */
#include "util/temp_record.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/process_start_time.h"
#include "util/file.h"
#include "util/log.h"
#include "util/path.h"
#include "util/private_folder.h"

namespace core::util {
namespace {

namespace fs = std::filesystem;

// Every temporary name this process makes is longer (a UUID, or a name with the process id, a
// counter and 16 random digits): a shorter one in a record is damage, and as a prefix it
// could match a user's file.
constexpr size_t kMinTempNameBytes = 20;

// Looked up once and kept for the life of the process; 0 when the platform gives no start time.
uint64_t OwnStartTime() {
  static const uint64_t start =
      platform::ProcessStartTime(platform::CurrentProcessId()).value_or(0);
  return start;
}

// Writes all of `bytes` to a new file `path`; false (errno set) when it cannot, and then no
// part of the file is left.
bool WriteNewFile(const std::string& path, std::string_view bytes) {
  // O_EXCL makes an existing name an error, so no other file is overwritten. That case returns
  // before the unlink below, which would otherwise remove a file this call did not make.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd.valid()) return false;
  const std::span data(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  // The result of close counts as well, since some file systems report a failed write only there.
  // Release gives up the descriptor first, so it is not closed twice.
  if (!WriteAll(fd.get(), data, path) && ::close(fd.Release()) == 0) return true;
  // unlink may change errno, and WriteText prints it.
  const int e = errno;
  ::unlink(path.c_str());
  errno = e;
  return false;
}

// "<pid>-<start>-<n>": the owner's id and start time; nothing for any other name.
std::optional<std::pair<int, uint64_t>> ParseRecordName(std::string_view name) {
  int pid = 0;
  uint64_t start = 0;
  const char* end = name.data() + name.size();
  auto [p1, e1] = std::from_chars(name.data(), end, pid);
  // A number must stop exactly at a dash: "4711-55-0" gives 4711 and 55, while "4711" alone or a
  // number too large for its type gives nothing. The text after the second dash is not looked at.
  if (e1 != std::errc() || p1 == end || *p1 != '-') return std::nullopt;
  auto [p2, e2] = std::from_chars(p1 + 1, end, start);
  if (e2 != std::errc() || p2 == end || *p2 != '-') return std::nullopt;
  return std::pair{pid, start};
}

// The id alone is not enough because systems reuse ids: a record of 812 started at 5500 does not
// match a process 812 started at 9000, so its owner has ended.
bool OwnerRuns(int pid, uint64_t start) {
  const std::optional<uint64_t> now = platform::ProcessStartTime(pid);
  return now && *now == start;
}

// The paths of a record: each one ends with a NUL, so that a record cut short by a crash
// yields only whole paths.
std::vector<std::string> ReadRecord(const fs::path& record) {
  std::ifstream in(record, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> paths;
  for (size_t at = 0;;) {
    const size_t nul = text.find('\0', at);
    // Text after the last NUL is dropped: "/t/one", NUL, "/t/tw" yields only "/t/one". A record
    // that cannot be opened reads as empty and yields no paths.
    if (nul == std::string::npos) break;
    paths.push_back(text.substr(at, nul - at));
    at = nul + 1;
  }
  return paths;
}

// Removes the files beside `path` whose names start with its name; returns how many.
int RemoveTemporary(const fs::path& path, int pid) {
  const std::string name = path.filename().string();
  if (!path.is_absolute() || name.size() < kMinTempNameBytes) return 0;
  int removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(path.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path entry = it->path();
    // With position 0, rfind tests only the start of the name, so a recorded "<id>.jpg" also takes
    // "<id>.jpg.out".
    if (entry.filename().string().rfind(name, 0) != 0) continue;
    std::error_code sec;
    // Looks at the entry itself, not at what a link points to; the remove below likewise takes the
    // link and leaves its target.
    const fs::file_status st = fs::symlink_status(entry, sec);
    if (sec || !(fs::is_regular_file(st) || fs::is_symlink(st))) continue;
    if (fs::remove(entry, sec)) {
      LogInfo("removed {}, a temporary file of ended process {}", entry.string(), pid);
      ++removed;
    } else if (sec) {
      LogError("cannot remove {}, a temporary file of ended process {}: {}", entry.string(), pid,
               sec.message());
    }
  }
  return removed;
}

// A private folder's entry: "folder:<device>:<inode>:<absolute path>". Paths of files are
// absolute, so no file's entry starts like this.
constexpr std::string_view kFolderTag = "folder:";

std::string FolderEntry(const std::string& path, dev_t device, ino_t inode) {
  return fmt::format("{}{}:{}:{}", kFolderTag, device, inode, path);
}

struct FolderRecord {
  std::string path;
  dev_t device = 0;
  ino_t inode = 0;
};

std::optional<FolderRecord> ParseFolderEntry(std::string_view entry) {
  if (!entry.starts_with(kFolderTag)) return std::nullopt;
  entry.remove_prefix(kFolderTag.size());
  FolderRecord folder;
  const char* end = entry.data() + entry.size();
  auto [p1, e1] = std::from_chars(entry.data(), end, folder.device);
  if (e1 != std::errc() || p1 == end || *p1 != ':') return std::nullopt;
  auto [p2, e2] = std::from_chars(p1 + 1, end, folder.inode);
  if (e2 != std::errc() || p2 == end || *p2 != ':') return std::nullopt;
  // The path comes last and takes the rest of the entry, so colons inside it do no harm:
  // "folder:5:77:/a:b/..." splits only at the first three.
  folder.path.assign(p2 + 1, end);
  const std::string_view name = PathBase(folder.path);
  // An entry refused here goes on to RemoveTemporary, which ignores it because a text starting
  // with "folder:" is not an absolute path.
  if (!folder.path.starts_with('/') || !IsPrivateFolderName(name)) return std::nullopt;
  return folder;
}

}  // namespace

bool IsTempRecordName(std::string_view name) {
  int numbers = 0;
  // The bound is <= so that an empty last part is still seen: in "1-2-" the third round starts at
  // 4, the length, finds no digits and gives false. "1-2-3" ends after three rounds.
  for (size_t at = 0; at <= name.size(); ++numbers) {
    const size_t dash = std::min(name.find('-', at), name.size());
    const std::string_view digits = name.substr(at, dash - at);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
      return false;
    }
    at = dash + 1;
  }
  return numbers == 3;
}

TempRecords::TempRecords(const std::string& cacheDir) {
  if (cacheDir.empty()) return;
  std::error_code ec;
  const fs::path abs = fs::absolute(cacheDir, ec);
  cacheFolder_ = (ec ? fs::path(cacheDir) : abs).lexically_normal().string();
  recordFolder_ = (fs::path(cacheFolder_) / kTempRecordFolder).string();
  scratchFolder_ = (fs::path(cacheFolder_) / kScratchFolder).string();
  OwnStartTime();
}

TempRecords TempRecords::WithoutScratchFolder() const {
  TempRecords copy = *this;
  // The record folder stays set, so the copy still records.
  copy.scratchFolder_.clear();
  return copy;
}

bool TempRecords::InCacheFolder(const std::string& path) const {
  const std::string& cache = cacheFolder_;
  if (cache.empty()) return false;
  std::error_code ec;
  const std::string abs = fs::absolute(path, ec).lexically_normal().string();
  // The character after the prefix must be a slash: for the cache "/c", "/c/x" lies inside and
  // "/cache/x" does not. Requiring a longer path keeps that index in range and leaves out the
  // cache folder itself.
  return !ec && abs.size() > cache.size() && abs.compare(0, cache.size(), cache) == 0 &&
         (cache.back() == '/' || abs[cache.size()] == '/');
}

TempRecord TempRecords::Write(const std::vector<std::string>& paths) const {
  std::string text;
  for (const std::string& p : paths) {
    std::error_code ec;
    fs::path abs = fs::absolute(p, ec);
    text += ec ? p : abs.string();
    text += '\0';
  }
  return WriteText(text, paths.empty() ? "" : paths.front());
}

TempRecord TempRecords::WriteFolder(const std::string& path, dev_t device, ino_t inode) const {
  std::error_code ec;
  const fs::path abs = fs::absolute(path, ec);
  return WriteText(FolderEntry(ec ? path : abs.string(), device, inode) + '\0', path);
}

TempRecord TempRecords::WriteText(const std::string& text, const std::string& firstPath) const {
  const std::string& folder = recordFolder_;
  if (folder.empty()) return {};
  // Shared by all TempRecords values and atomic, so two threads or two values never get the same
  // record name in one process.
  static std::atomic<uint64_t> counter{0};
  const std::string file = fmt::format("{}/{}-{}-{}", folder, platform::CurrentProcessId(),
                                       OwnStartTime(), counter.fetch_add(1));
  if (WriteNewFile(file, text)) return TempRecord(file);
  LogWarn("cannot record temporary file {}: {}", firstPath, std::strerror(errno));
  return {};
}

// exchange leaves the source empty for certain, so its destructor does not unlink the record that
// now belongs here.
TempRecord::TempRecord(TempRecord&& other) noexcept : file_(std::exchange(other.file_, {})) {}

TempRecord& TempRecord::operator=(TempRecord&& other) noexcept {
  if (this != &other) {
    // The record held so far is dropped before the new one is taken over, just as the destructor
    // would do.
    if (!file_.empty()) ::unlink(file_.c_str());
    file_ = std::exchange(other.file_, {});
  }
  return *this;
}

TempRecord::~TempRecord() {
  if (!file_.empty()) ::unlink(file_.c_str());
}

int TempRecords::RemoveLeftovers() const {
  if (recordFolder_.empty()) return 0;
  const fs::path folder = recordFolder_;
  int removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::optional<std::pair<int, uint64_t>> owner =
        ParseRecordName(it->path().filename().string());
    if (!owner || OwnerRuns(owner->first, owner->second)) continue;
    for (const std::string& entry : ReadRecord(it->path())) {
      if (auto folder = ParseFolderEntry(entry)) {
        removed += RemovePrivateFolder(folder->path, folder->device, folder->inode) ? 1 : 0;
      } else {
        removed += RemoveTemporary(entry, owner->first);
      }
    }
    std::error_code rec;
    // Comes after the entries, so a run cut off in between leaves the record for the next start.
    fs::remove(it->path(), rec);
  }
  return removed;
}

}  // namespace core::util
