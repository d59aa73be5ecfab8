#include "testing/temp_dir.h"

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "testing/file_text.h"

namespace core::testing {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "core_test.XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    std::abort();  // no test can go on without its folder
  }
  path_ = std::filesystem::canonical(pattern).string();
}

TempDir::~TempDir() {
  std::error_code ec;  // a folder that is already gone is fine
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::Write(const std::string& name, std::span<const uint8_t> bytes) const {
  std::string path = Path(name);
  WriteFileBytes(path, bytes);
  return path;
}

}  // namespace core::testing
