// The folder browser's route GET "/fs/list?path=<folder>": a read-only listing of one folder
// (folder_listing.h) as JSON, for the page's folder picker. `path` is percent-encoded and
// absolute; empty or absent lists the home folder the route was given. The answer:
//
//   {"path": P, "ref": R, "parent": P | null, "parentRef": R | null,
//    "entries": [{"name": N, "path": P, "ref": R, "dir": true | false, "size": bytes}, ...]}
//
// Names and paths are shown repaired to UTF-8 (file names need not be UTF-8: a byte that is
// not becomes "?"); each "ref" is the exact path, every byte that is not unreserved written
// as "%XX", so "/fs/list?path=" + ref lists that very folder even when its name is not UTF-8.
// Failures answer {"error": text}: 400 for a path that is not absolute or a broken escape,
// 404 for a folder that does not exist (or is not a folder), 403 for one that may not be
// read, 500 for anything else. Every answer has "Cache-Control: no-store" and no cross-origin
// header. Callable from any connection thread.
#pragma once

#include "host/folder_listing.h"
#include "host/http_types.h"
#include "host/router.h"

namespace core::host {

// The user's home folder: $HOME when it is an absolute path, else "/".
std::string HomeFolder();

// Answers one listing request; `homeFolder` is listed when no path is given.
void FolderList(const std::string& homeFolder, RouteContext& context);

// The JSON text of a successful listing.
std::string FolderListingJson(const FolderListing& listing);

}  // namespace core::host
