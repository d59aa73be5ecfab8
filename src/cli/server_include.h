// Adds files and folders to the list of this user's server on 127.0.0.1 through its Include
// call, and tells which images of its list the page should show selected: the ones this call
// added, and those among the given files that the list already held. Blocks until the server
// has walked every path. Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace core::cli {

struct IncludeOutcome {
  std::string instanceId;          // the server instance the ids belong to
  std::vector<uint64_t> selected;  // in the server's list order
  size_t added = 0;                // images new to the list
  std::string err;                 // empty on success
};

// `paths` are absolute.
IncludeOutcome IncludeInServer(uint16_t port, const std::vector<std::string>& paths);

// The page's address for `outcome`: `base` followed by a fragment naming the instance and the
// images to select, which the page reads; `base` alone when nothing is to be selected. Pure.
std::string PageAddress(const std::string& base, const IncludeOutcome& outcome);

}  // namespace core::cli
