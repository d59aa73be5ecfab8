/*
 * Writes a picture or a block of EXIF bytes to a uniquely named temporary file and deletes it when
 * the owning object goes away. Write and WriteExif both end in WriteNamed, which records the path,
 * creates the file, fills it and hands back an IntermediateFile that owns both file and record.
 * NewName and IsIntermediateName must agree on the form of the name. NamingInstead puts another
 * name in place of a path in an error's text.
 */
#include "imaging/intermediate_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <random>
#include <system_error>
#include <utility>

#include "imaging/png_encode.h"
#include "platform/unique_fd.h"
#include "util/file.h"

namespace core::imaging {
namespace {

namespace fs = std::filesystem;

constexpr mode_t kFileMode = 0600;
constexpr int kMaxNameAttempts = 100;

std::string SystemTempFolder() {
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  return ec ? std::string("/tmp") : tmp.string();
}

constexpr std::string_view kPngSuffix = ".png";
constexpr std::string_view kExifSuffix = ".exif";
constexpr size_t kRandomDigits = 16;

// The process id, a per-process counter and 64 random bits: no other run picks it, and it is
// long enough for the temporary records to take it as a name prefix.
std::string NewName(std::string_view suffix) {
  // The counter is shared by all threads and the generator is one per thread, so making a name
  // needs no lock.
  static std::atomic<uint64_t> counter{0};
  thread_local std::mt19937_64 rng{std::random_device{}()};
  return fmt::format("{}-{}-{:016x}{}", ::getpid(), counter.fetch_add(1), rng(), suffix);
}

}  // namespace

// The exchange leaves the source's path empty, so its destructor has nothing to delete.
IntermediateFile::IntermediateFile(IntermediateFile&& other) noexcept
    : path_(std::exchange(other.path_, {})), record_(std::move(other.record_)) {}

IntermediateFile& IntermediateFile::operator=(IntermediateFile&& other) noexcept {
  // Without this test a self-move would delete the file it is meant to keep.
  if (this != &other) {
    Remove();
    path_ = std::exchange(other.path_, {});
    record_ = std::move(other.record_);
  }
  return *this;
}

IntermediateFile::~IntermediateFile() { Remove(); }

void IntermediateFile::Remove() {
  if (!path_.empty()) util::RemoveQuietly(path_);
  path_.clear();
  // The record goes only once the file is gone.
  record_ = util::TempRecord();
}

util::Result<IntermediateFile> IntermediateFile::Write(const Image& image,
                                                       const util::TempRecords& records) {
  auto png = PNGImageToBytes(image, PngEffort::kFast);
  if (png.err) return {{}, png.err};
  return WriteNamed(png.value, kPngSuffix, records);
}

util::Result<IntermediateFile> IntermediateFile::WriteExif(std::span<const uint8_t> bytes,
                                                           const util::TempRecords& records) {
  return WriteNamed(bytes, kExifSuffix, records);
}

util::Result<IntermediateFile> IntermediateFile::WriteNamed(std::span<const uint8_t> bytes,
                                                            std::string_view suffix,
                                                            const util::TempRecords& records) {
  const std::string folder =
      records.ScratchFolder().empty() ? SystemTempFolder() : records.ScratchFolder();
  IntermediateFile file;
  for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
    const std::string path = folder + "/" + NewName(suffix);
    // Recorded before it exists, so that a crash in between leaves nothing unrecorded.
    file.record_ = records.Write({path});
    // O_EXCL makes open fail with EEXIST if the name is taken, so an existing file is never
    // overwritten.
    platform::UniqueFd fd(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kFileMode));
    if (!fd.valid()) {
      // Saved first, since dropping the record may change errno.
      const int e = errno;
      file.record_ = util::TempRecord();
      if (e == EEXIST) continue;
      return {{}, util::ErrnoError("open " + path, e)};
    }
    // Set only once this call has created the file, so Remove cannot delete somebody else's. From
    // here on a failed return destroys `file`, which removes the partial file and then its record.
    file.path_ = path;
    // The mode asked of open() lost whatever the umask takes; the tool must still read it.
    if (::fchmod(fd.get(), kFileMode) != 0) return {{}, util::ErrnoError("chmod " + path, errno)};
    if (util::Error err = util::WriteAll(fd.get(), bytes, path)) return {{}, err};
    // Release gives up ownership first, so that the descriptor is not closed twice. The result is
    // checked because some file systems report a failed write only at close.
    if (::close(fd.Release()) != 0) return {{}, util::ErrnoError("write " + path, errno)};
    return {std::move(file), {}};
  }
  return {{}, util::ErrnoError("open " + folder, EEXIST)};
}

util::Error NamingInstead(const util::Error& err, const std::string& from, const std::string& to) {
  if (!err || from.empty()) return err;
  std::string text = err.Text();
  bool changed = false;
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
    text.replace(at, from.size(), to);
    // The search resumes after the inserted text; otherwise a `to` that contains `from`, such as
    // "a.png" for "a", would be replaced again without end.
    at += to.size();
    changed = true;
  }
  return changed ? util::Error::New(std::move(text)) : err;
}

bool IsIntermediateName(std::string_view name) {
  // <pid> "-" <counter> "-" <16 hex digits> ".png" or ".exif", as NewName makes it.
  if (name.ends_with(kPngSuffix)) {
    name.remove_suffix(kPngSuffix.size());
  } else if (name.ends_with(kExifSuffix)) {
    name.remove_suffix(kExifSuffix.size());
  } else {
    return false;
  }
  auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  auto isHex = [&](char c) { return isDigit(c) || (c >= 'a' && c <= 'f'); };
  // Checked first, because the subtraction below would wrap around for a shorter name.
  if (name.size() < kRandomDigits + 1) return false;
  const std::string_view random = name.substr(name.size() - kRandomDigits);
  name.remove_suffix(kRandomDigits);
  if (!std::all_of(random.begin(), random.end(), isHex) || !name.ends_with('-')) return false;
  name.remove_suffix(1);
  // What is left must be two runs of digits around a single dash: "412-7" passes, while "412",
  // "-7" and "4-1-7" do not.
  const size_t dash = name.find('-');
  return dash != std::string_view::npos && dash != 0 && dash + 1 != name.size() &&
         name.find('-', dash + 1) == std::string_view::npos &&
         std::all_of(name.begin(), name.end(), [&](char c) { return isDigit(c) || c == '-'; });
}

}  // namespace core::imaging
