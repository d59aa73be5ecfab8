// Who may use the cache folder's own folders (backups, thumbnails, records, locks, the records
// of temporaries, the private temporary folder) and how they are made: the rules that keep a user's
// cached copies private. A folder of the cache that this process makes gets 0700 and every file in
// it 0600, whatever the umask. An existing folder is used only when it is a real folder of this
// account whose entries are all named as the cache names them; one of an earlier version (looser
// modes) is then tightened to the same modes. Any other, such as a user's own "backup" folder in
// the working folder, is left alone and refused, as is a symbolic link or a folder of another
// account. Checks work on opened folders (no link followed below the cache folder itself).
// Copies share what they learnt; callable from any thread.
#pragma once

#include <sys/types.h>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/unique_fd.h"
#include "task/cache_key.h"
#include "util/error.h"
#include "util/temp_record.h"

namespace core::task {

inline constexpr mode_t kCacheFolderMode = 0700;
inline constexpr mode_t kCacheFileMode = 0600;

// The folders of the cache, each below the cache folder.
inline constexpr std::array<std::string_view, 7> kCacheFolders = {
    kBackupFolder,           kThumbnailFolder,     kRecordFolder,    kLockFolder,
    util::kTempRecordFolder, util::kScratchFolder, kDifferenceFolder};

// Whether the cache itself names an entry `name` of the cache folder `folder` (one of
// kCacheFolders) so: a key, a folder level of a long key, a temporary of a replaced file, a
// record of temporaries, an encoder's intermediate.
bool IsCacheEntryName(std::string_view folder, std::string_view name, bool isFolder);

class CacheAccess {
 public:
  enum class Missing {
    kLeave,  // a folder that does not exist is no error, and is not made
    kMake,   // a folder that does not exist is made, with the missing parents of the cache
  };

  // The folders known to be the cache's, so that a folder is read through once; shared by the
  // copies of an access and by the accesses made with the same memory.
  struct Known;
  using Memory = std::shared_ptr<Known>;
  static Memory NewMemory();

  // `cacheDir`: the cache folder as given; empty means the working folder, which is never
  // made, checked for its owner or changed.
  explicit CacheAccess(std::string cacheDir, Memory memory = NewMemory());

  const std::string& cacheDir() const { return cacheDir_; }

  // Whether a cache folder that was named explicitly exists and belongs to another account:
  // "cache folder <dir> belongs to another account (uid <n>)". No error for the working
  // folder or a folder that does not exist.
  util::Error CheckOwner() const;

  // For start-up: checks each cache folder that exists as Open does, which tightens those of
  // an earlier version. Returns one error for each folder that will not be used.
  std::vector<util::Error> CheckExisting() const;

  // Opens the cache folder `folder` (one of kCacheFolders) for use, read-only. Without a
  // descriptor and without an error when it is missing and `missing` is kLeave. Errors, each
  // naming the folder: "... is a symbolic link; not used", "... is not a folder; not used",
  // "... belongs to another account; not used" (also for an explicit cache folder), "...
  // holds <entry>, which the cache did not make; left alone", or the file system's error.
  util::Result<platform::UniqueFd> Open(std::string_view folder, Missing missing) const;

  // Makes the key folder `dir` (a folder below `folder`, as CacheFilePath forms paths) with
  // every missing level, each 0700, after opening `folder` with Open. Returns `dir` opened.
  // Levels that another holder deletes meanwhile are made again. Errors: Open's, "mkdir
  // <dir>: <reason>", or a level that is a link or of another account.
  util::Result<platform::UniqueFd> MakeFolders(std::string_view folder,
                                               const std::string& dir) const;

  // Open's error for an existing folder `folder` that must not be used; none when it may be
  // used or does not exist. For reading what the cache holds.
  util::Error Check(std::string_view folder) const;

  // Makes the key folder `dir` as MakeFolders does, then runs `write`, which creates a file in
  // it. Another image whose long key shares key folders with this one deletes them once they
  // are left empty (RemoveEmptyKeyFolders), which may happen before `write` creates its file:
  // when the folder was deleted, the attempt starts over. Bounded, so a folder that keeps
  // vanishing ends in the last failure, not a loop. Errors: MakeFolders' or `write`'s.
  util::Error WriteInKeyFolder(std::string_view folder, const std::string& dir,
                               const std::function<util::Error()>& write) const;

  // The records of temporaries, in the record folder checked as Open does (and made when it
  // is missing and `missing` is kMake); with no cache folder given, or a refused record
  // folder, a value that records nothing. Their scratch folder is checked and made the same
  // way; when it is refused or missing the value has none, and intermediates go to the
  // system's temporary folder.
  util::TempRecords Records(Missing missing = Missing::kMake) const;

 private:
  util::Result<platform::UniqueFd> openCacheRoot(Missing missing) const;
  // `path` as shown in errors: absolute where the working folder is known.
  std::string shown(std::string_view folder) const;

  std::string cacheDir_;
  Memory known_;
};

}  // namespace core::task
