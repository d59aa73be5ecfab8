# The task manager against command-line peers: import against `find`, batch compression
# against the same tool commands under `xargs -P`.
add_executable(task_bench ${CMAKE_CURRENT_LIST_DIR}/task_bench.cc)
target_link_libraries(task_bench PRIVATE core_task core_engine core_imaging core_format
  core_platform core_util core_testing fmt::fmt benchmark::benchmark Threads::Threads)
target_compile_definitions(task_bench PRIVATE
  CORE_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
  CORE_CORPUS_DIR="${PROJECT_SOURCE_DIR}/testdata/corpus")
