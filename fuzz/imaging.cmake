# Any bytes as an image file through MakeThumbnail (the header read, the EXIF preview, the
# scaling library, the decoders and the resample) and then the PNG encoder; and through the
# in-memory decoders. The scaling library is loaded from the fuzzer's own folder.
core_fuzz_target(imaging_thumbnail_fuzz ${CMAKE_CURRENT_LIST_DIR}/imaging_thumbnail_fuzz.cc
                 core_imaging core_platform core_util)
add_dependencies(imaging_thumbnail_fuzz epeg)
