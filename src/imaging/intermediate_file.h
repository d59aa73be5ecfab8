// A temporary lossless copy of decoded pixels for a tool that cannot be given the original as
// it is: a PNG with fast deflate in the cache's private temporary folder (the records'
// scratch folder, which their owner made and checked; the system's temporary folder when there
// is none), created exclusively with mode 0600 under a name no other run picks, recorded with
// the caller's TempRecords while it exists, and removed when its owner lets it go. An
// IntermediateFile belongs to one thread; different ones may be made at once.
#pragma once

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

  // The file's absolute path; empty for an object that holds none.
  const std::string& path() const { return path_; }

 private:
  void Remove();

  std::string path_;
  util::TempRecord record_;
};

// Whether `name` is a name IntermediateFile gives its files, which a killed process may leave
// in the scratch folder.
bool IsIntermediateName(std::string_view name);

}  // namespace core::imaging
