// Paths taken apart and put together by their text alone, with "/" as the separator; nothing
// here touches the file system except AbsolutePath, which reads the working folder. Callable
// from any thread.
#pragma once

#include <string>
#include <string_view>

#include "util/error.h"

namespace core::util {

// Repeated "/" collapse, "." elements go, ".." removes the element before it (at the root it
// is dropped), no trailing "/"; the empty path becomes ".".
std::string CleanPath(std::string_view path);

// `a` and `b` joined with "/" and cleaned; an empty element is left out ("" and "x" give "x").
std::string JoinPath(std::string_view a, std::string_view b);

// `path` made absolute against the process's working folder, then cleaned. Errors: the working
// folder cannot be read.
util::Result<std::string> AbsolutePath(std::string_view path);

// The folder part of `path`: everything before the last "/"; "." when there is none, "/" for
// an element directly under the root. Not cleaned: "a//b" gives "a/".
std::string PathDir(std::string_view path);

// The last element of `path`: everything after the last "/" ("" when `path` ends in "/").
std::string_view PathBase(std::string_view path);

// The last element's text from its last "." to the end, letter case kept; empty without a ".":
// "dir.d/a.b.PNG" gives ".PNG", "dir.d/a" gives "".
std::string_view PathExtension(std::string_view path);

}  // namespace core::util
