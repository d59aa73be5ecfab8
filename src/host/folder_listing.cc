/*
 * Lists a folder in one pass: the path is checked, cleaned as text and stat-ed, then the entries
 * are read, filtered and at the end sorted. File system errors arrive through error_code and not
 * as exceptions. An entry that cannot be classified is skipped, while an error of the reading
 * itself fails the whole listing.
 */
#include "host/folder_listing.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "util/image_discovery.h"
#include "util/path.h"

namespace core::host {
namespace {

namespace fs = std::filesystem;

// The folder above a cleaned absolute path; none above the root.
std::string ParentOf(const std::string& cleaned) {
  return cleaned == "/" ? std::string() : util::PathDir(cleaned);
}

FolderError KindOf(const std::error_code& ec) {
  if (ec == std::errc::no_such_file_or_directory) return FolderError::kNotFound;
  if (ec == std::errc::not_a_directory) return FolderError::kNotFolder;
  if (ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted) {
    return FolderError::kForbidden;
  }
  return FolderError::kOther;
}

// Drops the entries gathered so far, so an error halfway gives no partial list; path and parent
// stay as they were set.
void Fail(FolderListing& listing, FolderError kind, const std::string& text) {
  listing.kind = kind;
  listing.error = text;
  listing.entries.clear();
}

// The entry as listed, or false when it is neither a folder nor an image file.
bool Classify(const fs::directory_entry& entry, const std::string& name, FolderEntry& out) {
  std::error_code ec;
  fs::file_status st = entry.symlink_status(ec);
  if (ec) return false;
  // A link's target is stat-ed, never opened.
  if (fs::is_symlink(st)) st = entry.status(ec);
  // A link that dangles ends here or, if its status is merely "not found", at the test for a
  // regular file.
  if (ec) return false;
  if (fs::is_directory(st)) {
    out.dir = true;
    return true;
  }
  // The name is the entry's own, not that of a link's target.
  if (!fs::is_regular_file(st) || !util::IsImageName(name)) return false;
  // Follows links, so a link shows its target's size. A file removed since the stat gives an error
  // and is left out.
  const uintmax_t size = entry.file_size(ec);
  if (ec) return false;
  out.size = static_cast<int64_t>(size);
  return true;
}

}  // namespace

FolderListing ListFolder(const std::string& path) {
  FolderListing listing;
  if (path.empty() || path[0] != '/') {
    Fail(listing, FolderError::kNotAbsolute, "path is not absolute: " + path);
    return listing;
  }
  listing.path = util::CleanPath(path);
  listing.parent = ParentOf(listing.path);

  std::error_code ec;
  const fs::file_status st = fs::status(listing.path, ec);
  if (ec || !fs::exists(st)) {
    Fail(listing, FolderError::kNotFound, "no such folder: " + listing.path);
    return listing;
  }
  if (!fs::is_directory(st)) {
    Fail(listing, FolderError::kNotFolder, "not a folder: " + listing.path);
    return listing;
  }
  fs::directory_iterator it(listing.path, ec);
  // The constructor and increment share ec. Either one's error ends the loop, and the check after
  // it tells an error from the normal end.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.empty() || name[0] == '.') continue;
    FolderEntry entry;
    if (!Classify(*it, name, entry)) continue;
    // The root already ends in the separator: "/" and "home" give "/home", not "//home". The name
    // is moved away only after this use.
    entry.path = listing.path == "/" ? "/" + name : listing.path + "/" + name;
    entry.name = std::move(name);
    listing.entries.push_back(std::move(entry));
  }
  if (ec) {
    const FolderError kind = KindOf(ec);
    // The stat above found a folder, so "not a directory" at this point means it was replaced in
    // between; that is reported as kOther.
    Fail(listing, kind == FolderError::kNotFolder ? FolderError::kOther : kind,
         "cannot read folder " + listing.path + ": " + ec.message());
    return listing;
  }
  std::sort(listing.entries.begin(), listing.entries.end(),
            [](const FolderEntry& a, const FolderEntry& b) {
              // When just one of the two is a folder, it goes first.
              if (a.dir != b.dir) return a.dir;
              return a.name < b.name;  // std::string compares bytes as unsigned
            });
  return listing;
}

}  // namespace core::host
