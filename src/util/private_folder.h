// A folder made for one piece of work inside a folder that other accounts may write: 0700, of
// this user, named with a fixed prefix and a fresh UUID, opened once and used through that
// descriptor. Files made in it cannot be read, replaced or linked to by another account, and
// nothing in it is removed by path: cleanup goes through the descriptor (unlinkat), so a
// folder swapped in under the same name is never emptied. The folder is recorded with the
// TempRecords the caller passes before it is made, so a start after a crash removes it; a
// file inside names the owning process, so that a start without records can tell stale
// folders from live ones. Each PrivateFolder belongs to one thread.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>

#include "platform/unique_fd.h"
#include "util/error.h"
#include "util/temp_record.h"

namespace core::util {

// The start of every private folder's name; discovery and listings pass over such names.
inline constexpr std::string_view kPrivateFolderPrefix = ".core-work-";

// Whether `name` is a private folder's name: the prefix and a canonical UUID.
bool IsPrivateFolderName(std::string_view name);

class PrivateFolder {
 public:
  // Makes a private folder in `parent`; with `records` that record nothing, first removes the
  // stale private folders there (RemoveStalePrivateFolders). Errors: the parent cannot be opened,
  // the folder cannot be made, or what was made is not a 0700 folder of this user.
  static Result<std::unique_ptr<PrivateFolder>> Make(const std::string& parent,
                                                     const TempRecords& records);
  // Removes every entry through the descriptor, then the folder itself when the parent still
  // holds this very folder under its name.
  ~PrivateFolder();
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;

  // The folder's path, for tools that take paths; "<parent>/<name>".
  const std::string& path() const { return path_; }
  // `name` inside the folder, as a path.
  std::string PathOf(std::string_view name) const;
  // The folder, open since it was made and checked.
  int fd() const { return fd_.get(); }
  // The parent folder, open since before the folder was made in it.
  int parentFd() const { return parentFd_.get(); }

 private:
  PrivateFolder() = default;
  std::string path_;
  std::string name_;
  platform::UniqueFd parentFd_;
  platform::UniqueFd fd_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  TempRecord record_;
};

// Opens `path` as a private folder of this user (no link, a folder, 0700, this user's; when
// `device` or `inode` is not 0, exactly that folder), empties it through its descriptor and
// removes it. Logs what it removes; returns whether the folder is gone.
bool RemovePrivateFolder(const std::string& path, dev_t device, ino_t inode);

// Removes the private folders in `parent` that belong to this user and whose owning process
// has ended; for starts without records. Returns how many were removed.
int RemoveStalePrivateFolders(const std::string& parent);

}  // namespace core::util
