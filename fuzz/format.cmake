# The byte-level models of src/format: JPEG segments with a serialise round trip, the EXIF
# thumbnail cut, and the PNG chunk scan.
core_fuzz_target(format_jpg_chunks_fuzz ${CMAKE_CURRENT_LIST_DIR}/format_jpg_chunks_fuzz.cc
                 core_format core_util)
core_fuzz_target(format_exif_thumbnail_fuzz ${CMAKE_CURRENT_LIST_DIR}/format_exif_thumbnail_fuzz.cc
                 core_format core_util)
core_fuzz_target(format_png_chunks_fuzz ${CMAKE_CURRENT_LIST_DIR}/format_png_chunks_fuzz.cc
                 core_format core_util ZLIB::ZLIB)
