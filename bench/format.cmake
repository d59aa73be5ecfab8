# JPEG segment parse-and-serialise and the PNG colour-chunk scan, each beside a memcpy of the
# same bytes as the floor.
add_executable(format_bench ${CMAKE_CURRENT_LIST_DIR}/format_bench.cc)
target_link_libraries(format_bench PRIVATE core_format core_util core_testing benchmark::benchmark)
target_compile_definitions(format_bench PRIVATE
  CORE_CORPUS_DIR="${PROJECT_SOURCE_DIR}/testdata/corpus")
