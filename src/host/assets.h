// The embedded asset store: files built into the program (the placeholder picture served
// when no thumbnail can be made). The table is built once at initialisation and only read
// afterwards; each asset is decoded on its first use, once, even under concurrent first
// calls. Callable from any thread.
#pragma once

#include <string>
#include <string_view>

#include "util/error.h"

namespace core::host {

// Builds the asset table. Called once during process initialisation; a second call does
// nothing. FSByte builds it itself when called first.
void InitAssets();

// The content of the asset `name` ("/no-thumbnail.png"), cleaned lexically first ("." and
// ".." resolved, repeated "/" collapsed). `useLocal` reads the file at the asset's source
// path instead of the embedded copy. Errors: "file does not exist" for a name the table does
// not hold; a broken embedded copy's decoding error, on every call.
util::Result<std::string> FSByte(bool useLocal, std::string_view name);

}  // namespace core::host
