#include "testing/temp_dir.h"

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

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
  std::FILE* file = std::fopen(path.c_str(), "wb");
  // An empty span may carry no pointer at all, which fwrite must never see.
  const bool written =
      file != nullptr &&
      (bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size());
  if (file == nullptr || std::fclose(file) != 0 || !written) {
    std::perror(path.c_str());
    std::abort();
  }
  return path;
}

}  // namespace core::testing
