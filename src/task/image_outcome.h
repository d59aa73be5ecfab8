// What an image's compressions have left on disk, as one value of four kinds, each with the
// paths it needs: not compressed (possibly with the backup of a failed run that could not be
// deleted, which a removal deletes); replaced in place (the original in its backup); replaced
// by a WebP or AVIF beside the original (the original removed, its backup kept); exported into
// another folder (the original untouched; the file the export replaced, if any, in the
// cache). A compressed value holds the identity of the output as it was committed, and one
// made in place also the original's mode, group and modification time when it was backed up.
// A plain value: copy it freely, from any thread.
#pragma once

#include <optional>
#include <string>

#include "engine/file_identity.h"

namespace core::task {

class ImageOutcome {
 public:
  enum class Kind { kNotCompressed, kReplaced, kReplacedByConversion, kExported };

  // Not compressed. `leftoverBackup`: a backup a failed run left in the cache (empty: none).
  static ImageOutcome NotCompressed(std::string leftoverBackup = {});
  // Compressed over the image's own path `path`; the original is in `backup`.
  static ImageOutcome Replaced(std::string path, std::string backup, engine::FileIdentity written,
                               std::optional<engine::FileAttributes> original);
  // Converted to the WebP or AVIF `output` beside the image's path, whose file is removed; the
  // original is in `backup`.
  static ImageOutcome ReplacedByConversion(std::string output, std::string backup,
                                           engine::FileIdentity written,
                                           std::optional<engine::FileAttributes> original);
  // Written to `output` in another folder. `replaced`: the cache copy of the file that stood
  // there, which a restore puts back (empty: there was none).
  static ImageOutcome Exported(std::string output, std::string replaced,
                               engine::FileIdentity written);

  ImageOutcome() = default;  // not compressed, no backup

  Kind kind() const { return kind_; }
  bool IsCompressed() const { return kind_ != Kind::kNotCompressed; }
  // Compressed over the image's path or beside it, with the original in the backup.
  bool InPlace() const { return kind_ == Kind::kReplaced || kind_ == Kind::kReplacedByConversion; }
  // The compressed output; empty when not compressed.
  const std::string& output() const { return output_; }
  // The backup of the original: while compressed in place, or left by a failed run; empty for
  // an export.
  std::string backupPath() const { return kind_ == Kind::kExported ? std::string() : backup_; }
  // The copy of the file an export replaced; empty for every other kind.
  std::string replacedBackup() const { return kind_ == Kind::kExported ? backup_ : std::string(); }
  // The output as committed, stat'ed right after it was renamed into place.
  const engine::FileIdentity& written() const { return written_; }
  // The original's attributes at backup; absent for an export and for a state taken over
  // from a record of an earlier version.
  const std::optional<engine::FileAttributes>& original() const { return original_; }

  // Where the original content of the image at `path` lies: the backup while compressed in
  // place, `path` otherwise.
  std::string OriginalImagePath(const std::string& path) const;
  // The same state after its cache copies were deleted.
  ImageOutcome WithoutBackups() const;

  bool operator==(const ImageOutcome&) const = default;

 private:
  Kind kind_ = Kind::kNotCompressed;
  std::string output_;
  std::string backup_;
  engine::FileIdentity written_;
  std::optional<engine::FileAttributes> original_;
};

}  // namespace core::task
