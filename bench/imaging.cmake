# Thumbnails and the scaling library's Resize against libvips' command-line tools, each side
# as a whole process (imaging_cli is ours).
add_executable(imaging_cli ${CMAKE_CURRENT_LIST_DIR}/imaging_cli.cc)
target_link_libraries(imaging_cli PRIVATE core_imaging core_util)
add_dependencies(imaging_cli epeg)

add_executable(imaging_bench ${CMAKE_CURRENT_LIST_DIR}/imaging_bench.cc)
target_link_libraries(imaging_bench PRIVATE core_platform fmt::fmt benchmark::benchmark)
target_compile_definitions(imaging_bench PRIVATE
  CORE_CORPUS_DIR="${PROJECT_SOURCE_DIR}/testdata/corpus"
  CORE_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
add_dependencies(imaging_bench imaging_cli epeg)
