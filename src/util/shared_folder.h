// Whether another account could change what a folder holds: create, rename or remove entries
// in it, or put another folder in its place. Files this process makes in such a folder must
// not be reachable by name until they are whole and private. Callable from any thread.
#pragma once

#include <string>

namespace core::util {

// A folder is shared when it, or one of its ancestors up to "/", is owned by neither this
// process's user nor root, or has the group or world write bit (the bit also shows an ACL
// grant). An ancestor with the sticky bit is not counted for its write bits: it protects the
// entries this user owns, and the next folder down is one of them or is counted itself. A
// folder that cannot be examined counts as shared.
bool IsSharedFolder(const std::string& folder);

}  // namespace core::util
