# Precompiled headers. Most files include the JSON library, and every test file GoogleTest and
# GoogleMock; parsing them again in each file was most of a clean build. Two small hosts compile
# them once per build, one for libraries and one for test programs, and every target whose
# compile flags agree reuses the host's header (a target with flags of its own would make the
# compiler reject the shared header: -Winvalid-pch says so).
set(MQ_PCH_STD <algorithm> <chrono> <cstdint> <functional> <map> <memory> <mutex> <optional>
    <string> <string_view> <vector>)
file(WRITE ${CMAKE_BINARY_DIR}/mq_pch_host.cc "// Compiles the shared precompiled header.\n")
add_compile_options($<$<COMPILE_LANG_AND_ID:CXX,GNU>:-Winvalid-pch>)

add_library(mq_pch_lib OBJECT ${CMAKE_BINARY_DIR}/mq_pch_host.cc)
# MQ_LIB_COMPILE_OPTIONS: flags of the libraries beyond the common ones (the fuzzer's coverage);
# every user of this header has them too.
target_compile_options(mq_pch_lib PRIVATE ${MQ_LIB_COMPILE_OPTIONS})
target_link_libraries(mq_pch_lib PRIVATE Threads::Threads)
target_precompile_headers(mq_pch_lib PRIVATE ${MQ_PCH_STD} <nlohmann/json.hpp>)

if(MQ_BUILD_TESTS)
  add_library(mq_pch_test OBJECT ${CMAKE_BINARY_DIR}/mq_pch_host.cc)
  target_link_libraries(mq_pch_test PRIVATE GTest::gmock Threads::Threads)
  target_precompile_headers(mq_pch_test PRIVATE ${MQ_PCH_STD} <nlohmann/json.hpp>
                            <gtest/gtest.h> <gmock/gmock.h>)
endif()

# The program, or until it exists the libraries it will be made of (scripts/run builds this;
# mq_program_targets() fills it in once every component is known).
add_custom_target(mq_program)
function(mq_program_targets)
  if(TARGET marrowquill)
    add_dependencies(mq_program marrowquill)
  else()
    get_property(libraries GLOBAL PROPERTY MQ_PRODUCT_LIBRARIES)
    add_dependencies(mq_program ${libraries})
  endif()
endfunction()
# Every test program.
add_custom_target(mq_tests)

# Every program that is not a test or a fuzz target: the program, the tools, the benchmarks
# and the test stand-ins (CI builds these with every test, in the asan build).
add_custom_target(mq_products)
function(mq_collect_products dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(type STREQUAL "EXECUTABLE" AND NOT t MATCHES "(_test|_fuzz)$")
      add_dependencies(mq_products ${t})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(d IN LISTS subdirs)
    mq_collect_products(${d})
  endforeach()
endfunction()
function(mq_product_targets)
  mq_collect_products(${PROJECT_SOURCE_DIR})
endfunction()

# mq_component(<name> [DEPS <targets...>] [TEST_DEPS <targets...>] [PCH <headers...>]
#              [NO_UNITY <files...>] [COST <n>])
#
# Builds the static library mq_<name> from every *.cc in the calling folder that is not a
# test (*_test.cc), fuzz target (*_fuzz.cc) or benchmark (*_bench.cc); one GoogleTest
# executable mq_<name>_test from the *_test.cc files; and, with MQ_FUZZ, one libFuzzer
# executable per *_fuzz.cc. Globbing keeps the per-folder lists from drifting.
#
# The library reuses the shared precompiled header, or with PCH compiles its own from those
# headers and the shared ones (for a component whose files all include a heavy library of
# their own). The library and the test program are unity builds: their files are compiled a
# few at a time as one, so the headers and templates they share are compiled once per batch
# (the libraries as unity builds took a quarter off a clean asan build's processor time). A
# file that cannot share a batch (a name of its own clashing with another file's, or one that
# a program also compiles on its own) is named in NO_UNITY. COST puts the program's tests
# ahead of cheaper ones in a parallel ctest run (heaviest first), so that a long test does not
# run alone at the end while the other cores wait.
function(mq_component name)
  cmake_parse_arguments(ARG "" "COST" "DEPS;TEST_DEPS;PCH;NO_UNITY" ${ARGN})
  if(NOT ARG_COST)
    set(ARG_COST 0)
  endif()
  file(GLOB all_cc CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  set(lib_cc)
  set(test_cc)
  set(fuzz_cc)
  foreach(f IN LISTS all_cc)
    if(f MATCHES "_test\\.cc$")
      list(APPEND test_cc ${f})
    elseif(f MATCHES "_fuzz\\.cc$")
      list(APPEND fuzz_cc ${f})
    elseif(f MATCHES "_bench\\.cc$")
    else()
      list(APPEND lib_cc ${f})
    endif()
  endforeach()

  add_library(mq_${name} STATIC ${lib_cc})
  target_compile_options(mq_${name} PRIVATE ${MQ_LIB_COMPILE_OPTIONS})
  set_target_properties(mq_${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  foreach(f IN LISTS ARG_NO_UNITY)
    set_source_files_properties(${f} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endforeach()
  target_include_directories(mq_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR})
  target_link_libraries(mq_${name} PUBLIC ${ARG_DEPS} Threads::Threads)
  if(ARG_PCH)
    target_precompile_headers(mq_${name} PRIVATE ${MQ_PCH_STD} <nlohmann/json.hpp> ${ARG_PCH})
  else()
    target_precompile_headers(mq_${name} REUSE_FROM mq_pch_lib)
  endif()
  # Only the product's own libraries make up the program; test support under testing/ does not.
  string(FIND "${CMAKE_CURRENT_SOURCE_DIR}/" "${PROJECT_SOURCE_DIR}/src/" src_at)
  if(src_at EQUAL 0)
    set_property(GLOBAL APPEND PROPERTY MQ_PRODUCT_LIBRARIES mq_${name})
  endif()

  if(MQ_BUILD_TESTS AND test_cc)
    add_executable(mq_${name}_test ${test_cc})
    target_link_libraries(mq_${name}_test PRIVATE mq_${name} ${ARG_TEST_DEPS} GTest::gmock_main)
    target_precompile_headers(mq_${name}_test REUSE_FROM mq_pch_test)
    set_target_properties(mq_${name}_test PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 6)
    gtest_discover_tests(mq_${name}_test DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         PROPERTIES COST ${ARG_COST})
    add_dependencies(mq_tests mq_${name}_test)
  endif()

  if(MQ_FUZZ)
    foreach(f IN LISTS fuzz_cc)
      get_filename_component(fname ${f} NAME_WE)
      add_executable(${fname} ${f})
      # Only the component itself: test support (the TLS servers of testing/) would be compiled
      # with fuzzer instrumentation for nothing.
      target_link_libraries(${fname} PRIVATE mq_${name})
      target_precompile_headers(${fname} REUSE_FROM mq_pch_lib)
      target_compile_options(${fname} PRIVATE ${MQ_LIB_COMPILE_OPTIONS})
      target_link_options(${fname} PRIVATE -fsanitize=fuzzer)
      set_property(GLOBAL APPEND PROPERTY MQ_FUZZ_TARGETS ${fname})
    endforeach()
  endif()
endfunction()
