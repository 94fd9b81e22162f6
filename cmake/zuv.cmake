# Heavy headers most translation units use, precompiled once per target (CI builds twice on two cores).
function(zuv_precompile target)
  target_precompile_headers(${target} PRIVATE
    <nlohmann/json.hpp> <fmt/format.h> <expected> <functional> <map> <memory> <optional>
    <set> <span> <string> <string_view> <unordered_map> <variant> <vector>)
endfunction()

# Unity builds: each target compiles its sources in batches, so the heavy headers are parsed once
# per batch instead of once per file (most of the build time). File-local names must therefore be
# unique within a library or test binary.
option(ZUV_UNITY "Compile sources in unity batches" ON)
function(zuv_unity target)
  if(ZUV_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  endif()
endfunction()

# zuv_library(NAME DEPS dep...): a static library from every .cpp in src/NAME.
function(zuv_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(zuv_${name} STATIC ${srcs})
  target_include_directories(zuv_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(zuv_${name} PUBLIC ${ARG_DEPS})
  zuv_precompile(zuv_${name})
  zuv_unity(zuv_${name})
endfunction()

# zuv_test(NAME DEPS dep...): one GoogleTest binary from every .cpp in tests/NAME.
function(zuv_test name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${name}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${name}_tests ${srcs})
  target_include_directories(${name}_tests PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name}_tests PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  zuv_precompile(${name}_tests)
  target_precompile_headers(${name}_tests PRIVATE <gtest/gtest.h>)
  zuv_unity(${name}_tests)
  add_test(NAME ${name} COMMAND ${name}_tests --gtest_brief=1)
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "ZUV_BUILD_DIR=${PROJECT_BINARY_DIR};ZUV_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()

# zuv_bench(NAME SOURCES src... DEPS dep...): one Google Benchmark binary.
function(zuv_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(bench_${name} ${ARG_SOURCES})
  target_include_directories(bench_${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(bench_${name} PRIVATE ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main)
endfunction()
