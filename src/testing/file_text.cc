/*
 * Reads and writes whole files in binary mode, so no line ending is translated. The text writer
 * only reinterprets its characters as bytes and goes through the byte writer, which holds the
 * failure handling.
 */
#include "testing/file_text.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace core::testing {

std::string ReadFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFileBytes(const std::string& path, std::span<const uint8_t> bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  // An empty span may carry no pointer at all, which fwrite must never see.
  const bool written =
      file != nullptr &&
      (bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size());
  // fclose flushes buffered data, so a full disk may show only here. It is tested before `written`
  // so that the file is closed after a short write too.
  if (file == nullptr || std::fclose(file) != 0 || !written) {
    std::perror(path.c_str());
    std::abort();
  }
}

void WriteFileText(const std::string& path, std::string_view bytes) {
  WriteFileBytes(path, std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace core::testing
