// Replacing a whole file safely. The new content goes to a temporary file in the destination's
// folder, is flushed to disk, takes over the permission bits and, where the process may set
// them, the owner and group of an existing destination, and is then renamed over it. A
// destination that is a symbolic link has the file it points to replaced and stays a link.
// On any failure the old file is left whole and the temporary file is removed. While it exists
// the temporary is recorded with the TempRecords the caller passes (util/temp_record.h),
// unless it lies in their cache folder. Error texts name the destination and carry the file
// system's text ("write <path>: No space left on device").
//
// Renaming gives the destination a new inode: other hard links to the old file keep the old
// content. Each AtomicFile belongs to one thread; different files may be written at once.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/unique_fd.h"
#include "util/error.h"
#include "util/private_folder.h"
#include "util/temp_record.h"

namespace core::util {

// How a written file's permission bits follow from the bits asked for.
enum class ModeRule {
  kNewLessUmask,  // a new file gets them less the umask; a replaced file keeps its own
  kExact,         // the file gets exactly them, new or replaced, whatever the umask
};

// Whether a destination that is a symbolic link is written through.
enum class LinkRule {
  kFollow,   // the file the link points to is replaced; the link stays
  kReplace,  // the entry itself is replaced: whatever stands at the path is never written to
};

class AtomicFile {
 public:
  // Opens a temporary file beside the file that `path` names (after following symbolic links
  // when `links` says so), created exclusively, never through a link, and 0600 until Commit;
  // in a folder other accounts may write (util/shared_folder.h) it lives in a private folder
  // made there (util/private_folder.h). The file gets `mode` as `rule` says (by default a
  // destination that does not exist yet gets it less the umask). Errors: a link chain that
  // loops or is too long, or the temporary file cannot be created. The temporary is recorded
  // with `records`.
  static Result<std::unique_ptr<AtomicFile>> Create(const std::string& path,
                                                    const TempRecords& records, mode_t mode = 0666,
                                                    ModeRule rule = ModeRule::kNewLessUmask,
                                                    LinkRule links = LinkRule::kFollow);

  // Removes the temporary file unless Commit succeeded.
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  Error Write(std::span<const uint8_t> bytes);
  // Commit gives the file this modification time (nanoseconds kept) before the rename, so the
  // destination never shows another one; without it the file has the time of its last write.
  // The access time is not set.
  void SetModifiedTime(const timespec& mtime) { mtime_ = mtime; }
  // Flushes, sets permission bits (and, unless the mode is exact, owner and group where
  // allowed) and the modification time if one was set, and renames the temporary file over the
  // destination. Any error leaves the destination as it was.
  Error Commit();

  // The file that Commit replaces: `path` with symbolic links followed.
  const std::string& target() const { return target_; }
  const std::string& temp_path() const { return temp_; }
  // The temporary file, open for writing until Commit; for setting its attributes.
  int fd() const { return fd_.get(); }
  // Whether a file stands at target(): Commit gives its permission bits, owner and group to
  // the new one.
  bool replaces() const { return existed_; }

 private:
  AtomicFile() = default;
  std::string target_;
  std::string temp_;
  platform::UniqueFd fd_;
  bool existed_ = false;
  bool exactMode_ = false;
  struct stat old_ {};
  std::optional<timespec> mtime_;
  mode_t finalMode_ = 0600;  // the bits of a new destination
  bool committed_ = false;
  // The private folder that holds the temporary in a shared folder; null elsewhere.
  std::unique_ptr<PrivateFolder> work_;
  // Lets a later start remove the temporary file should this process die before it is gone.
  TempRecord record_;
};

// Writes `bytes` as the whole new content of `path`, as AtomicFile does. Does not create
// missing folders.
Error WriteFileAtomic(const std::string& path, std::span<const uint8_t> bytes,
                      const TempRecords& records, mode_t mode = 0666,
                      ModeRule rule = ModeRule::kNewLessUmask);
Error WriteFileAtomic(const std::string& path, std::string_view bytes, const TempRecords& records,
                      mode_t mode = 0666, ModeRule rule = ModeRule::kNewLessUmask);

// Whether `name` is a name AtomicFile gives its temporary files, which a killed process may
// leave beside a destination.
bool IsAtomicTempName(std::string_view name);

}  // namespace core::util
