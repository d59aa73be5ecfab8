// TempDir: a fresh, empty folder under the system's temporary folder, removed with everything
// in it when the object goes. Its path is canonical (no links), so tests may compare paths that
// a child process or the file system reports. Tests only; one object per thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace core::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + name.
  std::string Path(const std::string& name) const { return path_ + "/" + name; }
  // Writes `bytes` as the file `name` in the folder (its folder must exist) and returns its
  // path; aborts the test program when the file cannot be written.
  std::string Write(const std::string& name, std::span<const uint8_t> bytes) const;

 private:
  std::string path_;
};

}  // namespace core::testing
