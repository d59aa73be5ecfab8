# core_module(<folder> [DEPS <targets>...] [TEST_DEPS <targets>...] [TSAN])
#
# Every folder under src/ is one static library, core_<folder>, built from the folder's
# *.cc files except *_test.cc. Its tests (*_test.cc) form one executable, <folder>_test,
# registered with CTest case by case, labelled unit. Dependencies link PRIVATE and point only
# downward. TSAN adds the tests to `tsan_tests`, the target the ThreadSanitizer run builds.
# Aggregate targets, so a sanitizer build compiles only what its run needs.
add_custom_target(unit_tests)
add_custom_target(tsan_tests)

function(core_module folder)
  cmake_parse_arguments(ARG "TSAN" "" "DEPS;PUBLIC_DEPS;TEST_DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cc)
  if(tests)
    list(REMOVE_ITEM sources ${tests})
  endif()
  # A folder's main.cc is an executable's entry point, never part of its library.
  list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/main.cc)
  set(lib core_${folder})
  if(NOT sources)
    # A folder of headers only: an interface library, so dependents configure and include it.
    add_library(${lib} INTERFACE)
    target_include_directories(${lib} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    return()
  endif()
  add_library(${lib} STATIC ${sources})
  target_include_directories(${lib} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${lib} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_DEPS} Threads::Threads)
  if(tests)
    add_executable(${folder}_test ${tests})
    target_link_libraries(${folder}_test PRIVATE ${lib} ${ARG_DEPS} ${ARG_PUBLIC_DEPS}
                          ${ARG_TEST_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
    target_compile_definitions(${folder}_test PRIVATE
      CORE_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
      CORE_CORPUS_DIR="${PROJECT_SOURCE_DIR}/testdata/corpus"
      CORE_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
    add_dependencies(unit_tests ${folder}_test)
    if(ARG_TSAN)
      add_dependencies(tsan_tests ${folder}_test)
    endif()
    gtest_discover_tests(${folder}_test
      WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
      PROPERTIES LABELS unit
      DISCOVERY_TIMEOUT 60)
  endif()
endfunction()
