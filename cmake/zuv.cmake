# Heavy headers most translation units use, precompiled once per tree and reused by every target
# (CI builds two trees on two cores; a header precompiled per target cost more than it saved).
# Two variants: the libraries' and the tests' (with GoogleTest). The flags are the tree's own, so
# one precompiled header fits every target; a target with extra definitions still matches, as
# none of them appears in these headers.
set(ZUV_PCH_HEADERS <nlohmann/json.hpp> <fmt/format.h> <expected> <functional> <map> <memory>
    <optional> <set> <span> <string> <string_view> <unordered_map> <variant> <vector>)
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/zuv_pch.cpp CONTENT "// Holds the shared precompiled headers.\n")
add_library(zuv_pch OBJECT ${CMAKE_BINARY_DIR}/zuv_pch.cpp)
target_link_libraries(zuv_pch PRIVATE fmt::fmt nlohmann_json::nlohmann_json)
target_precompile_headers(zuv_pch PRIVATE ${ZUV_PCH_HEADERS})
# Test code is compiled to build quickly, not to run fast: what the tests exercise is the libraries,
# built as the tree says. At -O1 an optimised tree's test batch compiles in 60 % of the time -O3
# takes; under the sanitizers -O0 takes as long as -Og or up to a fifth less (and -O1 half as long
# again). Under the sanitizers a failed undefined-behaviour check in test code traps instead of
# calling the runtime to describe it: the call and its static record were a fifth of a test
# batch's code and a sixth of its compile time. Every check stays, and the trap reports its stack
# with file and line (`handle_sigill` in the preset's sanitizer options); the libraries keep the
# full messages. The test precompiled header carries the same options, or it would not fit.
set(ZUV_TEST_OPTIONS $<$<CONFIG:Release>:-O1>)
if(ZUV_SANITIZE)
  set(ZUV_TEST_OPTIONS -O0 -fsanitize-undefined-trap-on-error)
endif()
if(ZUV_TESTS)
  add_library(zuv_test_pch OBJECT ${CMAKE_BINARY_DIR}/zuv_pch.cpp)
  target_link_libraries(zuv_test_pch PRIVATE fmt::fmt nlohmann_json::nlohmann_json GTest::gtest)
  target_compile_options(zuv_test_pch PRIVATE ${ZUV_TEST_OPTIONS})
  target_precompile_headers(zuv_test_pch PRIVATE ${ZUV_PCH_HEADERS} <gtest/gtest.h>)
endif()

function(zuv_precompile target)
  target_precompile_headers(${target} REUSE_FROM zuv_pch)
endfunction()

# Unity builds: each target compiles its sources in batches, so the heavy headers are parsed once
# per batch instead of once per file (most of the build time). File-local names must therefore be
# unique within a library or test binary; `check_alone` below compiles each file on its own.
# Test programs take batches of 16: their files are short and their cost is mostly the headers
# every batch parses again.
function(zuv_unity target)
  set(batch 8)
  if(target MATCHES "_tests$")
    set(batch 16)
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${batch})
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
  zuv_check_alone(zuv_${name})
endfunction()

# zuv_test(NAME DEPS dep... [SHARDS n]): one GoogleTest binary from every .cpp in tests/NAME. With
# SHARDS, the binary is registered as n tests (NAME_1of<n> ...), each running every n-th case by
# GoogleTest's own sharding, so that ctest spreads a long binary over the cores; together they run
# every case once.
function(zuv_test name)
  cmake_parse_arguments(ARG "" "SHARDS" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${name}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${name}_tests ${srcs})
  target_include_directories(${name}_tests PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name}_tests PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_options(${name}_tests PRIVATE ${ZUV_TEST_OPTIONS})
  target_precompile_headers(${name}_tests REUSE_FROM zuv_test_pch)
  zuv_unity(${name}_tests)
  zuv_check_alone(${name}_tests)
  set(env "ZUV_BUILD_DIR=${PROJECT_BINARY_DIR};ZUV_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  if(NOT ARG_SHARDS OR ARG_SHARDS LESS 2)
    add_test(NAME ${name} COMMAND ${name}_tests --gtest_brief=1)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}")
    return()
  endif()
  foreach(i RANGE 1 ${ARG_SHARDS})
    math(EXPR index "${i} - 1")
    set(shard ${name}_${i}of${ARG_SHARDS})
    add_test(NAME ${shard} COMMAND ${name}_tests --gtest_brief=1)
    set_tests_properties(${shard} PROPERTIES
      ENVIRONMENT "${env};GTEST_TOTAL_SHARDS=${ARG_SHARDS};GTEST_SHARD_INDEX=${index}"
      COST 100) # the long ones: started first, before a fresh tree has timings of its own
  endforeach()
endfunction()

# zuv_bench(NAME SOURCES src... DEPS dep...): one Google Benchmark binary.
function(zuv_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(bench_${name} ${ARG_SOURCES})
  target_include_directories(bench_${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(bench_${name} PRIVATE ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main)
  target_compile_definitions(bench_${name} PRIVATE ZUV_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  zuv_precompile(bench_${name})
  zuv_unity(bench_${name})
endfunction()

# zuv_check_alone(target): `check_alone` compiles each source of `target` on its own, as written:
# no unity batch and no precompiled header to lend it an include or a name it does not declare.
# Syntax and templates only (-fsyntax-only, no objects), so it reruns whenever it is built; it is
# not part of `all` (`make check-alone` builds it).
if(NOT TARGET check_alone)
  add_custom_target(check_alone)
endif()
function(zuv_check_alone target)
  get_target_property(srcs ${target} SOURCES)
  get_target_property(dir ${target} SOURCE_DIR)
  set(files "")
  foreach(src IN LISTS srcs)
    if(src MATCHES "\\.cpp$")
      if(NOT IS_ABSOLUTE "${src}")
        set(src "${dir}/${src}")
      endif()
      list(APPEND files "${src}")
    endif()
  endforeach()
  add_library(${target}_alone OBJECT EXCLUDE_FROM_ALL ${files})
  target_include_directories(${target}_alone PRIVATE $<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>)
  target_compile_definitions(${target}_alone PRIVATE $<TARGET_PROPERTY:${target},COMPILE_DEFINITIONS>)
  target_link_libraries(${target}_alone PRIVATE $<TARGET_PROPERTY:${target},LINK_LIBRARIES>)
  target_compile_options(${target}_alone PRIVATE -fsyntax-only)
  set_target_properties(${target}_alone PROPERTIES UNITY_BUILD OFF)
  add_dependencies(check_alone ${target}_alone)
endfunction()
