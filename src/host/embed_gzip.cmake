# embed_gzip(<file> <scratch file> <bytes-var> <gz-size-var> <size-var>): the file
# gzip-compressed (through the scratch file, removed after), as the text of a C array
# initialiser ("0x1f,0x8b,..." in lines of twelve), with the compressed and the original
# length. Shared by embed_asset.cmake and embed_folder.cmake.
function(embed_gzip input gz bytes_var gz_size_var size_var)
  file(SIZE "${input}" size)
  file(ARCHIVE_CREATE OUTPUT "${gz}" PATHS "${input}" FORMAT raw COMPRESSION GZip)
  file(READ "${gz}" hex HEX)
  file(SIZE "${gz}" gz_size)
  file(REMOVE "${gz}")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n  "
         bytes "${bytes}")
  set(${bytes_var} "${bytes}" PARENT_SCOPE)
  set(${gz_size_var} "${gz_size}" PARENT_SCOPE)
  set(${size_var} "${size}" PARENT_SCOPE)
endfunction()
