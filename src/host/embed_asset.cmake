# Writes a C++ source holding one file gzip-compressed as a byte array, for the asset store:
#   cmake -DINPUT=<file> -DOUTPUT=<source.cc> -DSYMBOL=<name> -DMODTIME=<seconds> -P embed_asset.cmake
# Defines core::host::internal::<SYMBOL>Gz, <SYMBOL>GzSize, <SYMBOL>Size and <SYMBOL>Modtime.
include(${CMAKE_CURRENT_LIST_DIR}/embed_gzip.cmake)
embed_gzip("${INPUT}" "${OUTPUT}.gz" bytes gzSize size)
file(WRITE "${OUTPUT}.tmp"
"// Generated from ${INPUT} by embed_asset.cmake; do not edit.
#include \"host/assets_data.h\"

namespace core::host::internal {

const unsigned char ${SYMBOL}Gz[] = {
  ${bytes}
};
const size_t ${SYMBOL}GzSize = sizeof ${SYMBOL}Gz;
const int64_t ${SYMBOL}Size = ${size};
const int64_t ${SYMBOL}Modtime = ${MODTIME};

}  // namespace core::host::internal
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
