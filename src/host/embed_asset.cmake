# Writes a C++ source holding one file gzip-compressed as a byte array, for the asset store:
#   cmake -DINPUT=<file> -DOUTPUT=<source.cc> -DSYMBOL=<name> -DMODTIME=<seconds> -P embed_asset.cmake
# Defines core::host::internal::<SYMBOL>Gz, <SYMBOL>GzSize, <SYMBOL>Size and <SYMBOL>Modtime.
file(SIZE "${INPUT}" size)
set(gz "${OUTPUT}.gz")
file(ARCHIVE_CREATE OUTPUT "${gz}" PATHS "${INPUT}" FORMAT raw COMPRESSION GZip)
file(READ "${gz}" hex HEX)
file(SIZE "${gz}" gzSize)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n  "
       bytes "${bytes}")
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
file(REMOVE "${gz}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
