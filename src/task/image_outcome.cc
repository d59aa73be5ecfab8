/*
 * Builds the outcome values through one factory per kind and derives changed copies from them. The
 * kind decides how the shared backup_ field is read: as the image's original, or as the file an
 * export replaced.
 */
#include "task/image_outcome.h"

#include <utility>

namespace core::task {

ImageOutcome ImageOutcome::NotCompressed(std::string leftoverBackup) {
  ImageOutcome o;
  // The kind stays kNotCompressed, yet backupPath() still reports the leftover.
  o.backup_ = std::move(leftoverBackup);
  return o;
}

ImageOutcome ImageOutcome::Replaced(std::string path, std::string backup,
                                    engine::FileIdentity written,
                                    std::optional<engine::FileAttributes> original) {
  ImageOutcome o;
  o.kind_ = Kind::kReplaced;
  o.output_ = std::move(path);
  o.backup_ = std::move(backup);
  o.written_ = written;
  o.original_ = original;
  return o;
}

ImageOutcome ImageOutcome::ReplacedByConversion(std::string output, std::string backup,
                                                engine::FileIdentity written,
                                                std::optional<engine::FileAttributes> original) {
  ImageOutcome o = Replaced(std::move(output), std::move(backup), written, original);
  // Replaced has set its own kind, so this must come after the call.
  o.kind_ = Kind::kReplacedByConversion;
  return o;
}

ImageOutcome ImageOutcome::Exported(std::string output, std::string replaced,
                                    engine::FileIdentity written) {
  ImageOutcome o;
  o.kind_ = Kind::kExported;
  o.output_ = std::move(output);
  // Here backup_ is reported by replacedBackup(), while backupPath() returns empty.
  o.backup_ = std::move(replaced);
  o.written_ = written;
  return o;
}

std::string ImageOutcome::OriginalImagePath(const std::string& path) const {
  return InPlace() ? backup_ : path;
}

ImageOutcome ImageOutcome::WithoutBackups() const {
  ImageOutcome o = *this;
  // The kind is kept, so OriginalImagePath on an in-place outcome then returns an empty string.
  o.backup_.clear();
  return o;
}

}  // namespace core::task
