// Records of the temporary files this process makes beside a user's files, so that a later
// start can remove what a killed process left there. A record is a file in "<cache>/temp/"
// named "<pid>-<start time>-<n>" that lists temporary paths; it is written before they are
// created and removed once they are gone. A temporary counts as the recorded path and every
// file beside it whose name starts with that path's name (the names are random, and tools and
// searches name their own files after them).
// The cache folder the records go to is a value, TempRecords, that owners pass to whatever
// makes a temporary beside a user's file; the counter of record names and the process's own
// id and start time are facts of the process. The owner of the cache folder makes the record
// folder, with the rules it keeps for it (task/cache_access.h), before it hands the value
// out: records are written only into a folder that exists. Callable from any thread.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace core::util {

// The record folder's name in the cache folder.
inline constexpr std::string_view kTempRecordFolder = "temp";
// The name of the cache's private temporary folder in the cache folder; not the record folder,
// where every name is read as a record.
inline constexpr std::string_view kScratchFolder = "scratch";

// Whether `name` is the name of a record ("<pid>-<start time>-<n>", decimal numbers).
bool IsTempRecordName(std::string_view name);

// One record; removing it is the owner's promise that its temporaries are gone.
class TempRecord {
 public:
  TempRecord() = default;
  TempRecord(TempRecord&& other) noexcept;
  TempRecord& operator=(TempRecord&& other) noexcept;
  TempRecord(const TempRecord&) = delete;
  TempRecord& operator=(const TempRecord&) = delete;
  // Removes the record.
  ~TempRecord();

  // The record's own file; empty when nothing was recorded.
  const std::string& file() const { return file_; }

 private:
  friend class TempRecords;
  explicit TempRecord(std::string file) : file_(std::move(file)) {}
  std::string file_;
};

// Where the records of temporaries go: "<cacheDir>/temp". A plain value, never changed after
// it is made; the owner of the cache folder makes it and passes it down.
class TempRecords {
 public:
  // Records nothing and removes nothing, as for a process without a cache folder.
  TempRecords() = default;
  // Records go to "<cacheDir>/temp", with `cacheDir` made absolute against the working folder
  // of now; an empty `cacheDir` records nothing.
  explicit TempRecords(const std::string& cacheDir);

  // Writes a record of `paths` (mode 0600); nothing when this records nothing. A record that
  // cannot be written (the record folder is missing, say) is logged and the work goes on: the
  // record only helps a later start clean up.
  TempRecord Write(const std::vector<std::string>& paths) const;
  // Writes a record of the private folder `path` (util/private_folder.h), with its device and
  // inode once it exists (0 before): a later start removes it through RemovePrivateFolder.
  TempRecord WriteFolder(const std::string& path, dev_t device, ino_t inode) const;

  // Whether records are written at all.
  bool Recording() const { return !recordFolder_.empty(); }

  // Whether `path` lies in the cache folder: a temporary there is not beside a user's file and
  // needs no record. False when this records nothing.
  bool InCacheFolder(const std::string& path) const;

  // The cache's private temporary folder, "<cacheDir>/scratch", for files the process makes
  // for its own use (an encoder's intermediate); empty when this records nothing or the owner
  // refused the folder. The owner of the cache folder makes and checks it, as it does the
  // record folder, before it hands the value out. Its files are recorded like any other
  // temporary, so a start after a crash removes them.
  const std::string& ScratchFolder() const { return scratchFolder_; }
  // This value with no scratch folder, for an owner that refuses it.
  TempRecords WithoutScratchFolder() const;

  // Removes the temporaries recorded in the record folder by processes that have ended, then
  // their records. A record of a running process (its id and start time both match) is kept
  // with its files; only regular files and links are removed, never a folder. Each removal is
  // logged. Returns how many temporaries were removed.
  int RemoveLeftovers() const;

 private:
  // Writes `text` (NUL-ended entries) as a new record; `firstPath` names it in a warning.
  TempRecord WriteText(const std::string& text, const std::string& firstPath) const;

  std::string cacheFolder_;    // absolute and cleaned; empty when nothing is recorded
  std::string recordFolder_;   // "<cacheFolder_>/temp"
  std::string scratchFolder_;  // "<cacheFolder_>/scratch"
};

}  // namespace core::util
