# The AVIF settings: the AVIF converter at candidate settings against the WebP converter and
# the source's own format over the test photos and screenshots (docs/AVIF.md). The score is the
# perceptual metric's when its library is part of the build.
add_executable(avif_settings ${CMAKE_CURRENT_LIST_DIR}/avif_settings.cc)
target_link_libraries(avif_settings PRIVATE core_engine core_imaging core_format core_util
  fmt::fmt)
target_compile_definitions(avif_settings PRIVATE
  CORE_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
  CORE_CORPUS_DIR="${PROJECT_SOURCE_DIR}/testdata/corpus")
if(TARGET core_quality)
  target_link_libraries(avif_settings PRIVATE core_quality)
  target_compile_definitions(avif_settings PRIVATE CORE_BENCH_QUALITY=1)
endif()
