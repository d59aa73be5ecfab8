// Records of the temporary files this process makes beside a user's files, so that a later
// start can remove what a killed process left there. A record is a file in "<cache>/temp/"
// named "<pid>-<start time>-<n>" that lists temporary paths; it is written before they are
// created and removed once they are gone. A temporary counts as the recorded path and every
// file beside it whose name starts with that path's name (the names are random, and tools and
// searches name their own files after them).
// Callable from any thread once the folder is set.
#pragma once

#include <string>
#include <vector>

namespace core::util {

// Records go to "<cacheDir>/temp" from now on. Called once at start-up, before any thread
// makes a temporary file; until then, and with an empty `cacheDir`, nothing is recorded.
void SetTempRecordFolder(const std::string& cacheDir);

// Whether `path` lies in the cache folder records are kept for: a temporary there is not
// beside a user's file and needs no record.
bool InCacheFolder(const std::string& path);

// One record; removing it is the owner's promise that its temporaries are gone.
class TempRecord {
 public:
  TempRecord() = default;
  // Writes a record of `paths`. A record that cannot be written is logged and the work goes
  // on: the record only helps a later start clean up.
  static TempRecord Write(const std::vector<std::string>& paths);
  TempRecord(TempRecord&& other) noexcept;
  TempRecord& operator=(TempRecord&& other) noexcept;
  TempRecord(const TempRecord&) = delete;
  TempRecord& operator=(const TempRecord&) = delete;
  // Removes the record.
  ~TempRecord();

  // The record's own file; empty when nothing was recorded.
  const std::string& file() const { return file_; }

 private:
  explicit TempRecord(std::string file) : file_(std::move(file)) {}
  std::string file_;
};

// Removes the temporaries recorded in "<cacheDir>/temp" by processes that have ended, then
// their records. A record of a running process (its id and start time both match) is kept with
// its files; only regular files and links are removed, never a folder. Each removal is logged.
// Returns how many temporaries were removed.
int RemoveLeftoverTemporaries(const std::string& cacheDir);

}  // namespace core::util
