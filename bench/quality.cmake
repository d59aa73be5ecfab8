# The perceptual score and its difference map on an 8-megapixel pair of the metric's test data
# and a 12-megapixel pair made from a corpus photo: ms per megapixel, decode time, peak memory.
add_executable(quality_bench ${CMAKE_CURRENT_LIST_DIR}/quality_bench.cc)
target_link_libraries(quality_bench PRIVATE core_quality core_imaging core_util core_testing
                      fmt::fmt PkgConfig::TURBOJPEG)
target_compile_definitions(quality_bench PRIVATE
  CORE_CORPUS_DIR="${PROJECT_SOURCE_DIR}/testdata/corpus"
  CORE_METRICS_DIR="${PROJECT_SOURCE_DIR}/testdata/metrics")
