# The JPEG target-size search against `jpegoptim --size` on the same photos and targets: hit
# rate in the [0.90, 1.00] band, trials and time, as ratios measured in one run.
add_executable(engine_bench ${CMAKE_CURRENT_LIST_DIR}/engine_target_size_bench.cc)
target_link_libraries(engine_bench PRIVATE core_engine core_imaging core_format core_platform
  core_util core_testing fmt::fmt benchmark::benchmark)
target_compile_definitions(engine_bench PRIVATE
  CORE_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
  CORE_CORPUS_DIR="${PROJECT_SOURCE_DIR}/testdata/corpus")
add_dependencies(engine_bench epeg)
