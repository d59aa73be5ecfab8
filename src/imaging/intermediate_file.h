// A temporary lossless copy of decoded pixels for a tool that cannot be given the original as
// it is (a PNG with fast deflate), or a block of metadata a tool reads from a file of its own
// (an EXIF block), in the cache's private temporary folder (the records'
// scratch folder, which their owner made and checked; the system's temporary folder when there
// is none), created exclusively with mode 0600 under a name no other run picks, recorded with
// the caller's TempRecords while it exists, and removed when its owner lets it go. An
// IntermediateFile belongs to one thread; different ones may be made at once.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "imaging/image_decode.h"
#include "util/error.h"
#include "util/temp_record.h"

namespace core::imaging {

class IntermediateFile {
 public:
  IntermediateFile() = default;
  IntermediateFile(IntermediateFile&& other) noexcept;
  IntermediateFile& operator=(IntermediateFile&& other) noexcept;
  IntermediateFile(const IntermediateFile&) = delete;
  IntermediateFile& operator=(const IntermediateFile&) = delete;
  // Removes the file, then its record.
  ~IntermediateFile();

  // Writes `image` as a PNG. Errors: the encoder's, or the file system's naming the file
  // ("open <path>: ...", "write <path>: ..."); nothing is left behind.
  static util::Result<IntermediateFile> Write(const Image& image, const util::TempRecords& records);

  // Writes `bytes` as they are, under a name ending in ".exif". Errors as for Write.
  static util::Result<IntermediateFile> WriteExif(std::span<const uint8_t> bytes,
                                                  const util::TempRecords& records);

  // The file's absolute path; empty for an object that holds none.
  const std::string& path() const { return path_; }

 private:
  static util::Result<IntermediateFile> WriteNamed(std::span<const uint8_t> bytes,
                                                   std::string_view suffix,
                                                   const util::TempRecords& records);
  void Remove();

  std::string path_;
  util::TempRecord record_;
};

// `err` with every mention of `from` (an intermediate's path) replaced by `to` (the file it
// stands for); the same error when there is none, so error kinds keep their identity.
util::Error NamingInstead(const util::Error& err, const std::string& from, const std::string& to);

// Whether `name` is a name IntermediateFile gives its files, which a killed process may leave
// in the scratch folder.
bool IsIntermediateName(std::string_view name);

}  // namespace core::imaging
