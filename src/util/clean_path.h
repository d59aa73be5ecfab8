// Lexical path cleaning with "/" as the separator: repeated "/" collapse, "." elements go,
// ".." removes the element before it (at the root it is dropped), no trailing "/"; the empty
// path becomes ".". Nothing touches the file system. Callable from any thread.
#pragma once

#include <string>
#include <string_view>

#include "util/error.h"

namespace core::util {

std::string CleanPath(std::string_view path);

// `a` and `b` joined with "/" and cleaned; an empty element is left out ("" and "x" give "x").
std::string JoinPath(std::string_view a, std::string_view b);

// `path` made absolute against the process's working folder, then cleaned. Errors: the working
// folder cannot be read.
util::Result<std::string> AbsolutePath(std::string_view path);

}  // namespace core::util
