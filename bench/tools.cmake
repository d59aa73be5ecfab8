# The compressors against the same tool command lines run directly (ratio per compressor).
add_executable(tools_bench ${CMAKE_CURRENT_LIST_DIR}/tools_bench.cc)
target_link_libraries(tools_bench PRIVATE core_imaging core_format core_platform core_util
  fmt::fmt benchmark::benchmark)
target_compile_definitions(tools_bench PRIVATE
  CORE_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
  CORE_CORPUS_DIR="${PROJECT_SOURCE_DIR}/testdata/corpus")
