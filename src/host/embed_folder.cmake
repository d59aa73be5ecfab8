# Writes a C++ source holding every file under a folder gzip-compressed, for the web page:
#   cmake -DINPUT_DIR=<folder, or empty for none> -DOUTPUT=<source.cc> -P embed_folder.cmake
# Defines core::host::internal::kWebAssets (one entry per file: its path below the folder with
# a leading "/", the gzip bytes, the original length and an entity tag from the content's
# SHA-256) and kWebAssetCount. Files are listed in byte order of path.
include(${CMAKE_CURRENT_LIST_DIR}/embed_gzip.cmake)
set(files)
if(INPUT_DIR)
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${INPUT_DIR}" "${INPUT_DIR}/*")
  list(SORT files)
endif()
set(arrays "")
set(entries "")
set(count 0)
foreach(name ${files})
  # The name goes into a C string and a URL path as it stands.
  if(NOT name MATCHES "^[A-Za-z0-9._/-]+$")
    message(FATAL_ERROR "embed_folder: file name not allowed in the bundle: ${name}")
  endif()
  embed_gzip("${INPUT_DIR}/${name}" "${OUTPUT}.gz" bytes gzSize size)
  file(SHA256 "${INPUT_DIR}/${name}" sha)
  string(SUBSTRING "${sha}" 0 20 tag)
  string(APPEND arrays "const unsigned char kFile${count}[] = {\n  ${bytes}\n};\n")
  string(APPEND entries "    {\"/${name}\", kFile${count}, sizeof kFile${count}, ${size}, \"\\\"${tag}\\\"\"},\n")
  math(EXPR count "${count} + 1")
endforeach()
if(count EQUAL 0)
  # An array may not be empty; the count says there is nothing.
  set(entries "    {\"\", nullptr, 0, 0, \"\"},\n")
endif()
file(WRITE "${OUTPUT}.tmp"
"// Generated from ${INPUT_DIR} by embed_folder.cmake; do not edit.
#include \"host/web_assets_data.h\"

namespace core::host::internal {
namespace {

${arrays}
}  // namespace

const WebAssetData kWebAssets[] = {
${entries}};
const size_t kWebAssetCount = ${count};

}  // namespace core::host::internal
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
