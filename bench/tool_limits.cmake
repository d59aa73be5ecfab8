# The resources each tool needs on growing images, and the tool limits that follow from them.
add_executable(tool_limits_bench ${CMAKE_CURRENT_LIST_DIR}/tool_limits_bench.cc)
target_link_libraries(tool_limits_bench PRIVATE core_imaging core_util fmt::fmt
  PkgConfig::TURBOJPEG GIF::GIF)
target_compile_definitions(tool_limits_bench PRIVATE CORE_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
