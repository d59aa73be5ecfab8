# The byte-level models of src/format: JPEG segments with a serialise round trip, the EXIF
# thumbnail cut, the EXIF orientation, the PNG chunk scan with its colour, profile and animation
# readers, the WebP container editor and the AVIF header reader.
core_fuzz_target(format_jpg_chunks_fuzz ${CMAKE_CURRENT_LIST_DIR}/format_jpg_chunks_fuzz.cc
                 core_format core_util)
core_fuzz_target(format_exif_thumbnail_fuzz ${CMAKE_CURRENT_LIST_DIR}/format_exif_thumbnail_fuzz.cc
                 core_format core_util)
core_fuzz_target(format_png_chunks_fuzz ${CMAKE_CURRENT_LIST_DIR}/format_png_chunks_fuzz.cc
                 core_format core_util ZLIB::ZLIB)
core_fuzz_target(format_webp_container_fuzz ${CMAKE_CURRENT_LIST_DIR}/format_webp_container_fuzz.cc
                 core_format core_util)
core_fuzz_target(format_jpeg_orientation_fuzz
                 ${CMAKE_CURRENT_LIST_DIR}/format_jpeg_orientation_fuzz.cc core_format core_util)
core_fuzz_target(format_avif_header_fuzz ${CMAKE_CURRENT_LIST_DIR}/format_avif_header_fuzz.cc
                 core_format core_util)
